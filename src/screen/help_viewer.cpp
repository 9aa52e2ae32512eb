// The help viewer. One session runs from the help key to the closing key:
// it saves the whole screen once, draws each topic (or message) over that
// copy, and puts the copy back, cursor included, when it ends. Between
// sessions only the file name and the index stay in memory; the file itself
// is open only while a session runs.
#include "screen/help_viewer.h"

#include <vector>

#include "help/help_file.h"
#include "platform/console.h"
#include "screen/entry.h"
#include "screen/help_links.h"
#include "screen/help_window.h"
#include "screen/keyboard.h"
#include "screen/paint.h"
#include "screen/settings.h"
#include "screen/state.h"

namespace vm::screen {

const char* const kNoHelpAvailable = "No help is available";
const char* const kHelpFileNotFound = "Help file cannot be found";
const char* const kNoHelpForTopic = "No help for this topic can be found";

namespace {

using platform::console;
using platform::kCols;
using platform::kRows;
using namespace help;

constexpr size_t kMaxFileName = 78;
constexpr const char* kDefaultExtension = ".HLP";
constexpr const char* kFolderMarks = ":\\/";    // drive and folder separators
constexpr char kPathSeparator = ';';            // between PATH entries
constexpr const char* kReturnTopic = "RETURN";  // the topic that closes help

// The message window: a 3 x 40 box at row 9, column 20, its text on row 10
// centred on column 20 + (41 - length) / 2.
constexpr int kMessageRow = 9;
constexpr int kMessageCol = 20;
constexpr int kMessageHeight = 3;
constexpr int kMessageWidth = 40;
constexpr int kMessageTextRow = 10;
constexpr int kMessageCentre = 41;

// The cursor while a help window is up: start line 15 below end line 0, so
// no cursor shows.
constexpr uint8_t kHelpCursorStart = 15;
constexpr uint8_t kHelpCursorEnd = 0;

constexpr uint16_t kFunctionKeyBit = 0x800;
constexpr uint16_t kFirstNamedKey = 256;

HelpViewer& viewer() { return state().help; }

std::string bare_name(const std::string& s) {
    const size_t p = s.find_last_of(kFolderMarks);
    return p == std::string::npos ? s : s.substr(p + 1);
}

// Where an installed program keeps its data files, relative to the folder
// of the program: beside it, and in share/volmaris next to its bin folder.
constexpr const char* kShareFolder = "share/volmaris/";

// The folders the help file may stand in when the search of the name and
// PATH finds nothing: the program's own folder, then share/volmaris beside
// the folder above it (/usr/local/bin/volmaris reads
// /usr/local/share/volmaris/TAPE.HLP).
std::vector<std::string> beside_the_program() {
    std::vector<std::string> dirs;
    std::string own = console().program_directory();
    if (own.empty()) return dirs;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    dirs.push_back(own == "/" ? own : own + "/");
    const size_t slash = own.find_last_of('/');
    if (slash != std::string::npos && own != "/") dirs.push_back(own.substr(0, slash + 1) + kShareFolder);
    return dirs;
}

// The name as given, then its bare name in the current folder when it has a
// drive or folder, then the bare name in every PATH entry, then beside the
// program. The first that opens wins.
bool search(HelpFile& file, const std::string& name, std::string& found) {
    const std::string bare = bare_name(name);
    std::vector<std::string> tries{name};
    if (bare.size() != name.size() && !bare.empty()) tries.push_back(bare);
    const std::string path = console().env("PATH");
    size_t start = 0;
    while (!bare.empty() && start < path.size()) {
        size_t end = path.find(kPathSeparator, start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            tries.push_back(dir + bare);
        }
        start = end + 1;
    }
    if (!bare.empty())
        for (const std::string& dir : beside_the_program()) tries.push_back(dir + bare);
    for (const std::string& t : tries) {
        if (file.open(t) == 0) {
            found = t;
            return true;
        }
    }
    return false;
}

// Opens the help file for a session, loading its index on first use. Returns
// the message to show instead of help, or nullptr.
const char* open_help_file(HelpFile& file) {
    HelpViewer& v = viewer();
    std::string found;
    if (v.loaded) {
        if (!search(file, v.name, found)) return kHelpFileNotFound;
        v.name = found;
        return nullptr;
    }
    if (v.name.empty() || !search(file, v.name, found)) return kNoHelpAvailable;
    FileHeader header;
    std::vector<IndexEntry> index;
    if (file.load(header, index) != LoadResult::kOk) {
        file.close();
        return kNoHelpAvailable;
    }
    v.name = found;
    v.header = header;
    v.index = std::move(index);
    v.loaded = true;
    return nullptr;
}

// The key reader's idle routine (the Ctrl-Break poll) is off while help is
// up, so a Ctrl-Break waits until help has closed.
class IdleSuspended {
public:
    IdleSuspended() : saved_(idle_routine()) { set_idle_routine(nullptr); }
    ~IdleSuspended() { set_idle_routine(saved_); }
    IdleSuspended(const IdleSuspended&) = delete;
    IdleSuspended& operator=(const IdleSuspended&) = delete;

private:
    IdleRoutine saved_;
};

uint8_t upper(uint16_t k) { return static_cast<uint8_t>(k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k); }

class Session {
public:
    Session(HelpFile& file, const Name& first, int row, int col, int width)
        : file_(file),
          first_(first),
          anchor_row_(row),
          anchor_col_(col),
          anchor_width_(width),
          saved_(save_area(1, 1, kRows, kCols)) {}
    // Closing: the screen as it was before help, with its cursor.
    ~Session() { restore_area(saved_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Shows a topic, or the message that it cannot be found. False when a
    // link to "RETURN" closes help instead.
    bool show(const Name& name, bool via_link);
    void show_message(const char* text);
    // Reads and acts on keys until help closes.
    void run();

private:
    enum class Act { kStay, kClose };
    Act topic_key(uint16_t k);
    Act message_key(uint16_t k);
    Act follow(const Name& target);
    Act back();
    Act to_first();
    void draw(const Topic& t);
    void highlight(bool on);

    HelpFile& file_;
    Name first_;
    int anchor_row_, anchor_col_, anchor_width_;
    SavedArea saved_;
    bool message_ = false;
    Name shown_{};
    Topic topic_;
    std::vector<HelpLink> links_;
    int selected_ = 0;
    std::vector<uint8_t> selected_attrs_;  // attributes under the highlight
    std::vector<Name> history_;
};

bool Session::show(const Name& name, bool via_link) {
    restore_area(saved_);
    shown_ = name;
    const HelpViewer& v = viewer();
    const int at = find_topic(v.index, name);
    if (at < 0) {
        if (via_link && name == make_name(kReturnTopic)) return false;
        show_message(kNoHelpForTopic);
        return true;
    }
    Topic t;
    if (file_.read_topic(v.header.layout, v.index[static_cast<size_t>(at)].offset, t) != TopicResult::kOk) {
        show_message(kNoHelpForTopic);
        return true;
    }
    t.name = name;
    draw(t);
    return true;
}

void Session::draw(const Topic& t) {
    const bool mono = console().monochrome();
    const Placement at = place_help_window(t, anchor_row_, anchor_col_, anchor_width_);
    const std::vector<platform::Cell> cells = compose_help_window(t, at, console().video(), mono);
    for (int r = 0; r < t.height; ++r) {
        for (int c = 0; c < t.width; ++c) {
            console().video().at(at.top + r, at.left + c) = cells[static_cast<size_t>(r * t.width + c)];
        }
    }
    platform::Cursor& cur = console().cursor();
    cur.row = at.top;
    cur.col = at.left;
    cur.start = kHelpCursorStart;
    cur.end = kHelpCursorEnd;
    cur.visible = false;
    links_ = build_links(t, at, console().video(), mono);
    selected_ = 0;
    topic_ = t;
    message_ = false;
}

void Session::show_message(const char* text) {
    restore_area(saved_);
    message_ = true;
    topic_ = Topic{};
    links_.clear();
    const uint8_t attr = display_attr(screen_settings().message_attr);
    draw_box(kMessageRow, kMessageCol, kMessageHeight, kMessageWidth, attr, true);
    const std::string_view s(text);
    put_text(kMessageTextRow, kMessageCol + (kMessageCentre - static_cast<int>(s.size())) / 2, s, attr);
    console().cursor().visible = false;
    error_tone();
}

// Paints the selected link in its highlight, or gives its cells their
// attributes back.
void Session::highlight(bool on) {
    if (links_.empty()) return;
    const HelpLink& l = links_[static_cast<size_t>(selected_)];
    if (on) {
        selected_attrs_.clear();
        for (int c = l.col; c <= l.last_col(); ++c) selected_attrs_.push_back(console().video().at(l.row, c).attr);
        set_attr(l.row, l.col, l.length, l.highlight);
    } else {
        for (size_t i = 0; i < selected_attrs_.size(); ++i) {
            console().video().at(l.row, l.col + static_cast<int>(i)).attr = selected_attrs_[i];
        }
        selected_attrs_.clear();
    }
}

void Session::run() {
    for (;;) {
        highlight(true);
        const uint16_t k = read_key();
        highlight(false);
        if ((message_ ? message_key(k) : topic_key(k)) == Act::kClose) return;
    }
}

Session::Act Session::follow(const Name& target) {
    history_.push_back(shown_);
    return show(target, true) ? Act::kStay : Act::kClose;
}

Session::Act Session::back() {
    if (history_.empty()) return Act::kStay;
    const Name name = history_.back();
    history_.pop_back();
    show(name, false);
    return Act::kStay;
}

Session::Act Session::to_first() {
    if (history_.empty()) {
        error_tone();
        return Act::kStay;
    }
    history_.clear();
    show(first_, false);
    return Act::kStay;
}

Session::Act Session::topic_key(uint16_t k) {
    if (k == key::Esc || k == key::CtrlEsc || k == key::CtrlQ) return Act::kClose;
    if (k == key::PgDn) k = key::Enter;
    if (k == key::Enter || k == key::CtrlEnter) {
        if (topic_.has_next_page) return follow(topic_.next_page);
        if (!links_.empty()) return follow(links_[static_cast<size_t>(selected_)].target);
        return Act::kClose;
    }
    if (k == key::PgUp) return back();
    if (k == key::F1) return to_first();
    if (k & kFunctionKeyBit) {
        // No function-key handler is installed in this program.
        error_tone();
        return Act::kStay;
    }
    if (links_.empty()) return Act::kStay;
    const int n = static_cast<int>(links_.size());
    switch (k) {
    case key::Tab:
        selected_ = (selected_ + 1) % n;
        return Act::kStay;
    case key::ShiftTab:
        selected_ = (selected_ + n - 1) % n;
        return Act::kStay;
    case key::Home:
        selected_ = 0;
        return Act::kStay;
    case key::End:
        selected_ = n - 1;
        return Act::kStay;
    case key::Up:
    case key::Down:
    case key::Left:
    case key::Right:
        selected_ = move_selection(links_, selected_, k);
        return Act::kStay;
    default:
        break;
    }
    const int hit = k < kFirstNamedKey ? find_hot_letter(links_, selected_, upper(k)) : kNoLink;
    if (hit == kNoLink) {
        error_tone();
    } else {
        selected_ = hit;
    }
    return Act::kStay;
}

Session::Act Session::message_key(uint16_t k) {
    if (k == key::Esc || k == key::CtrlEsc || k == key::CtrlQ || k == key::Enter || k == key::CtrlEnter ||
        k == key::PgDn) {
        return Act::kClose;
    }
    if (k == key::PgUp) return back();
    if (k == key::F1) return to_first();
    if (k & kFunctionKeyBit) error_tone();
    return Act::kStay;
}

}  // namespace

void set_help_file(std::string_view name) {
    std::string s(name.substr(0, kMaxFileName));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    const std::string bare = bare_name(s);
    if (!bare.empty() && bare.find('.') == std::string::npos) s += kDefaultExtension;
    viewer() = HelpViewer{};
    viewer().name = s;
}

uint16_t show_help(const std::string& topic, int row, int col, int width) {
    const Name first = make_name(topic);
    if (first == make_name(kReturnTopic)) return 0;
    IdleSuspended idle;
    HelpFile file;
    Session session(file, first, row, col, width);
    const char* message = open_help_file(file);
    if (message != nullptr) {
        session.show_message(message);
    } else if (!session.show(first, false)) {
        return 0;
    }
    session.run();
    return 0;
}

void install_help() { set_help_hook(show_help); }

const std::string& help_file_name() { return viewer().name; }
bool help_loaded() { return viewer().loaded; }

}  // namespace vm::screen
