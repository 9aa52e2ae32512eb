// The manual pages volmaris(1) and lendo(1): groff renders both without a
// warning, and every option, key and exit status each program's --help names
// is in its page, and every one its page names is in its --help; for each
// lendo command the page and its --help give the same exit statuses with
// the same meaning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The build must define VM_SOURCE_DIR and VM_BINARY_DIR as string literals. Both paths end in a
// slash, so a page or program name can be put straight after them.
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
    // pclose comes after reading to the end, so the command is not cut off while writing. Its
    // result is a wait status: 0 means exit code 0, but another value is not the exit code itself,
    // so callers compare with 0 only.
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
    // With line breaks turned into blanks too, a name of two words such as EXIT STATUS or lendo
    // check is found wherever the page breaks its lines.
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
        EXPECT_EQ(status, 0) << page << ": is groff installed? (scripts/ensure-deps.sh)";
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
    // Without a blank line after the block, to is npos; the length is then larger than what is
    // left, and substr stops at the end of the text.
    const std::string block = help.substr(from, to - from);
    std::set<std::string> options = {"--help", "--version"};
    // Exactly two blanks and then a word: lines indented further, such as a wrapped description,
    // do not match.
    const std::regex line("\n  ([^ ]+)");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), line); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    // Guards against passing on nothing: if the help's layout changed and the pattern matched no
    // line, only the two seeded options would be left.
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
    // Each command's own help is added, since an option may be listed only there.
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
        {"volmaris --help", 0, "Usage: volmaris \\[options\\]\n[^]*Fallbacks:[^]*", ""},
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

// ---------------------------------------------------------------------------
// Both ways: what --help names, the page names, and the reverse.

