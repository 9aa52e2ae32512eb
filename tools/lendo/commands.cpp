/*
 * Turns lendo's command line into the work of one command and an exit status. run_lendo calls
 * run_arguments, which finds the command in kCommands, lets parse sort the arguments into a Parsed
 * by that command's option lists, and calls its handler. The handler checks the option values,
 * fills the command's own options and calls the function that does the work. Meanwhile a
 * ProgressShown may stand between the streams and their buffers, so that the progress line is
 * erased before other text appears. A HaltedRun thrown during the work is caught in run_arguments
 * and becomes a message with kExitUnusable.
 */
#include "commands.h"

#include <ctime>
#include <memory>
#include <streambuf>
#include <string_view>

#include "data/record_ops.h"
#include "folder.h"
#include "import_csv.h"
#include "import_rows.h"
#include "platform/failure.h"
#include "progress.h"
#include "errors.h"

#ifndef VM_VERSION
// Used only when the build defines no VM_VERSION; --version then prints "lendo unknown".
#define VM_VERSION "unknown"
#endif

namespace lendo {

// Goes to out when help is asked for, and to err when the command is missing or unknown. The
// option lists here are written by hand a second time in the help texts of kCommands, so a changed
// option has to be changed in both, and in the lists that parse reads.
const char* const kUsage =
    "Usage: lendo COMMAND [options] [DIR]\n"
    "Checks, repairs, exports, imports, finds and prints the loans of VOLMARIS, kept in\n"
    "LENDO.DAT and LENDO.K01 in DIR (default: the current folder).\n"
    "\n"
    "Commands:\n"
    "  check [--quiet] [DIR]   check both files and report every problem\n"
    "  rebuild [--clear-lock] [--quiet] [DIR]\n"
    "                          write a new key file from the data file (and repair a\n"
    "                          data file header that disagrees with its slots)\n"
    "  export [--format csv|json] [--order key|record] [--lf] [--quiet] [DIR]\n"
    "                          every loan to standard output (default: csv, key order)\n"
    "  import [--format csv|json] [--separator C] [--ignore-column NAME]...\n"
    "         [--allow-duplicates] [--quiet] FILE [DIR]\n"
    "                          add the loans of a CSV or JSON lines file, all of them\n"
    "                          or none\n"
    "  find [--format table|csv|json] [--lf] [--quiet] TEXT [DIR]\n"
    "                          the loans whose borrower, tape or comment holds TEXT\n"
    "  report [--by borrower|tape] [--page-lines N] [--quiet] [DIR]\n"
    "                          every loan as plain text for a printer or a pager\n"
    "\n"
    "On a terminal, check, rebuild, import and export (to a file) show on standard\n"
    "error how far their work has come; --quiet shows nothing but the result.\n"
    "\n"
    "Exit status (lendo COMMAND --help says what each means for that command):\n"
    "  0  done: the files are sound, the loans written, a loan matched\n"
    "  1  the answer is no: a problem found, the input refused, no loan matched\n"
    "  2  the work cannot be done: the folder, the files or the input cannot be\n"
    "     used, the output cannot be written, or the command line is wrong\n"
    "\n"
    "  lendo COMMAND --help    more about one command\n"
    "  lendo --help            this text\n"
    "  lendo --version         the version of lendo\n";

namespace {

// Compares whole names, case included, so an abbreviated option does not match.
bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// A command's arguments: its options (given as --name VALUE or
// --name=VALUE) and what is left; "--" ends the options.
struct Parsed {
    // Pairs of name and value in the order given, with repeats kept; value, given and all each
    // read them in their own way.
    std::vector<std::pair<std::string, std::string>> values;
    // Flags keep their leading dashes, as do the names in values, so look-ups must spell them
    // "--quiet" and not "quiet".
    std::vector<std::string> flags, positional;
    bool help = false;
    // The last one given wins: "--format csv --format json" yields "json". The fallback is
    // returned only when the option is absent; "--format=" yields an empty string.
    std::string value(const std::string& name, const std::string& otherwise) const {
        std::string v = otherwise;
        for (const auto& [n, given] : values)
            if (n == name) v = given;
        return v;
    }
    bool flag(const std::string& name) const { return listed(flags, name); }
    // Tells an option given with an empty value from one not given at all, which value alone
    // cannot do when its fallback is empty too.
    bool given(const std::string& name) const {
        for (const auto& [n, v] : values)
            if (n == name) return true;
        return false;
    }
    // Every value of an option that may be given more than once.
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : values)
            if (n == name) out.push_back(v);
        return out;
    }
};

