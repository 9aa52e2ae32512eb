// libFuzzer target: arbitrary help files through the reader and the viewer.
//
// Input: byte 0 gives the number of key bytes that follow (modulo 32); each
// key byte picks one key from the table below; the rest is the help file.
// Every topic of the index (up to 64) is read, composed over a patterned
// screen and given its links; then the viewer runs on the first topic and on
// HELP1 with the keys, in both monochrome and colour.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "help/help_file.h"
#include "platform/bios_keys.h"
#include "platform/file_service.h"
#include "support/platform/scripted_console.h"
#include "screen/help_links.h"
#include "screen/help_viewer.h"
#include "screen/help_window.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "screen/state.h"

namespace {

using namespace vm;

// The help file in memory, as the only file there is.
class MemoryFiles : public platform::FileService {
public:
    // Replaced for each input before the file is opened. The read calls compare their offsets with
    // its current size, so an empty vector acts as an empty file.
    std::vector<uint8_t> data;

    // Matches only the last eight characters, so a folder before the name is accepted. The length
    // test has to come first: for a shorter path, size() - 8 would wrap round and compare() would
    // throw.
    uint16_t open(const std::string& path, bool, platform::Handle& out) override {
        if (path.size() < 8 || path.compare(path.size() - 8, 8, "TAPE.HLP") != 0) return platform::kDosFileNotFound;
        out = kHandle;
        pos_ = 0;
        return 0;
    }
    uint16_t create(const std::string&, platform::Handle&) override { return platform::kDosAccessDenied; }
    // Reading at or past the end succeeds with got = 0, which is how a caller learns of the end.
    // With 10 bytes and the position at 8, a request for 4 gives 2 and leaves the position at 10;
    // the next gives 0.
    uint16_t read(platform::Handle h, void* buf, size_t n, size_t& got) override {
        got = 0;
        if (h != kHandle) return platform::kDosInvalidHandle;
        if (pos_ < data.size()) got = std::min<uint64_t>(n, data.size() - pos_);
        if (got) std::memcpy(buf, data.data() + pos_, got);
        pos_ += got;
        return 0;
    }
    uint16_t write(platform::Handle, const void*, size_t, size_t& put) override {
        put = 0;
        return platform::kDosAccessDenied;
    }
    // Only a target before the start is refused, and then neither pos_ nor pos changes. A position
    // past the end is kept, and read() finds nothing there. In a file of 10 bytes, -4 from the end
    // gives 6.
    uint16_t seek(platform::Handle h, int64_t offset, platform::Whence whence, uint64_t& pos) override {
        if (h != kHandle) return platform::kDosInvalidHandle;
        const int64_t base = whence == platform::Whence::kSet       ? 0
                             : whence == platform::Whence::kCurrent ? static_cast<int64_t>(pos_)
                                                                    : static_cast<int64_t>(data.size());
        if (base + offset < 0) return platform::kDosSeekError;
        pos_ = static_cast<uint64_t>(base + offset);
        pos = pos_;
        return 0;
    }
    // Takes its own offset and leaves pos_ alone, so it can be mixed with read() and seek()
    // without disturbing them.
    uint16_t read_at(platform::Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override {
        got = 0;
        if (h != kHandle) return platform::kDosInvalidHandle;
        if (offset < data.size()) got = std::min<uint64_t>(n, data.size() - offset);
        if (got) std::memcpy(buf, data.data() + offset, got);
        return 0;
    }
    uint16_t write_at(platform::Handle, uint64_t, const void*, size_t, size_t& put) override {
        put = 0;
        return platform::kDosAccessDenied;
    }
    uint16_t stat(platform::Handle h, platform::FileInfo& out) override {
        if (h != kHandle) return platform::kDosInvalidHandle;
        out = platform::FileInfo{true, data.size()};
        return 0;
    }
    uint16_t stat_path(const std::string&, platform::FileInfo&) override { return platform::kDosFileNotFound; }
    // Agrees with maps() below: no mapping is offered, so the contents can be had only through
    // read() and read_at().
    const uint8_t* map(platform::Handle, uint64_t) override { return nullptr; }
    bool maps() const override { return false; }
    uint16_t commit(platform::Handle) override { return 0; }
    void start_commit(platform::Handle) override {}
    uint16_t close(platform::Handle) override { return 0; }
    // Every lock is granted and probe_lock() reports none held, so a lock never makes a caller
    // wait or fail here.
    uint16_t lock_byte(platform::Handle, uint64_t, platform::LockMode, int) override { return 0; }
    uint16_t probe_lock(platform::Handle, uint64_t, uint64_t, bool, bool& held, uint64_t& start) override {
        held = false;
        start = 0;
        return 0;
    }
    long lock_holder(platform::Handle, uint64_t) override { return 0; }
    uint16_t find(const std::string&, std::string&) override { return platform::kDosFileNotFound; }
    // The help file is the only file: nothing else is opened, made or moved.
    uint16_t open_append(const std::string&, platform::Handle& out, bool& created) override {
        // Set even though the call fails, so the caller isn't left with an old value that looks
        // like an open handle.
        out = platform::kNoHandle;
        created = false;
        return platform::kDosAccessDenied;
    }
    uint16_t create_new(const std::string&, platform::Handle& out) override {
        out = platform::kNoHandle;
        return platform::kDosAccessDenied;
    }
    uint16_t remove(const std::string&) override { return platform::kDosAccessDenied; }
    uint16_t rename(const std::string&, const std::string&, bool) override { return platform::kDosAccessDenied; }
    uint16_t commit_folder(const std::string&) override { return platform::kDosAccessDenied; }
    uint16_t lock_folder(const std::string&, bool, int, platform::Handle&) override {
        return platform::kDosAccessDenied;
    }
    uint16_t make_folder(const std::string&) override { return platform::kDosAccessDenied; }
    uint16_t remove_folder(const std::string&) override { return platform::kDosAccessDenied; }
    uint16_t list_folder(const std::string&, std::vector<std::string>& names) override {
        names.clear();
        return platform::kDosPathNotFound;
    }
    uint16_t name_kind(const std::string&, platform::NameKind& kind) override {
        kind = platform::NameKind::kNone;
        return 0;
    }

private:
    static constexpr platform::Handle kHandle = 3;
    // Shared by all opens, since they get the same handle: opening again rewinds for everyone.
    uint64_t pos_ = 0;
};

// Chosen by key byte modulo the table's length, so byte 20 with these 18 entries gives entry 2,
// PgUp. Adding or reordering entries changes which keys a saved input presses. Esc is left out
// because run_viewer() adds it.
const uint16_t kKeys[] = {
    vm::platform::bios::kEnter,
    vm::platform::bios::kPgDn,
    vm::platform::bios::kPgUp,
    vm::platform::bios::kF1,
    vm::platform::bios::kTab,
    vm::platform::bios::kShiftTab,
    vm::platform::bios::kHome,
    vm::platform::bios::kEnd,
    vm::platform::bios::kUp,
    vm::platform::bios::kDown,
    vm::platform::bios::kLeft,
    vm::platform::bios::kRight,
    vm::platform::bios::kDel,
    vm::platform::bios::kCtrlEnter,
    vm::platform::bios::function_key(2),
    0x1E61 /* a */,
    0x3062 /* b */,
    0x1F73 /* s */,
};

// Mixes row and column differently in the two bytes, so that a cell left unrestored or shifted
// shows up. Row 1, column 10 and row 2, column 3 share the first byte, 17, but have 31 and 11 as
// the second.
void pattern(platform::Console& c) {
    for (int r = 1; r <= platform::kRows; ++r) {
        for (int col = 1; col <= platform::kCols; ++col) {
            c.video().at(r, col) = platform::Cell{static_cast<uint8_t>(r * 7 + col), static_cast<uint8_t>(r + col * 3)};
        }
    }
}

void run_viewer(platform::ScriptedConsole& con, const uint8_t* keys, size_t nkeys, const std::string& topic, int row,
                int col, int width) {
    // The viewer may leave before it has read all its keys; without this the rest would run into
    // the next call.
    con.clear_script();
    for (size_t i = 0; i < nkeys; ++i) con.key(kKeys[keys[i] % (sizeof kKeys / sizeof kKeys[0])]);
    // Comes last so that the script ends with a way out. If the viewer still asks for more,
    // ScriptExhausted ends the run and counts as a normal outcome.
    con.key(vm::platform::bios::kEsc);
    try {
        screen::show_help(topic, row, col, width);
    } catch (const platform::ScriptExhausted&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Limited to the bytes there are: a first byte of 40 asks for 8 keys, but an input of 5 bytes
    // gives 4 and an empty help file.
    const size_t nkeys = std::min<size_t>(data[0] % 32, size - 1);
    const uint8_t* keys = data + 1;
    static MemoryFiles files;
    files.data.assign(data + 1 + nkeys, data + size);

    platform::ScriptedConsole con;
    platform::set_console(&con);
    platform::set_files(&files);
    pattern(con);

    // The reader and composition on every topic.
    help::HelpFile file;
    // Stays empty when the file can't be loaded or its index has no entries; the viewer then gets
    // HELP1 instead.
    std::string first;
    if (file.open("TAPE.HLP") == 0) {
        help::FileHeader header;
        std::vector<help::IndexEntry> index;
        if (file.load(header, index) == help::LoadResult::kOk) {
            for (size_t i = 0; i < index.size() && i < 64; ++i) {
                // Taken before the topic is read, so the viewer is also tried on a first topic
                // that read_topic() refuses.
                if (i == 0) first = help::name_text(index[i].name);
                // The result isn't used; the call is here to run the search on names from the
                // input.
                help::find_topic(index, index[i].name);
                help::Topic t;
                if (file.read_topic(header.layout, index[i].offset, t) != help::TopicResult::kOk) continue;
                // Derived from the index so that placement varies without using up input. Topic 30
                // gets row 6, column 31 and 30 as the last figure.
                const auto at = screen::place_help_window(t, 1 + static_cast<int>(i % 25), 1 + static_cast<int>(i % 80),
                                                          static_cast<int>(i % 50));
                const auto cells = screen::compose_help_window(t, at, con.video(), (i & 1) != 0);
                if (cells.size() != static_cast<size_t>(t.cells())) __builtin_trap();
                const auto links = screen::build_links(t, at, con.video(), (i & 1) != 0);
                for (size_t k = 0; k < links.size(); ++k) {
                    // From any link, each arrow must lead to an index within the list. With no
                    // links the loop doesn't run, so move_selection() is never given an empty
                    // list.
                    for (uint16_t key :
                         {vm::screen::key::Up, vm::screen::key::Down, vm::screen::key::Left, vm::screen::key::Right}) {
                        const int s = screen::move_selection(links, static_cast<int>(k), key);
                        if (s < 0 || s >= static_cast<int>(links.size())) __builtin_trap();
                    }
                }
            }
        }
    }

    // The viewer, with keys, in colour and in monochrome.
    const platform::VideoMemory before = con.video();
    for (bool mono : {false, true}) {
        con.set_monochrome(mono);
        screen::set_help_file("TAPE.HLP");
        // One start near the lower right corner and one further up and left, with different
        // widths.
        run_viewer(con, keys, nkeys, first.empty() ? "HELP1" : first, 24, 70, 11);
        run_viewer(con, keys, nkeys, "HELP1", 5, 21, 25);
        // Help always puts the screen back as it found it.
        if (con.video().cells != before.cells) __builtin_trap();
    }
    screen::reset_state();
    platform::set_files(nullptr);
    // The console is a local object, so its pointer must be withdrawn before the function returns
    // and destroys it.
    platform::set_console(nullptr);
    return 0;
}