std::string source_of(const std::string& page) {
    std::ifstream in(kPages + page);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The part of text from the line starting with `from` up to the next line
// starting with one of `to` (or the end).
std::string section(const std::string& text, const std::string& from, const std::vector<std::string>& to) {
    const size_t a = text.find("\n" + from);
    if (a == std::string::npos) return "";
    size_t b = std::string::npos;
    for (const std::string& t : to) b = std::min(b, text.find("\n" + t, a + 1 + from.size()));
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The page's source as plain text: requests and font escapes removed, the
// roff forms of the minus and the backslash as the characters.
std::string plain_roff(const std::string& roff) {
    std::string s = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex(R"(\\e)"), "\\");
    s = std::regex_replace(s, std::regex(R"(\\\(..)"), "?");
    s = std::regex_replace(s, std::regex(R"(\n\.(?:B|I|BI|IB|BR|RB|IR|RI)(?= ))"), "\n");
    s = std::regex_replace(s, std::regex(R"(\n\.[A-Z][A-Z]?[^\n]*)"), "\n");
    return s;
}

// Every key named in a text: the named keys of the PC keyboard with their
// Shift, Ctrl and Alt forms, Ctrl with a letter or a backslash, and the
// keypad's.
std::set<std::string> keys_named(const std::string& text) {
    static const std::regex key(
        R"((?:\b(?:Shift|Ctrl|Alt)-)*\b(?:Esc|Enter|Tab|Backspace|Del|Ins|Home|End|PgUp|PgDn|Up|Down|Left|Right|Space|F(?:1[0-2]|[1-9]))\b)"
        R"(|\b(?:Shift|Ctrl|Alt)-(?:[A-Z]\b|\\))"
        R"(|\bkeypad (?:digits|Enter|[-+*]))");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// The exit statuses a text names: the numbers after "Exit status" or "exit".
std::set<std::string> statuses_in_help(const std::string& help) {
    std::set<std::string> out;
    static const std::regex block(R"((?:Exit status|exit)(?::)?((?:[^.\n]|\n(?!\n))*))");
    static const std::regex number(R"(\b(\d{1,3})\b)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), block); it != std::sregex_iterator(); ++it) {
        const std::string b = (*it)[1];
        for (auto n = std::sregex_iterator(b.begin(), b.end(), number); n != std::sregex_iterator(); ++n)
            out.insert((*n)[1]);
    }
    return out;
}

// The exit statuses of the page: the tags of its EXIT STATUS section.
std::set<std::string> statuses_of_page(const std::string& roff) {
    const std::string sec = section(roff, ".SH EXIT STATUS", {".SH"});
    std::set<std::string> out;
    static const std::regex tag(R"(\n\.TP\n\.B (\d+)\n)");
    for (auto it = std::sregex_iterator(sec.begin(), sec.end(), tag); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// The whole section of the page's source from a heading to the next one of
// the same level.
std::string source_of_section(const std::string& roff, const std::string& heading) {
    return section(roff, heading, {".SH"});
}

// One group of --help's Keys block: the line "  Label: ..." and the lines
// indented further after it.
std::string help_group(const std::string& keys, const std::string& label) {
    const size_t a = keys.find("\n  " + label + ":");
    if (a == std::string::npos) return "";
    size_t b = a + 1;
    for (;;) {
        b = keys.find('\n', b);
        if (b == std::string::npos || keys.compare(b + 1, 3, "   ") != 0) break;
        ++b;
    }
    return keys.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : ", ") + x;
    return out;
}

TEST(ManualPages, VolmarisHelpAndPageNameTheSameOptionsKeysAndExitStatuses) {
    const std::string help = help_of("volmaris --help");
    const std::string roff = source_of("volmaris.1");
    // Options: each option line of --help, and each tag of the page's
    // OPTIONS section.
    const size_t from = help.find("Options");
    const std::string help_options = help.substr(from, help.find("\n\n", from) - from);
    std::set<std::string> in_help = {"--help", "--version"}, in_page;
    const std::regex option_line("\n  ([^ ]+)");
    for (auto it = std::sregex_iterator(help_options.begin(), help_options.end(), option_line);
         it != std::sregex_iterator(); ++it)
        in_help.insert((*it)[1]);
    const std::string page_options = plain_roff(section(roff, ".SH OPTIONS", {".SH"}));
    const std::string roff_options = section(roff, ".SH OPTIONS", {".SH"});
    const std::regex tag(R"(\n\.TP\n\.B[I]? ([^\n]+))");
    for (auto it = std::sregex_iterator(roff_options.begin(), roff_options.end(), tag); it != std::sregex_iterator();
         ++it) {
        std::string t = std::regex_replace(std::string((*it)[1]), std::regex(R"(\\-)"), "-");
        t = std::regex_replace(t, std::regex(" "), "");
        in_page.insert(t);
    }
    EXPECT_EQ(joined(in_help), joined(in_page)) << "the options of --help and of the page's OPTIONS";
    EXPECT_GE(in_page.size(), 11u);

    // Keys, screen by screen: each group of the Keys block of --help and the
    // subsection of the page's KEYS for the same screen.
    const size_t keys_from = help.find("Keys:");
    ASSERT_NE(keys_from, std::string::npos);
    const std::string help_keys = help.substr(keys_from, help.find("\n\n", keys_from) - keys_from);
    const std::string page_keys = source_of_section(roff, ".SH KEYS");
    const std::pair<const char*, const char*> screens[] = {
        {"Every screen", "Every screen"},
        {"Menu", "Main menu"},
        {"Table", "Loan table"},
        {"Form", "Loan form"},
        {"Delete", "Delete confirmation"},
        {"Help", "Help window"},
        {"Prompts", "Prompts"},
        {"Fallbacks", "Terminal fallbacks"},
    };
    std::set<std::string> all_keys;
    for (const auto& [in_help_text, in_page_text] : screens) {
        SCOPED_TRACE(in_page_text);
        const std::string h = help_group(help_keys, in_help_text);
        const std::string p = plain_roff(section(page_keys, std::string(".SS ") + in_page_text, {".SS", ".SH"}));
        ASSERT_FALSE(h.empty());
        ASSERT_FALSE(p.empty());
        const std::set<std::string> kh = keys_named(h), kp = keys_named(p);
        EXPECT_EQ(joined(kh), joined(kp)) << "the keys of --help's " << in_help_text << " and of the page";
        all_keys.insert(kp.begin(), kp.end());
    }
    EXPECT_EQ(joined(keys_named(help_keys)), joined(all_keys)) << "a key of --help outside the screens";
    EXPECT_EQ(joined(keys_named(plain_roff(page_keys))), joined(all_keys)) << "a key of the page outside the screens";
    for (const char* k : {"Ctrl-L", "Tab", "Shift-Tab", "Ctrl-Esc", "Ctrl-Q", "Ctrl-\\", "Ctrl-Z", "F1", "Ctrl-Enter"})
        EXPECT_TRUE(all_keys.count(k)) << k;
    for (const char* letters : {"V, Q", "R, A"}) {
        EXPECT_NE(help_keys.find(letters), std::string::npos) << letters;
        EXPECT_NE(plain_roff(page_keys).find(letters), std::string::npos) << letters;
    }

    // Exit statuses.
    const std::set<std::string> st_help = statuses_in_help(help), st_page = statuses_of_page(roff);
    EXPECT_EQ(joined(st_help), joined(st_page)) << "the exit statuses of --help and of the page";
    EXPECT_EQ(joined(st_page), "0, 255");
    (void)page_options;
}

TEST(ManualPages, LendoHelpAndPageNameTheSameOptionsAndExitStatuses) {
    // Each help apart, a blank line between them, as each is its own output.
    std::string help = help_of("lendo --help");
    for (const char* c : {"check", "rebuild", "export", "import", "find", "report"})
        help.append("\n").append(help_of(std::string("lendo ") + c + " --help"));
    const std::string roff = source_of("lendo.1");
    const std::string page = plain_roff(roff);
    std::set<std::string> in_help, in_page;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        in_help.insert(it->str());
    for (auto it = std::sregex_iterator(page.begin(), page.end(), option); it != std::sregex_iterator(); ++it)
        in_page.insert(it->str());
    EXPECT_EQ(joined(in_help), joined(in_page)) << "the options of lendo's --help and of its page";
    const std::set<std::string> st_help = statuses_in_help(help), st_page = statuses_of_page(roff);
    EXPECT_EQ(joined(st_help), joined(st_page)) << "the exit statuses of lendo's --help and of its page";
    EXPECT_EQ(joined(st_page), "0, 1, 2");
}

// A meaning as compared: blanks made one, lower case, no full stop at the
// end.
std::string meaning(const std::string& text) {
    std::string t = std::regex_replace(text, std::regex("[ \t\n]+"), " ");
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!t.empty() && (t.back() == ' ' || t.back() == '.')) t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    return t;
}

// The exit statuses of an "Exit status" block of --help and what each
// means: the lines "  N  text" and the lines indented further after each.
std::map<std::string, std::string> statuses_of_help_block(const std::string& help) {
    std::map<std::string, std::string> out;
    const size_t from = help.find("Exit status");
    if (from == std::string::npos) return out;
    std::istringstream lines(help.substr(help.find('\n', from) + 1));
    static const std::regex entry(R"(  (\d+)  (.*))"), more(R"(     (.*))");
    std::string line, number;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, entry)) {
            number = m[1];
            out[number] = m[2];
        } else if (!number.empty() && std::regex_match(line, m, more)) {
            out[number].append(" ").append(m[1].str());
        } else {
            break;
        }
    }
    for (auto& [n, text] : out) text = meaning(text);
    return out;
}

