// VOLMARIS started beside lendo import, through the whole program: while an
// import is at work (its input being read, its copy of the loan files being
// made, its switch under way) the loan files are in use, also in a folder
// that has none yet, and VOLMARIS says so and touches nothing; a switch cut
// short halfway that can be neither finished nor undone keeps VOLMARIS off
// the folder's files, which are no pair; loan files VOLMARIS made while an
// import read its input are never replaced by the import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/bios_keys.h"
#include "platform/file_service.h"
#include "platform/forwarding_files.h"
#include "support/app/program_harness.h"
#include "support/platform/deadline.h"

namespace vm::test {
namespace {

// ------------------------------------------------------------ the import

// Where the import stops until the test lets it go on: at the first call of
// a kind on a path ending in `suffix` (before the call, or just after it).
enum class Call { kMakeFolder, kCreate, kRename, kRemove, kRemoveFolder };
struct Pause {
    Call call;
    const char* suffix;
    bool after = false;
};

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The file service of the import's process: stops it once at the pause,
// telling the test through one pipe and waiting on another.
class PausingFiles : public platform::ForwardingFileService {
public:
    PausingFiles(platform::FileService& inner, Pause at, int ready, int go)
        : ForwardingFileService(inner), at_(at), ready_(ready), go_(go) {}

    uint16_t make_folder(const std::string& path) override {
        return around(Call::kMakeFolder, path, [&] { return ForwardingFileService::make_folder(path); });
    }
    uint16_t create(const std::string& path, platform::Handle& out) override {
        return around(Call::kCreate, path, [&] { return ForwardingFileService::create(path, out); });
    }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        return around(Call::kRename, from, [&] { return ForwardingFileService::rename(from, to, replace); });
    }
    uint16_t remove(const std::string& path) override {
        return around(Call::kRemove, path, [&] { return ForwardingFileService::remove(path); });
    }
    uint16_t remove_folder(const std::string& path) override {
        return around(Call::kRemoveFolder, path, [&] { return ForwardingFileService::remove_folder(path); });
    }

private:
    template <typename F>
    uint16_t around(Call call, const std::string& path, F&& f) {
        const bool here = !paused_ && call == at_.call && ends_with(path, at_.suffix);
        if (here && !at_.after) pause();
        const uint16_t e = f();
        if (here && at_.after) pause();
        return e;
    }
    void pause() {
        paused_ = true;
        char c = 'p';
        if (::write(ready_, &c, 1) != 1) ::_exit(120);
        if (::read(go_, &c, 1) != 1) ::_exit(121);
    }
    Pause at_;
    int ready_, go_;
    bool paused_ = false;
};

// lendo import in a process of its own (a fork of this one), stopped at a
// pause until the test lets it go on.
class ImportChild {
public:
    static constexpr unsigned kSeconds = 30;  // the child's own limit

    ImportChild(const std::string& input, const std::string& folder, Pause at) {
        int ready[2], go[2], out[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(out) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::close(out[0]);
            ::alarm(kSeconds);
            platform::PosixFileService posix;
            PausingFiles pausing(posix, at, ready[1], go[0]);
            platform::set_files(&pausing);
            std::ostringstream o, e;
            const int code = lendo::run_lendo({"import", input, folder}, o, e);
            const std::string text = o.str() + e.str();
            if (::write(out[1], text.data(), text.size()) < 0) ::_exit(122);
            ::_exit(code);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ::close(out[1]);
        ready_ = ready[0];
        go_ = go[1];
        out_ = out[0];
    }
    ~ImportChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ready_, go_, out_})
            if (fd >= 0) ::close(fd);
    }
    ImportChild(const ImportChild&) = delete;
    ImportChild& operator=(const ImportChild&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the import stops at its pause; false when it ended first.
    bool paused() {
        const Deadline limit("lendo import to reach its pause");
        char c;
        return ::read(ready_, &c, 1) == 1;
    }
    void go() {
        const char c = 'g';
        if (::write(go_, &c, 1) != 1) ADD_FAILURE() << "the import cannot be let go on";
    }
    // Waits for the end: its exit code, and what it wrote.
    int finish(std::string& text) {
        const Deadline limit("lendo import to end");
        char buf[4096];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1, go_ = -1, out_ = -1;
    bool ended_ = false;
};

// ------------------------------------------------------------ the folder

// Every name in a folder, its folders' too, with the bytes of each file.
using Tree = std::map<std::string, std::vector<unsigned char>>;
Tree tree_of(const std::string& dir) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = e.path().string().substr(dir.size());
        t[name] = e.is_regular_file() ? read_file(e.path().string()) : std::vector<unsigned char>{'/'};
    }
    return t;
}

std::vector<std::string> names_in(const Tree& t) {
    std::vector<std::string> v;
    for (const auto& [name, bytes] : t) v.push_back(name);
    return v;
}

