// Progress on long work: the line as it is drawn, at most ten lines a
// second, cut to the terminal's width; shown by the real lendo on a
// pseudo-terminal for import, rebuild, check and export to a file, and
// erased before the command's last word; nothing on a pipe, with --quiet,
// or for an export to the terminal itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lendo_fixture.h"
#include "progress.h"
#include "support/platform/pty_harness.h"

namespace lendo::test {
namespace {

using vm::platform::testing::PtyChild;

const std::string kLendo = std::string(VM_BINARY_DIR) + "/lendo";
constexpr const char* kErase = "\r\x1b[K";

TEST(ProgressLineTest, EachLineSaysWhatHowMuchHowFastAndHowLong) {
    using Unit = Progress::Unit;
    struct Case {
        const char* what;
        Unit unit;
        uint64_t done, whole, elapsed_ms;
        const char* line;
    };
    const Case cases[] = {
        {"adding loans", Unit::kLoans, 412000, 1000000, 2000,
         "lendo import: adding loans 412,000 of 1,000,000 loans (41%), 206,000 loans/s, 3 s left"},
        {"adding loans", Unit::kLoans, 0, 1000000, 0, "lendo import: adding loans 0 of 1,000,000 loans (0%)"},
        // Too soon to tell a rate.
        {"adding loans", Unit::kLoans, 5000, 1000000, 200, "lendo import: adding loans 5,000 of 1,000,000 loans (0%)"},
        {"reading in.csv", Unit::kBytes, 12 * 1048576, 48 * 1048576, 1000,
         "lendo import: reading in.csv 12.0 of 48.0 MB (25%), 12.0 MB/s, 3 s left"},
        // From a pipe the whole is not known.
        {"reading -", Unit::kBytes, 5 * 1048576, 0, 1000, "lendo import: reading - 5.0 MB, 5.0 MB/s"},
        {"adding loans", Unit::kLoans, 1000, 2000000, 1000,
         "lendo import: adding loans 1,000 of 2,000,000 loans (0%), 1,000 loans/s, 33 min 19 s left"},
        {"adding loans", Unit::kLoans, 1000000, 1000000, 1000,
         "lendo import: adding loans 1,000,000 of 1,000,000 loans (100%), 1,000,000 loans/s"},
        {"writing the loan files", Unit::kNone, 0, 0, 5000, "lendo import: writing the loan files"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Progress::line("import", c.what, c.unit, c.done, c.whole, c.elapsed_ms), c.line);
}

TEST(ProgressLineTest, TheLineIsRedrawnAtMostTenTimesASecondAndErasedOnce) {
    uint64_t now = 0;
    std::vector<std::string> written;
    {
        Progress p;
        p.show_on([&](std::string_view b) { written.emplace_back(b); }, "check", 40, [&] { return now; });
        p.phase("reading the loan files", Progress::Unit::kBytes, 1000u << 20);
        // A second of work, told every millisecond.
        for (now = 1; now <= 1000; ++now) p.done(now << 20);
        ASSERT_FALSE(written.empty());
        EXPECT_LE(written.size(), 11u);  // the first line, then one each tenth of a second
        EXPECT_GE(written.size(), 10u);
        for (const std::string& w : written) {
            ASSERT_GE(w.size(), 4u);
            EXPECT_EQ(w.front(), '\r');                   // redrawn from the start of its line
            EXPECT_EQ(w.substr(w.size() - 3), "\x1b[K");  // the rest of the line cleared
            EXPECT_LE(w.size() - 4, 39u);                 // within the terminal's 40 columns, less one
        }
        written.clear();
        p.clear();
        p.clear();
        EXPECT_EQ(written, std::vector<std::string>{kErase});
        written.clear();
        p.phase("checking", Progress::Unit::kNone, 0);
    }
    // Gone with the progress.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.back(), kErase);
}

TEST(ProgressLineTest, NothingIsWrittenWithoutAnOutput) {
    Progress p;
    p.phase("adding loans", Progress::Unit::kLoans, 10);
    p.done(5);
    p.clear();
    EXPECT_FALSE(p.shown());
}

// The real lendo, run in its own process.
class ProgressShownTest : public LendoFixture {
protected:
    void SetUp() override {
        LendoFixture::SetUp();
        std::string rows = "borrower,tape\n";
        for (int i = 0; i < 3000; ++i) rows += numbered("Borrower ", (i * 7919) % 3000) + "," + numbered("T", i) + "\n";
        csv = write("in.csv", rows);
        folder = dir.file("loans");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(lendo({"import", csv, folder}).code, 0);
    }

    // Runs lendo with these arguments on a terminal of 100 columns, its
    // standard output into `out_file` when one is given; what the terminal
    // showed, and the exit status.
    std::string on_terminal(const std::vector<std::string>& args, int& status, const std::string& out_file = "") {
        PtyChild child(
            [&] {
                if (!out_file.empty()) {
                    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd < 0 || ::dup2(fd, 1) < 0) return 126;
                }
                std::vector<char*> argv{const_cast<char*>(kLendo.c_str())};
                for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(kLendo.c_str(), argv.data());
                return 127;
            },
            25, 100);
        EXPECT_TRUE(child.started());
        status = child.wait_exit();
        return child.output();
    }

    // Runs lendo with standard output and standard error into files.
    void on_files(const std::vector<std::string>& args, std::string& out, std::string& err, int& status) {
        const std::string out_path = dir.file("out.txt"), err_path = dir.file("err.txt");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(kLendo.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kLendo.c_str(), argv.data());
            ::_exit(127);
        }
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        status = ws;
        const auto o = vm::test::read_file(out_path), e = vm::test::read_file(err_path);
        out.assign(o.begin(), o.end());
        err.assign(e.begin(), e.end());
    }

