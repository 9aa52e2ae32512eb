#include "commands.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "runtime_guard.h"
#include "transfer.h"

namespace lendo {

const char* const kUsage =
    "Usage: lendo COMMAND [options] [DIR]\n"
    "Checks, repairs, exports and imports the loan files LENDO.DAT and LENDO.K01 of\n"
    "VOLMARIS in DIR (default: the current folder).\n"
    "\n"
    "Commands:\n"
    "  check [DIR]                 check both files; exit 0 sound, 1 problems, 2 unreadable\n"
    "  rebuild [--clear-lock] [DIR]\n"
    "                              write a new key file from the data file (and repair a data\n"
    "                              file header that disagrees with its slots, keeping\n"
    "                              LENDO.DAT.bak); --clear-lock clears a station's lock bit\n"
    "  export [--format csv|json] [--order key|record] [DIR]\n"
    "                              every live loan to standard output (default csv, key)\n"
    "  import FILE [DIR]           add the loans of a CSV file (the export's columns); nothing\n"
    "                              is written when any row is bad\n"
    "  --help                      this text\n";

namespace {

bool is_folder(const std::string& dir) {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks the folder argument: it must exist.
bool folder_ok(const std::string& dir, std::ostream& err) {
    if (is_folder(dir)) return true;
    err << "lendo: no such folder: " << dir << "\n";
    return false;
}

}  // namespace

int export_command(const std::string& dir, const std::string& format, const std::string& order,
                   std::ostream& out, std::ostream& err) {
    if (!folder_ok(dir, err)) return kExitUnusable;
    Format f;
    if (format == "csv") {
        f = Format::kCsv;
    } else if (format == "json") {
        f = Format::kJson;
    } else {
        err << "lendo: unknown format '" << format << "' (csv or json)\n";
        return kExitUnusable;
    }
    Order o;
    if (order == "key") {
        o = Order::kKey;
    } else if (order == "record") {
        o = Order::kRecord;
    } else {
        err << "lendo: unknown order '" << order << "' (key or record)\n";
        return kExitUnusable;
    }
    std::vector<ExportedLoan> loans;
    std::string error;
    if (!read_loans(dir, o, loans, error)) {
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    }
    out << format_loans(loans, f);
    return kExitSound;
}

int import_command(const std::string& file, const std::string& dir, std::ostream& out, std::ostream& err) {
    if (!folder_ok(dir, err)) return kExitUnusable;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << "lendo: cannot read " << file << "\n";
        return kExitUnusable;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::vector<ImportLoan> loans;
    const std::vector<ImportProblem> problems = parse_import(buf.str(), loans);
    if (!problems.empty()) {
        for (const ImportProblem& p : problems) err << file << ":" << p.line << ": " << p.text << "\n";
        err << "lendo: nothing was imported\n";
        return kExitProblem;
    }
    std::string error;
    if (!add_loans(dir, loans, error)) {
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    }
    out << "imported " << loans.size() << " loan" << (loans.size() == 1 ? "" : "s") << "\n";
    return kExitSound;
}

int run_lendo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUnusable;
    }
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return kExitSound;
    }
    install_halt_handler();
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "check" || cmd == "rebuild") {
        bool clear_lock = false;
        if (cmd == "rebuild") {
            for (auto it = rest.begin(); it != rest.end();) {
                if (*it != "--clear-lock") {
                    ++it;
                    continue;
                }
                clear_lock = true;
                it = rest.erase(it);
            }
        }
        if (rest.size() > 1) {
            err << "lendo: " << cmd << " takes at most one folder\n";
            return kExitUnusable;
        }
        const std::string dir = rest.empty() ? "." : rest[0];
        if (!folder_ok(dir, err)) return kExitUnusable;
        return cmd == "check" ? check_command(dir, out, err) : rebuild_command(dir, clear_lock, out, err);
    }
    if (cmd == "export") {
        std::string format = "csv", order = "key", dir = ".";
        bool have_dir = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            const std::string& a = rest[i];
            if ((a == "--format" || a == "--order") && i + 1 < rest.size()) {
                (a == "--format" ? format : order) = rest[++i];
            } else if (a.rfind("--format=", 0) == 0) {
                format = a.substr(9);
            } else if (a.rfind("--order=", 0) == 0) {
                order = a.substr(8);
            } else if (!a.empty() && a[0] == '-') {
                err << "lendo: unknown option " << a << "\n";
                return kExitUnusable;
            } else if (!have_dir) {
                dir = a;
                have_dir = true;
            } else {
                err << "lendo: export takes at most one folder\n";
                return kExitUnusable;
            }
        }
        return export_command(dir, format, order, out, err);
    }
    if (cmd == "import") {
        if (rest.empty() || rest.size() > 2) {
            err << "lendo: usage: lendo import FILE [DIR]\n";
            return kExitUnusable;
        }
        return import_command(rest[0], rest.size() > 1 ? rest[1] : ".", out, err);
    }
    err << "lendo: unknown command '" << cmd << "'\n" << kUsage;
    return kExitUnusable;
}

}  // namespace lendo
