#include "data/keyed_file.h"

#include <strings.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <thread>

#include "data/dos_path.h"
#include "data/error_codes.h"
#include "data/folder_lock.h"
#include "data/state.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/owned_handle.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

namespace {

constexpr uint32_t kLockWaitTicks = 18;  // about one second

std::vector<std::string>& open_paths() { return state().open_paths; }

bool path_listed(const std::string& p) {
    for (const std::string& q : open_paths())
        if (::strcasecmp(p.c_str(), q.c_str()) == 0) return true;
    return false;
}

void unlist(const std::string& p) {
    auto& v = open_paths();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == p) {
            v.erase(it);
            return;
        }
    }
}

// One second's pause while the file is locked. False: Ctrl-Break with no
// one to ask, so give up.
bool wait_for_lock() {
    if (!platform::has_console()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
    platform::Console& con = platform::console();
    con.delay_ticks(kLockWaitTicks);
    if (!con.break_flag()) return true;
    if (state().lock_break == nullptr) {
        con.set_break_flag(false);
        return false;
    }
    state().lock_break();
    return true;
}

// A header whose counts cannot describe any file this program writes: open
// refuses it rather than read or write slots through it. Its slots must all
// be in the file, and start in it: a count or a first slot beyond the file's
// length would have an add write far past its end.
bool header_consistent(const DataHeader& h, uint64_t file_size) {
    if (h.first_slot_offset < kDataHeaderSize || h.deleted_count > h.slot_count || h.free_head > h.slot_count ||
        h.last_live > h.slot_count || h.first_live > h.slot_count)
        return false;
    if (file_size < h.first_slot_offset) return false;
    return static_cast<uint64_t>(h.slot_count) * h.slot_length <= file_size - h.first_slot_offset;
}

}  // namespace

void set_lock_break_hook(LockBreakHook hook) { state().lock_break = hook; }
void set_lock_wait_notice(LockWaitNotice notice) { state().lock_wait_notice = notice; }

Key::Key(KeyedFile& file, const KeyDecl& decl, unsigned number)
    : saved(decl.length(), ' '), pos_value(decl.length(), ' '), file_(file), decl_(decl), number_(number) {}

KeyedFile::KeyedFile(const FileDecl& decl, uint8_t* record) : decl_(decl), record_(record) {
    for (size_t i = 0; i < decl.keys.size(); ++i)
        keys_.push_back(std::make_unique<Key>(*this, decl.keys[i], static_cast<unsigned>(i + 1)));
}

namespace {

// Whether the file open as h is still the one the path names: a switch of
// the loan files may have put another file under the name between the open
// and the lock.
bool still_named(platform::Handle h, const std::string& path) {
    platform::FileInfo open_now, named;
    if (files().stat(h, open_now) != kDosOk || files().stat_path(path, named) != kDosOk) return true;
    return open_now.device == named.device && open_now.inode == named.inode;
}

constexpr int kOpenAttempts = 3;

}  // namespace

uint16_t KeyedFile::open_storage() {
    if (open_) return kFileAlreadyOpen;
    std::string path;
    if (!qualify_data_path(decl_.name, path, folder_)) return kInvalidFilename;
    // A reader opens the data file, its keys and the journal under the
    // folder's shared lock: no switch of the pair comes in between.
    std::optional<FolderLock> opening;
    if (read_only_ && journaled_) opening.emplace(path, false);
    platform::OwnedHandle h;
    if (uint16_t e = open_data_handle(path, h)) return e;
    attach_data_file(h.release(), path);
    if (journaled_) {
        const uint16_t e = read_only_ ? open_reader_side(df.handle(), path) : open_writer_side(df.handle(), path);
        if (e != kDosOk) {
            platform::set_dos_error(e);
            return fail_open(e);
        }
        if (!read_only_) tell_tail();
    }
    DataHeader hdr;
    if (uint16_t e = read_unlocked_header(hdr)) return fail_open(e);
    if (hdr.slot_length != decl_.record_length + kSlotHeaderSize) platform::halt(kInvalidRecordDeclaration, path);
    if (!header_consistent(hdr, df.size())) return fail_open(kInvalidMirvaneFile);
    df.set_header(hdr);
    clear_position();
    if (uint16_t e = open_keys()) return fail_open(e);
    open_ = true;
    // What the journal held goes into the files before anything else.
    if (journaled_ && !read_only_ && !pending_.committed_empty()) checkpoint(0);
    return kDosOk;
}

uint16_t KeyedFile::open_data_handle(const std::string& path, platform::OwnedHandle& h) {
    for (int attempt = 1;; ++attempt) {
        if (uint16_t e = files().open(path, read_only_, h.h)) {
            platform::set_dos_error(e);
            return e;
        }
        if (path_listed(path)) return kFileAlreadyOpen;
        // A pipe, a device or anything else that is not a plain file is no
        // loan file: it is refused as one with a wrong header would be,
        // before anything is read from it (a read could wait for ever).
        platform::FileInfo info;
        if (uint16_t e = files().stat(h.h, info)) {
            platform::set_dos_error(e);
            return e;
        }
        if (!info.regular) return kInvalidMirvaneFile;
        // One writer per folder: the writer lock on the data file is held
        // for as long as the file is open; a reader holds the files lock
        // shared for as long (loan_locks.h). Another program in the way is
        // told to the runtime, which ends the run with a message; without
        // it, OPEN reports.
        const LoanLock which = read_only_ && journaled_ ? LoanLock::kFiles : LoanLock::kWriter;
        const auto mode = read_only_ ? platform::LockMode::kShared : platform::LockMode::kExclusive;
        const int wait = which == LoanLock::kFiles ? kReaderWaitMs : 0;
        if (uint16_t e = take_lock(h.h, which, mode, wait)) {
            const long holder = e == platform::kDosSharingViolation ? lock_holder(h.h, which) : 0;
            h.close();
            platform::set_dos_error(e);
            if (e != platform::kDosSharingViolation) return e;
            platform::report_in_use(path, holder);
            return kFileAlreadyLocked;
        }
        // A switch of the loan files may have put another file under the
        // name between the open and the lock: then it is opened again.
        if (still_named(h.h, path) || attempt == kOpenAttempts) return kDosOk;
        h.close();
    }
}