    std::string csv, folder;
};

struct TerminalCase {
    const char* name;
    std::vector<std::string> args;  // the folder (or the CSV file) is put in for "DIR" ("CSV")
    bool out_to_file;               // standard output into a file, standard error on the terminal
    bool shown;                     // the progress is shown
    const char* last;               // the command's last word, after the progress is erased
};

TEST_F(ProgressShownTest, ProgressIsShownOnATerminalAndErasedBeforeTheLastWord) {
    const TerminalCase cases[] = {
        {"import", {"import", "CSV", "NEW"}, false, true, "imported 3000 loans"},
        {"check", {"check", "DIR"}, false, true, "sound"},
        {"rebuild", {"rebuild", "DIR"}, false, true, "sound"},
        {"export to a file", {"export", "DIR"}, true, true, ""},
        {"export to the terminal", {"export", "DIR"}, false, false, "record,borrower,tape,comment"},
        {"import --quiet", {"import", "--quiet", "CSV", "NEW"}, false, false, "imported 3000 loans"},
        {"check --quiet", {"check", "--quiet", "DIR"}, false, false, "sound"},
        {"rebuild --quiet", {"rebuild", "--quiet", "DIR"}, false, false, "sound"},
        {"export --quiet to a file", {"export", "--quiet", "DIR"}, true, false, ""},
        {"find, which shows none", {"find", "Borrower 1", "DIR"}, false, false, "Record"},
    };
    int fresh = 0;
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            if (a == "DIR") args.push_back(folder);
            else if (a == "CSV") args.push_back(csv);
            else if (a == "NEW") args.push_back(dir.file(numbered("new", ++fresh)));
            else args.push_back(a);
            if (a == "NEW") {
                ASSERT_EQ(::mkdir(args.back().c_str(), 0755), 0);
            }
        }
        const std::string out_file = c.out_to_file ? dir.file("exported.csv") : "";
        int status = 0;
        const std::string shown = on_terminal(args, status, out_file);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        const std::string drawn = "lendo " + c.args[0] + ": ";
        const size_t last_line = shown.rfind(drawn);
        EXPECT_EQ(last_line != std::string::npos, c.shown) << shown;
        EXPECT_EQ(shown.find("\x1b[K") != std::string::npos, c.shown) << shown;
        if (c.shown && last_line != std::string::npos) {
            // Erased after the last line drawn, and the last word after it.
            const size_t erased = shown.find(kErase, last_line);
            ASSERT_NE(erased, std::string::npos) << shown;
            EXPECT_EQ(shown.find("lendo ", erased), std::string::npos) << shown;
            if (*c.last != '\0') {
                EXPECT_NE(shown.find(c.last, erased), std::string::npos) << shown;
            }
        } else if (*c.last != '\0') {
            EXPECT_NE(shown.find(c.last), std::string::npos) << shown;
        }
        if (c.out_to_file) {
            const auto exported = vm::test::read_file(out_file);
            EXPECT_EQ(std::string(exported.begin(), exported.end()).substr(0, 30), "record,borrower,tape,comment\r\n");
            EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3001);
        }
    }
}

TEST_F(ProgressShownTest, NothingIsShownWhenStandardErrorIsNoTerminal) {
    const std::string fresh = dir.file("piped");
    ASSERT_EQ(::mkdir(fresh.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"import", csv, fresh}, "imported 3000 loans\n"},
        {{"rebuild", folder}, nullptr},
        {{"check", folder}, nullptr},
        {{"export", folder}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string out, err;
        int status = 0;
        on_files(c.args, out, err, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_EQ(err, "");
        if (c.out != nullptr) {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
    }
}

}  // namespace
}  // namespace lendo::test