// A command's step from its parsed arguments to its work: the folder it
// works in (set in dir, for the message of a halt), its options checked and
// turned into the command's own; lendo's exit status.
using Handler = int (*)(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
// The handlers are declared ahead of kCommands because the table holds their addresses, while
// their bodies come after the parsing helpers.
int run_check(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
int run_rebuild(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
int run_export(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
int run_import(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
int run_find(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);
int run_report(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err);

// When a command shows its progress on a terminal (never with --quiet).
enum class ShowsProgress {
    kNever,
    kAlways,
    kUnlessOutIsTheTerminal,  // export: only when its loans go elsewhere
};

// One command: its name, the options it takes (with a value or as a flag),
// how many positional arguments, its help text, when it shows progress and
// its handler.
struct CommandInfo {
    const char* name;
    // Names in this list take the next argument as their value, or what follows '='. A name
    // belongs in this list or in flags, not in both, as parse looks here first.
    std::vector<std::string> with_value;
    std::vector<std::string> flags;
    // Both counts include DIR, so find with 1 and 2 takes TEXT and perhaps DIR. The minimum must
    // agree with the number the handler passes to folder_arg, and it is what lets a handler read
    // positional[0] without a test.
    size_t min_args, max_args;
    const char* help;
    ShowsProgress progress;
    Handler run;
};

// A new command needs a row here, with its values in the order of CommandInfo's fields, and an
// entry in kUsage. Each row lists --quiet, even where no progress is shown, so that scripts can
// pass it to any command.
const CommandInfo kCommands[] = {
    {"check",
     {},
     {"--quiet"},
     0,
     1,
     "Usage: lendo check [--quiet] [DIR]\n"
     "Walks LENDO.DAT and LENDO.K01 in DIR without writing and prints their counts and\n"
     "every problem found, with where it is.\n"
     "  --quiet        no progress on the terminal while the files are read\n"
     "Exit status:\n"
     "  0  the files are sound\n"
     "  1  a problem was found, or an import stopped while it switched its loans in\n"
     "  2  the files cannot be read, or the command line is wrong\n",
     ShowsProgress::kAlways,
     run_check},
    {"rebuild",
     {},
     {"--clear-lock", "--quiet"},
     0,
     1,
     "Usage: lendo rebuild [--clear-lock] [--quiet] [DIR]\n"
     "Writes a new key file from the live records of the data file, and repairs a data\n"
     "file header that disagrees with its slots. The originals are kept as LENDO.DAT.bak\n"
     "and LENDO.K01.bak; key entries whose loans the data file no longer holds are\n"
     "listed in LENDO.LOST.csv.\n"
     "  --clear-lock   clear the lock bit a station left in the data file's header\n"
     "  --quiet        no progress on the terminal while the files are rebuilt\n"
     "Exit status:\n"
     "  0  the files are sound\n"
     "  1  problems remain, or a station's lock that --clear-lock clears\n"
     "  2  the files cannot be used or written, or the command line is wrong\n",
     ShowsProgress::kAlways,
     run_rebuild},
    {"export",
     {"--format", "--order"},
     {"--lf", "--quiet"},
     0,
     1,
     "Usage: lendo export [--format csv|json] [--order key|record] [--lf] [--quiet] [DIR]\n"
     "Writes every loan to standard output with its record number, borrower, tape and\n"
     "comment, in UTF-8.\n"
     "  --format csv     CSV with a header row record,borrower,tape,comment (default)\n"
     "  --format json    one JSON object a line\n"
     "  --order key      as the loan table lists them, then the loans with a blank\n"
     "                   borrower (default)\n"
     "  --order record   by record number\n"
     "  --lf             CSV lines end in LF instead of CRLF\n"
     "  --quiet          no progress on the terminal while the loans are written to a\n"
     "                   file\n"
     "Exit status:\n"
     "  0  every loan was written\n"
     "  2  the files cannot be read, the output cannot be written, or the command\n"
     "     line is wrong\n",
     ShowsProgress::kUnlessOutIsTheTerminal,
     run_export},
    {"import",
     {"--format", "--separator", "--ignore-column"},
     {"--allow-duplicates", "--quiet"},
     1,
     2,
     "Usage: lendo import [--format csv|json] [--separator C] [--ignore-column NAME]...\n"
     "                    [--allow-duplicates] [--quiet] FILE [DIR]\n"
     "Adds the loans of FILE (- for standard input) to the loan files in DIR, creating\n"
     "them when they are missing. FILE is CSV, or JSON lines as export --format json\n"
     "writes them (taken when its first character is '{'). A CSV header row names the\n"
     "columns (record, borrower, tape, comment in any order; record and comment may be\n"
     "left out); without one the columns are the export's. Every row is checked first,\n"
     "and nothing is written when any row is bad; then all the loans go in at once, so\n"
     "an interrupted import leaves the old loans or all the new ones.\n"
     "  --format csv           read FILE as CSV\n"
     "  --format json          read FILE as JSON lines\n"
     "  --separator C          CSV fields separated by C (';', '|', tab, ...) instead\n"
     "                         of commas\n"
     "  --ignore-column NAME   leave out the column (or JSON key) NAME, which is no\n"
     "                         part of a loan; may be given more than once\n"
     "  --allow-duplicates     import a loan that is in the folder or earlier in the\n"
     "                         file already (same borrower, tape and comment)\n"
     "  --quiet                no progress on the terminal while the file is read and\n"
     "                         the loans are added\n"
     "Exit status:\n"
     "  0  the loans of FILE were imported\n"
     "  1  FILE was refused (a bad row, a loan that is there already): nothing was\n"
     "     imported\n"
     "  2  FILE or the files cannot be used or written, or the command line is wrong\n",
     ShowsProgress::kAlways,
     run_import},
    {"find",
     {"--format"},
     {"--lf", "--quiet"},
     1,
     2,
     "Usage: lendo find [--format table|csv|json] [--lf] [--quiet] TEXT [DIR]\n"
     "Lists the loans whose borrower, tape or comment holds TEXT, without regard to\n"
     "case, in the order of the loan table.\n"
     "  --format table   an aligned table of record, borrower, tape, comment (default)\n"
     "  --format csv     CSV as export writes it\n"
     "  --format json    JSON as export writes it\n"
     "  --lf             CSV lines end in LF instead of CRLF\n"
     "  --quiet          taken, as by every command; find shows no progress\n"
     "Exit status:\n"
     "  0  a loan matched\n"
     "  1  no loan matched\n"
     "  2  the files cannot be read, the output cannot be written, TEXT is empty or\n"
     "     holds what no loan can hold, or the command line is wrong\n",
     ShowsProgress::kNever,
     run_find},
    {"report",
     {"--by", "--page-lines"},
     {"--quiet"},
     0,
     1,
     "Usage: lendo report [--by borrower|tape] [--page-lines N] [--quiet] [DIR]\n"
     "Prints every loan as plain text in 80 columns: a heading with the folder and\n"
     "today's date, one line per loan, and the count of loans and borrowers.\n"
     "  --by borrower    in borrower order, as the loan table (default)\n"
     "  --by tape        in tape order\n"
     "  --page-lines N   pages of N lines (at least 6), each after the first starting\n"
     "                   with a form feed and the heading\n"
     "  --quiet          taken, as by every command; report shows no progress\n"
     "Exit status:\n"
     "  0  every loan was printed\n"
     "  2  the files cannot be read, the output cannot be written, or the command\n"
     "     line is wrong\n",
     ShowsProgress::kNever,
     run_report},
};

// The result points into the static table, so it stays valid and must not be freed. It is null for
// an unknown name.
const CommandInfo* command_named(const std::string& name) {
    for (const CommandInfo& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Sorts the arguments in one pass and writes its own message before returning false. Option names
// are checked here, but values such as a format name are left to the handler.
bool parse(const CommandInfo& c, const std::vector<std::string>& args, Parsed& p, std::ostream& err) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument are positional, not options; import relies on this to
        // take "-" as standard input. After "--" everything is positional, so a TEXT that begins
        // with a dash can be searched for.
        if (!options || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        // Help is only noted here and the loop goes on, so an unknown option later in the line is
        // still an error.
        if (a == "--help" || a == "-h") {
            p.help = true;
            continue;
        }
        const size_t eq = a.find('=');
        // Without an '=' eq is npos, and substr then returns the whole argument.
        const std::string name = a.substr(0, eq);
        if (listed(c.with_value, name)) {
            if (eq != std::string::npos) {
                // Only the first '=' divides name from value, so "--separator==" gives the value
                // "=".
                p.values.emplace_back(name, a.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like: in "--format --lf" the value
                // is "--lf". Moving i on keeps the loop from reading it again as an argument of
                // its own.
                p.values.emplace_back(name, args[++i]);
            } else {
                err << "lendo: " << name << " needs a value\n";
                return false;
            }
        } else if (listed(c.flags, a)) {
            // The whole argument was compared, not the part before '=', so "--lf=1" is refused as
            // an unknown option.
            p.flags.push_back(a);
        } else {
            err << "lendo: " << c.name << ": unknown option " << a << "\n";
            return false;
        }
    }
    // Help comes before the count, so "lendo import --help" works without a FILE.
    if (p.help) return true;
    if (p.positional.size() < c.min_args || p.positional.size() > c.max_args) {
        err << "lendo: wrong number of arguments\n" << c.help;
        return false;
    }
    return true;
}

// The date is in local time. If the time cannot be converted, buf keeps its empty string and the
// heading gets no date.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char buf[16] = "";
    if (::localtime_r(&now, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The folder a command works in: its last positional argument past the
// ones it must have.
std::string folder_arg(const Parsed& p, size_t before) {
    // With before = 1, the arguments "loans.csv" and "old" give "old", and "loans.csv" alone gives
    // ".", the current folder.
    return p.positional.size() > before ? p.positional[before] : ".";
}

int run_check(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    dir = folder_arg(p, 0);
    if (!folder_ok(dir, err)) return kExitUnusable;
    // check only reads: an interrupted switch is reported, never finished
    // or removed.
    if (report_pending_switch(dir, out)) return kExitDamaged;
    return check_command(dir, out, err);
}

int run_rebuild(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    dir = folder_arg(p, 0);
    if (!folder_ok(dir, err)) return kExitUnusable;
    // A status other than 0 ends the command before rebuild_command touches the files, and is
    // returned as lendo's own.
    if (int e = recover_folder(dir, err)) return e;
    return rebuild_command(dir, p.flag("--clear-lock"), out, err);
}

int run_export(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    ExportOptions o;
    dir = folder_arg(p, 0);
    const std::string format = p.value("--format", "csv"), order = p.value("--order", "key");
    // Both option values are checked before export_command is called, so a misspelt one is refused
    // before any loan is written.
    if (!parse_format(format, o.format)) {
        err << "lendo: unknown format '" << format << "' (csv or json)\n";
        return kExitUsage;
    }
    if (order == "key") {
        o.order = Order::kKey;
    } else if (order == "record") {
        o.order = Order::kRecord;
    } else {
        err << "lendo: unknown order '" << order << "' (key or record)\n";
        return kExitUsage;
    }
    o.lf = p.flag("--lf");
    return export_command(dir, o, out, err);
}

// import's options; false (with the message) when one is wrong.
bool import_options(const Parsed& p, ImportOptions& o, std::ostream& err) {
    o.allow_duplicates = p.flag("--allow-duplicates");
    // The empty fallback lets an absent option pass all three tests below and leave o.format at
    // kAuto. An empty value that was given, as in "--format=", is caught by the last test and
    // refused.
    const std::string format = p.value("--format", "");
    if (format == "csv") {
        o.format = ImportFormat::kCsv;
    } else if (format == "json") {
        o.format = ImportFormat::kJson;
    } else if (p.given("--format")) {
        err << "lendo: unknown format '" << format << "' (csv or json)\n";
        return false;
    }
    if (p.given("--separator")) {
        const std::string sep = p.value("--separator", ",");
        if (!parse_separator(sep, o.separator)) {
            err << "lendo: --separator takes one character (or tab), not a quote or a line end: '" << sep << "'\n";
            return false;
        }
        // Only an explicit json can be refused at this point. With kAuto the format depends on the
        // first character of the file, which has not been read yet.
        if (o.format == ImportFormat::kJson) {
            err << "lendo: --separator is for CSV input, not --format json\n";
            return false;
        }
        // Lets import_command tell a comma that was asked for from the default comma, as separator
        // holds ',' in both cases.
        o.separator_given = true;
    }
    for (const std::string& n : p.all("--ignore-column")) {
        // Names are stored in the form plain_name gives them, and one of which it leaves nothing
        // is refused, as it could name no column.
        const std::string plain = plain_name(n);
        if (plain.empty()) {
            err << "lendo: --ignore-column needs the name of a column\n";
            return false;
        }
        o.ignored.push_back(plain);
    }
    return true;
}

int run_import(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    ImportOptions o;
    // FILE is the first positional argument, so the folder is looked for after it.
    dir = folder_arg(p, 1);
    if (!import_options(p, o, err)) return kExitUsage;
    return import_command(p.positional[0], dir, o, out, err);
}

int run_find(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    FindOptions o;
    dir = folder_arg(p, 1);
    const std::string format = p.value("--format", "table");
    // "table" is tested first because parse_format is asked only about the export formats. For a
    // table o.format keeps its default, and o.table tells find_command to ignore it.
    o.table = format == "table";
    if (!o.table && !parse_format(format, o.format)) {
        err << "lendo: unknown format '" << format << "' (table, csv or json)\n";
        return kExitUsage;
    }
    o.lf = p.flag("--lf");
    return find_command(p.positional[0], dir, o, out, err);
}

int run_report(const Parsed& p, std::string& dir, std::ostream& out, std::ostream& err) {
    ReportOptions o;
    dir = folder_arg(p, 0);
    const std::string by = p.value("--by", "borrower");
    if (by != "borrower" && by != "tape") {
        err << "lendo: unknown order '" << by << "' (borrower or tape)\n";
        return kExitUsage;
    }
    o.by_tape = by == "tape";
    // The fallback "0" goes through the same checks as a given value and means no page breaks.
    const std::string lines = p.value("--page-lines", "0");
    // Only digits, and at most six of them, get past this test. That keeps std::stoul from
    // throwing and the result within unsigned: the largest value is 999999. A sign or a space is
    // refused too.
    if (lines.empty() || lines.size() > 6 || lines.find_first_not_of("0123456789") != std::string::npos) {
        err << "lendo: --page-lines takes a number of lines\n";
        return kExitUsage;
    }
    o.page_lines = static_cast<unsigned>(std::stoul(lines));
    o.today = today();
    return report_command(dir, o, out, err);
}

}  // namespace

namespace {

// A stream's bytes passed on to the buffer it had, the progress line erased
// first, so that nothing is written after it on its line.
class ClearingBuf : public std::streambuf {
public:
    // No put area is set, so nothing is held back here: single characters arrive in overflow and
    // blocks in xsputn. The buffer passed in is not owned and must outlive this object.
    explicit ClearingBuf(std::streambuf* to) : to_(to) {}

protected:
    int overflow(int c) override {
        progress().clear();
        // An eof argument carries no character to write, and not_eof turns it into a value that
        // means success. Any other character is passed on, and a failure of the real buffer is
        // returned to the stream.
        return c == traits_type::eof() ? traits_type::not_eof(c) : to_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        progress().clear();
        return to_->sputn(s, n);
    }
    // A flush adds no text, so the progress line can stay.
    int sync() override { return to_->pubsync(); }

private:
    std::streambuf* to_;
};

// The progress of a command on the terminal, for as long as it runs:
// standard error (and standard output, when it is the same terminal)
// erase the line before anything else is written to them.
class ProgressShown {
public:
    // Both ClearingBufs take the streams' present buffers before either stream is switched over,
    // so they pass on to the real ones and not to themselves.
    ProgressShown(const std::string& command, std::ostream& out, std::ostream& err, const Terminal& t)
        : out_(out), err_(err), err_buf_(err.rdbuf()), out_buf_(out.rdbuf()) {
        // The progress line is written straight to err's original buffer. Going through err_buf_
        // would call progress().clear() from within the drawing of the line.
        std::streambuf* to = err.rdbuf();
        progress().show_on(
            [to](std::string_view b) {
                to->sputn(b.data(), static_cast<std::streamsize>(b.size()));
                // The line has no line end that would push it out, so it is flushed each time to
                // be seen at once.
                to->pubsync();
            },
            command, t.columns);
        err_before_ = err.rdbuf(&err_buf_);
        // Output that goes to a file or a pipe does not share the line on the screen, so out keeps
        // its own buffer then and out_before_ stays null.
        if (t.out) out_before_ = out.rdbuf(&out_buf_);
    }
    ~ProgressShown() {
        // Progress is taken off the terminal first, then the streams get their buffers back. This
        // must happen before the members go, or the streams would point to destroyed buffers.
        progress().show_on(nullptr, "", 0);
        err_.rdbuf(err_before_);
        if (out_before_ != nullptr) out_.rdbuf(out_before_);
    }
    // The streams hold the addresses of this object's buffers, and a copy would restore them a
    // second time.
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

private:
    std::ostream& out_;
    std::ostream& err_;
    ClearingBuf err_buf_, out_buf_;
    std::streambuf* err_before_ = nullptr;
    std::streambuf* out_before_ = nullptr;
};

// Whether the command shows its progress: on a terminal, unless --quiet.
bool shows_progress(const CommandInfo& c, const Parsed& p, const Terminal& t) {
    // The line is drawn on standard error, so without a terminal there no command shows it,
    // whatever its row in kCommands says.
    if (!t.err || p.flag("--quiet")) return false;
    switch (c.progress) {
    case ShowsProgress::kNever:
        return false;
    case ShowsProgress::kAlways:
        return true;
    case ShowsProgress::kUnlessOutIsTheTerminal:
        // Loans listed on the same terminal would be mixed with the progress line.
        return !t.out;
    }
    return false;
}

int run_arguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const Terminal& terminal) {
    // A bare "lendo" is an error with the usage on err, while a request for help is answered on
    // out with kExitDone.
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return kExitDone;
    }
    if (cmd == "--version") {
        out << "lendo " << VM_VERSION << "\n";
        return kExitDone;
    }
    const CommandInfo* c = command_named(cmd);
    if (c == nullptr) {
        err << "lendo: unknown command '" << cmd << "'\n" << kUsage;
        return kExitUsage;
    }
    Parsed p;
    // The command's name is left out, so positional[0] is the first argument after it.
    if (!parse(*c, std::vector<std::string>(args.begin() + 1, args.end()), p, err)) return kExitUsage;
    if (p.help) {
        out << c->help;
        return kExitDone;
    }
    // Set up before the handler runs, as the catch below expects a halt in the data layer to
    // arrive as a HaltedRun.
    install_halt_handler();
    // Starts from zero, so that the number added to the message below comes from this run and not
    // from an earlier one in the same process.
    vm::platform::set_dos_error(0);
    // Declared outside the try so that it outlives the catch: the halt message still passes
    // through the ClearingBuf, which erases the progress line before it.
    std::unique_ptr<ProgressShown> shown;
    if (shows_progress(*c, p, terminal)) shown = std::make_unique<ProgressShown>(cmd, out, err, terminal);
    // Also outside the try, for the handler to fill and the catch to read. It stays "." if the
    // halt comes before the handler has set it.
    std::string dir = ".";
    try {
        return c->run(p, dir, out, err);
    } catch (const HaltedRun& h) {
        // Everything the command had open is closed on the way here.
        vm::data::reset_data_layer();
        // Sends out what the command had already printed, so that on a shared terminal it stands
        // before the error message.
        out.flush();
        err << "lendo: the loan files in " << (dir == "." ? "the current folder" : dir)
            << " cannot be read: " << error_message(h.code);
        if (!h.subject.empty()) err << ": " << h.subject;
        // The number is added only when one was recorded; zero means there is nothing more to
        // tell.
        if (vm::platform::dos_error() != 0) err << " (" << dos_error_message(vm::platform::dos_error()) << ")";
        err << "; " << check_advice(dir) << "\n";
        return kExitUnusable;
    }
}

}  // namespace

int run_lendo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Terminal& terminal) {
    // By the time this returns, any ProgressShown is gone and out has its own buffer again, so the
    // flush below goes directly to the real output.
    const int code = run_arguments(args, out, err, terminal);
    // What a command shows must reach its reader: output that could not be
    // written (a full disk, a closed pipe) is a failure, never a success.
    // A status of 2 already says that the command failed, with its message.
    out.flush();
    if (!out && code != kExitFailed) {
        err << "lendo: the output cannot be written; what was written of it is not whole\n";
        return kExitFailed;
    }
    return code;
}

}  // namespace lendo