class ImportBesideTest : public ProgramTest {
protected:
    // The loans in the folder as the table shows them: a run of VOLMARIS
    // that opens the table and ends there.
    std::vector<std::string> table_now() {
        reset_all_layers();
        con.clear_script();
        con.clear_errors();
        con.key(platform::bios::kEnter).advance(1);
        EXPECT_EQ(run_program(), kScriptEnded) << con.errors();
        std::vector<std::string> rows;
        for (const std::string& r : table_borrowers())
            if (!r.empty()) rows.push_back(r);
        reset_all_layers();
        return rows;
    }
    std::string input(const std::string& csv) {
        const std::string path = inputs.file("in.csv");
        write_file(path, std::vector<unsigned char>(csv.begin(), csv.end()));
        return path;
    }
    TempDir inputs;
};

const std::string kImported = "borrower,tape\nBaker,T8\nCarter,T9\n";

// Steps of an import at which VOLMARIS may start, into a folder with loans
// and into one without: each pause is a state the import leaves the folder
// in while it works. While the import makes its staging folder in a folder
// without loan files, and while it switches the pair, it holds the folder's
// lock, which VOLMARIS waits for (5 s) before it says so.
struct AtWork {
    const char* name;
    Pause at;
    bool folder_empty;
    // The import holds the folder's lock there (waited for).
    bool folder_locked = false;
    // The import is named by its pid: it holds a loan file's lock, not only
    // the folder's, which no one can be asked about.
    bool named = true;
};
const AtWork kAtWork[] = {
    {"the staging folder made, the copy being written", {Call::kMakeFolder, "/LENDO.NEW", true}, false},
    {"the staging folder made in a folder without loan files",
     {Call::kMakeFolder, "/LENDO.NEW", true},
     true,
     true,
     false},
    {"the copy whole, the switch not decided", {Call::kCreate, "/LENDO.NEW/READY"}, false},
    {"the copy whole, the switch not decided, no loan files yet", {Call::kCreate, "/LENDO.NEW/READY"}, true},
    {"decided, the key file switched in", {Call::kRename, "/LENDO.NEW/LENDO.DAT"}, false, true},
};

TEST_F(ImportBesideTest, VolmarisStartedWhileAnImportWorksSaysTheFilesAreInUseAndTouchesNothing) {
    for (const AtWork& c : kAtWork) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
        if (!c.folder_empty) make_loans({"Adams"});
        ImportChild import(input(kImported), dir.path(), c.at);
        ASSERT_TRUE(import.paused());
        const Tree before = tree_of(dir.path());

        reset_all_layers();
        con.clear_script();
        con.clear_errors();
        con.key(platform::bios::kEsc);
        EXPECT_EQ(run_program(), 255);
        EXPECT_EQ(con.errors(), "volmaris: LENDO.DAT in " + dir.path() + " is in use by another program" +
                                    (c.named ? " (pid " + std::to_string(import.pid()) + ")" : "") + "\n");
        EXPECT_EQ(con.pending(), 1u);  // the menu never waited for a key
        // lendo's commands, which finish what an interrupted import left,
        // say the same (waiting for the folder's lock as VOLMARIS does).
        if (!c.folder_locked) {
            reset_all_layers();
            std::ostringstream out, err;
            EXPECT_EQ(lendo::run_lendo({"export", dir.path()}, out, err), 2);
            reset_all_layers();
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), "lendo: LENDO.DAT in " + dir.path() + " is in use by another program" +
                                     (c.named ? " (pid " + std::to_string(import.pid()) + ")" : "") +
                                     "; nothing was done\n");
        }
        const Tree after = tree_of(dir.path());
        EXPECT_EQ(names_in(after), names_in(before));
        EXPECT_TRUE(after == before) << "VOLMARIS or lendo changed the folder";

        import.go();
        std::string text;
        EXPECT_EQ(import.finish(text), 0) << text;
        EXPECT_EQ(text, "imported 2 loans\n");
        const std::vector<std::string> loans = c.folder_empty ? std::vector<std::string>{"Baker", "Carter"}
                                                              : std::vector<std::string>{"Adams", "Baker", "Carter"};
        EXPECT_EQ(table_now(), loans);
        EXPECT_FALSE(file_exists(dir.file("LENDO.NEW")));
        EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));
        if (HasFailure()) return;
    }
}