void KeyedFile::attach_data_file(platform::Handle h, const std::string& path) {
    open_paths().push_back(path);
    // From here the data file's handle belongs to df, so every way out
    // (a reported failure, or a halt that a test turns into an exception and
    // then resets the layer) closes it.
    DataHeader none;
    df.attach(h, path, none);
    path_ = path;
    PendingWrites* through = journaled_ ? &pending_ : nullptr;
    df.set_pending(through);
    for (auto& k : keys_) k->kf.set_pending(through);
}

uint16_t KeyedFile::fail_open(uint16_t code) {
    drop_journal_state();
    df.close();
    unlist(path_);
    return code;
}

uint16_t KeyedFile::read_unlocked_header(DataHeader& hdr) {
    // A data file another station has locked (the header's lock bit) is
    // waited for, a second at a time, with a notice while it lasts.
    bool waiting = false;
    auto end_wait = [&]() {
        if (waiting && state().lock_wait_notice != nullptr) state().lock_wait_notice(path_, false);
        waiting = false;
    };
    for (;;) {
        uint8_t image[kDataHeaderSize];
        size_t got = 0;
        const uint16_t e = pending_.read(LoanFile::kData, df.handle(), 0, image, sizeof image, got);
        if (e != kDosOk) platform::set_dos_error(e);
        if (e != kDosOk || got < kDataHeaderSize) {
            end_wait();
            return kInvalidMirvaneFile;
        }
        hdr = decode_data_header(image);
        if (hdr.signature != kDataSignature || (hdr.attributes & kAttrForbidden)) {
            end_wait();
            return kInvalidMirvaneFile;
        }
        if (!(hdr.attributes & kAttrLocked)) break;
        if (!waiting && state().lock_wait_notice != nullptr) state().lock_wait_notice(path_, true);
        waiting = true;
        if (!wait_for_lock()) {
            end_wait();
            return kFileAlreadyLocked;
        }
    }
    end_wait();
    return kDosOk;
}

void KeyedFile::clear_position() {
    valid = false;
    current = 0;
    slot_status = 0;
    slot_link = 0;
    pos = KeyOrderState{};  // the order key is kept as it was
    pos.at_start = true;
    pos.at_end = true;
}

uint16_t KeyedFile::open_keys() {
    for (auto& k : keys_) {
        const uint16_t e = k->kf.open(key_file_path(path_, k->number()), k->decl(), read_only_);
        if (e != kDosOk) {
            for (auto& j : keys_) j->kf.close();
            return e;
        }
        std::fill(k->saved.begin(), k->saved.end(), ' ');
        k->pos_rec = 0;
    }
    return kDosOk;
}

void KeyedFile::close_storage() {
    if (!open_) return;
    if (journaled_ && !read_only_) {
        // An edit cut short by a halt was never committed; every committed
        // one goes into the files, so that they alone hold every loan. No
        // prompt and no halt here: what cannot be written now stays in the
        // journal, which the next open replays.
        pending_.drop_edit();
        platform::NoCriticalPrompt quiet;
        checkpoint(kReaderWaitMs, true);
    }
    drop_journal_state();
    df.close();
    for (auto& k : keys_) k->kf.close();
    unlist(path_);
    open_ = false;
    valid = false;
}

void KeyedFile::drop_journal_state() {
    journal_.close();
    pending_.clear();
    for (RangeMap& m : since_checkpoint_) m.clear();
    idle_due_ = false;
    replayed_ = 0;
    rebase_ = false;
    tail_ = 0;
    view_ = JournalView{};
}

void KeyedFile::reset() {
    close_storage();
    // A halt in the middle of OPEN leaves files open that the open state
    // does not know of yet.
    drop_journal_state();
    df.close();
    for (auto& k : keys_) k->kf.close();
    if (!path_.empty()) unlist(path_);
    valid = false;
    current = 0;
    slot_status = 0;
    slot_link = 0;
    pos = KeyOrderState{};
    order = nullptr;
    read_only_ = false;
    journaled_ = true;
    folder_.clear();
    for (auto& k : keys_) {
        std::fill(k->saved.begin(), k->saved.end(), ' ');
        std::fill(k->pos_value.begin(), k->pos_value.end(), ' ');
        k->pos_rec = 0;
    }
}

void KeyedFile::open_or_halt(uint16_t code, const char* text) {
    if (open_) return;
    const uint16_t e = open_storage();
    if (e == kDosOk) return;
    platform::set_error_code(e);
    platform::halt(code != 0 ? code : e, text);
}

void KeyedFile::rebuild_saved() {
    for (auto& k : keys_) build_key_value(k->decl(), record_, k->saved.data());
}

uint16_t KeyedFile::read_through(LoanFile f, uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!open_ || keys_.empty()) return platform::kDosInvalidHandle;
    const platform::Handle h = handle_of(f);
    return journaled_ ? pending_.read(f, h, offset, buf, n, got) : files().read_at(h, offset, buf, n, got);
}

bool KeyedFile::load_record(uint32_t n) {
    uint8_t status = 0;
    uint32_t link = 0;
    if (!df.read_slot(n, status, link, record_)) return false;
    current = n;
    valid = true;
    slot_status = status;
    slot_link = link;
    rebuild_saved();
    return true;
}

}  // namespace vm::data
