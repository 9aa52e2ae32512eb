// The manual pages volmaris(1) and lendo(1): groff renders both without a
// warning, and every option each program's --help lists is in its page.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kPages = std::string(VM_SOURCE_DIR) + "/docs/man/";
const std::string kPrograms = std::string(VM_BINARY_DIR) + "/";

// Runs a shell command; its standard output, and its exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
    return out;
}

// The page as plain text, on lines long enough that no option is broken,
// runs of blanks made one.
std::string rendered(const std::string& page) {
    int status = 0;
    const std::string text =
        run("groff -man -Tascii -P-cbou -rLL=250n -rHY=0 " + kPages + page + " 2>/dev/null", status);
    EXPECT_EQ(status, 0) << page;
    return std::regex_replace(text, std::regex("[ \t\n]+"), " ");
}

std::string help_of(const std::string& args) {
    int status = 0;
    const std::string out = run(kPrograms + args + " 2>&1", status);
    EXPECT_EQ(status, 0) << args;
    return out;
}

TEST(ManualPages, RenderWithoutAWarning) {
    for (const char* page : {"volmaris.1", "lendo.1"}) {
        int status = 0;
        const std::string warnings = run("groff -man -ww -z " + kPages + page + " 2>&1", status);
        EXPECT_EQ(status, 0) << page << ": is groff installed? (tools/ensure-deps.sh)";
        EXPECT_EQ(warnings, "") << page;
    }
}

TEST(ManualPages, VolmarisPageNamesEveryOptionOfItsHelp) {
    const std::string help = help_of("volmaris --help");
    // The options block: from "Options" to the blank line after it, each
    // line's first word.
    const size_t from = help.find("Options");
    ASSERT_NE(from, std::string::npos) << help;
    const size_t to = help.find("\n\n", from);
    const std::string block = help.substr(from, to - from);
    std::set<std::string> options = {"--help", "--version"};
    const std::regex line("\n  ([^ ]+)");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), line); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    EXPECT_GE(options.size(), 11u) << block;
    EXPECT_TRUE(options.count("V=n")) << block;
    const std::string page = rendered("volmaris.1");
    for (const std::string& o : options) EXPECT_NE(page.find(o), std::string::npos) << o;
    for (const char* name : {"LENDO.DAT", "LENDO.K01", "TAPE.HLP", "MIRVANE.DMP", "NO_COLOR", "TERM", "COLORTERM",
                             "PATH", "EXIT STATUS", "EXAMPLES", "KEYS", "lendo(1)"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
    EXPECT_NE(help.find("lendo"), std::string::npos) << "volmaris --help names lendo";
}

TEST(ManualPages, LendoPageNamesEveryCommandAndOptionOfItsHelp) {
    std::string help = help_of("lendo --help");
    const char* commands[] = {"check", "rebuild", "export", "import", "find", "report"};
    for (const char* c : commands) help += help_of(std::string("lendo ") + c + " --help");
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 8u) << help;
    const std::string page = rendered("lendo.1");
    for (const std::string& o : options) EXPECT_NE(page.find(o), std::string::npos) << o;
    for (const char* c : commands) EXPECT_NE(page.find(std::string("lendo ") + c), std::string::npos) << c;
    for (const char* name : {"LENDO.DAT", "LENDO.K01", "EXIT STATUS", "EXAMPLES", "volmaris(1)"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
}

// Both programs answer --help (and -h) and --version on standard output
// with exit status 0, without a terminal; VOLMARIS without a terminal at all
// says so on standard error with exit status 255.
TEST(Programs, HelpVersionAndNoTerminal) {
    struct Case {
        const char* args;  // after the program's path; what runs in a new session without a terminal
        int status;
        const char* out;  // a regular expression the whole of standard output matches
        const char* err;  // ... and standard error
    };
    const Case cases[] = {
        {"volmaris --help", 0, "Usage: volmaris \\[options\\]\n[^]*Terminal fallbacks[^]*", ""},
        {"volmaris -h", 0, "Usage: volmaris \\[options\\]\n[^]*", ""},
        {"volmaris --version", 0, "volmaris [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {"lendo --help", 0, "Usage: lendo COMMAND[^]*\n  check [^]*\n  report [^]*", ""},
        {"lendo -h", 0, "Usage: lendo COMMAND[^]*", ""},
        {"lendo --version", 0, "lendo [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {"volmaris", 255, "", "volmaris: no terminal[^]*\n"},
        {"volmaris /B V=5", 255, "", "volmaris: no terminal[^]*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string base = "/tmp/vm-programs-" + std::to_string(::getpid());
        int status = 0;
        const std::string out =
            run("cd /tmp && setsid -w " + kPrograms + c.args + " </dev/null 2>" + base + ".err", status);
        std::string err;
        if (FILE* f = std::fopen((base + ".err").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
            std::fclose(f);
        }
        std::remove((base + ".err").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
        EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << err;
    }
}

}  // namespace