// An import into a folder without loan files reads its input (from a pipe
// here, which keeps it there) while VOLMARIS starts, makes the files and
// takes a loan: the import then refuses to put its copy over them, and the
// loan stays.
TEST_F(ImportBesideTest, LoanFilesMadeWhileAnImportReadsItsInputAreNotReplaced) {
    const std::string fifo = inputs.file("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ImportChild import(fifo, dir.path(), {Call::kMakeFolder, "never"});
    int w = -1;
    {
        const Deadline limit("lendo import to open its input");
        w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ASSERT_GE(w, 0);
    // The header row read: the import looked at the folder before it.
    const std::string head = "borrower,tape\n";
    ASSERT_EQ(::write(w, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    {
        const Deadline limit("lendo import to read the first line of its input");
        for (int pending = 1; pending > 0;) {
            if (::ioctl(w, FIONREAD, &pending) != 0) break;
            if (pending > 0) ::usleep(1000);
        }
    }
    ASSERT_FALSE(file_exists(dir.file("LENDO.DAT")));

    reset_all_layers();
    con.clear_script();
    con.clear_errors();
    con.key(platform::bios::kEnter)
        .key(platform::bios::kIns)
        .type("Dawson")
        .key(platform::bios::kEnter)
        .type("T1")
        .key(platform::bios::kEnter)
        .key(platform::bios::kEnter)
        .key(platform::bios::kEsc)
        .key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0) << con.errors();
    EXPECT_EQ(con.errors(), "");

    const std::string rows = "Baker,T8\nCarter,T9\n";
    ASSERT_EQ(::write(w, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    ::close(w);
    std::string text;
    EXPECT_EQ(import.finish(text), 2) << text;
    EXPECT_NE(text.find("LENDO.DAT was made in " + dir.path() + " by another program while the copy was staged"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("nothing was imported"), std::string::npos) << text;
    EXPECT_EQ(table_now(), std::vector<std::string>{"Dawson"});
    EXPECT_FALSE(file_exists(dir.file("LENDO.NEW")));
    EXPECT_FALSE(file_exists(dir.file("LENDO.DAT.bak")));
}

// ------------------------------------------------------------ halfway

// A switch cut short after the key file was switched in, that cannot be
// finished as it stands, or one that cannot be finished at all: the
// folder's files are not opened, the run ends with a halt that says why,
// and nothing in the folder changes but the dump file.
struct Halfway {
    const char* name;
    void (*leave)(const TempDir& dir, const std::vector<unsigned char>& new_dat);
    const char* says;
};
const Halfway kHalfway[] = {
    {"the key switched in, a name in LENDO.NEW the marker does not give",
     [](const TempDir& d, const std::vector<unsigned char>&) { write_file(d.file("LENDO.NEW/notes.txt"), {'x'}); },
     "holds notes.txt, which its ready marker does not name; LENDO.K01 is switched in already and LENDO.DAT not, so "
     "the loan files in the folder are no pair and are not used"},
    {"the key switched in, the staged data file no loan file",
     [](const TempDir& d, const std::vector<unsigned char>& dat) {
         std::vector<unsigned char> bad = dat;
         for (size_t i = 0; i < 16; ++i) bad[i] = 'x';
         write_file(d.file("LENDO.NEW/LENDO.DAT"), bad);
     },
     "are not sound loan files"},
    {"the key switched in, the old data file's copy cannot be made",
     [](const TempDir& d, const std::vector<unsigned char>&) {
         ASSERT_EQ(::mkdir(d.file("LENDO.DAT.bak").c_str(), 0700), 0);
         write_file(d.file("LENDO.DAT.bak/x"), {'x'});
     },
     "an interrupted switch of the loan files cannot be finished: cannot remove the old"},
};

TEST_F(ImportBesideTest, ASwitchThatCanBeNeitherFinishedNorUndoneKeepsTheProgramOffTheFiles) {
    for (const Halfway& c : kHalfway) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
        // The new pair, made aside; the old one in the folder; the switch
        // decided and the new key file moved in.
        make_loans({"NEW ONE", "NEW TWO"});
        const auto new_dat = read_file(dir.file("LENDO.DAT")), new_key = read_file(dir.file("LENDO.K01"));
        for (const char* n : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"}) std::remove(dir.file(n).c_str());
        make_loans({"OLD ONE"});
        ASSERT_EQ(::mkdir(dir.file("LENDO.NEW").c_str(), 0700), 0);
        write_file(dir.file("LENDO.NEW/LENDO.DAT"), new_dat);
        ASSERT_EQ(::link(dir.file("LENDO.K01").c_str(), dir.file("LENDO.K01.bak").c_str()), 0);
        write_file(dir.file("LENDO.K01.tmp"), new_key);
        ASSERT_EQ(::rename(dir.file("LENDO.K01.tmp").c_str(), dir.file("LENDO.K01").c_str()), 0);
        const std::string marker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";
        write_file(dir.file("LENDO.NEW/READY"), std::vector<unsigned char>(marker.begin(), marker.end()));
        c.leave(dir, new_dat);
        const Tree before = tree_of(dir.path());

        reset_all_layers();
        con.clear_script();
        con.clear_errors();
        platform::VideoMemory shown;
        // A key for each page of the report.
        con.then([&] { shown = con.video(); });
        for (int i = 0; i < 8; ++i) con.key(platform::bios::kEnter);
        EXPECT_EQ(run_program(), 255);
        EXPECT_NE(con.errors().find("volmaris: the program halted:"), std::string::npos) << con.errors();
        EXPECT_NE(con.errors().find(c.says), std::string::npos) << con.errors();
        std::string title;
        for (int col = 36; col < 48; ++col) title.push_back(static_cast<char>(shown.at(9, col).ch));
        EXPECT_EQ(title, "Program Halt");
        Tree after = tree_of(dir.path());
        EXPECT_EQ(after.erase("/MIRVANE.DMP"), 1u);
        EXPECT_TRUE(after == before) << "the folder changed";
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vm::test