// The same of a part of the page's EXIT STATUS: each tag ".TP / .B N" and
// the text after it, up to the next paragraph or heading.
std::map<std::string, std::string> statuses_of_page_part(const std::string& roff) {
    std::map<std::string, std::string> out;
    static const std::regex tag(R"(\.B (\d+))"), ends(R"(\.(?:TP|PP|SS|SH|RS|RE)\b.*)");
    std::istringstream lines(roff);
    std::string line, number, text;
    bool after_tp = false;
    std::smatch m;
    auto keep = [&] {
        if (!number.empty()) out[number] = meaning(plain_roff(text));
        number.clear();
    };
    while (std::getline(lines, line)) {
        if (after_tp && std::regex_match(line, m, tag)) {
            number = m[1];
            text = "\n";
        } else if (std::regex_match(line, ends)) {
            keep();
        } else if (!number.empty()) {
            text.append(line).append("\n");
        }
        after_tp = line == ".TP";
    }
    keep();
    return out;
}

std::string listed(const std::map<std::string, std::string>& statuses) {
    std::string out;
    for (const auto& [n, text] : statuses) out += n + ": " + text + "\n";
    return out;
}

TEST(ManualPages, LendoHelpAndPageGiveEachCommandsExitStatusesWithTheSameMeaning) {
    const std::string roff = source_of("lendo.1");
    const std::string statuses = section(roff, ".SH EXIT STATUS", {".SH"});
    ASSERT_FALSE(statuses.empty());
    // lendo --help: the three statuses every command may end with, as the
    // section has them before its first command.
    const std::map<std::string, std::string> all = statuses_of_help_block(help_of("lendo --help"));
    EXPECT_EQ(listed(all), listed(statuses_of_page_part(statuses.substr(0, statuses.find("\n.SS")))));
    EXPECT_EQ(all.size(), 3u) << listed(all);
    struct Case {
        const char* command;
        const char* numbers;  // the statuses the command can end with
    };
    const Case cases[] = {
        {"check", "0 1 2"},  {"rebuild", "0 1 2"}, {"export", "0 2"},
        {"import", "0 1 2"}, {"find", "0 1 2"},    {"report", "0 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::map<std::string, std::string> in_help =
            statuses_of_help_block(help_of(std::string("lendo ") + c.command + " --help"));
        const std::string part = section(statuses, std::string(".SS lendo ") + c.command, {".SS", ".SH"});
        ASSERT_FALSE(part.empty()) << "no .SS lendo " << c.command << " in EXIT STATUS";
        const std::map<std::string, std::string> in_page = statuses_of_page_part(part);
        EXPECT_EQ(listed(in_help), listed(in_page)) << "the exit statuses of --help and of the page";
        std::string numbers;
        for (const auto& [n, text] : in_page) {
            numbers += (numbers.empty() ? "" : " ") + n;
            EXPECT_FALSE(text.empty()) << n;
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

}  // namespace
