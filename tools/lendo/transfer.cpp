// lendo export: every live loan to standard output as it is read, one at a
// time, in key or record order, after a first reading that finds the files
// whole (nothing is held in memory but a bit per slot).
#include "commands.h"
#include "data/record_ops.h"
#include "folder.h"
#include "loan_walk.h"
#include "errors.h"

namespace lendo {

int export_command(const std::string& dir, const ExportOptions& options, std::ostream& out, std::ostream& err) {
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;
    // First every loan is read in the table's order, nothing written: a key
    // that does not list every loan, or lists them out of order, is damage,
    // and an export of damaged files is refused as find and report refuse
    // them, so that a backup made with it is never taken for a whole one.
    WalkCounts counts;
    walk_table_order([](uint32_t) {}, counts);
    if (!walk_sound(counts)) {
        err << "lendo: the key of the loan files in " << dir
            << " does not list every loan in the table's order; nothing was written; " << check_advice(dir) << "\n";
        return kExitUnusable;
    }
    out << loans_header(options.format, options.lf);
    const LoanVisit write = [&](uint32_t n) {
        out << loan_line(loan_text(n, vm::data::RECORD()), options.format, options.lf);
    };
    if (options.order == Order::kKey) {
        WalkCounts again;
        walk_table_order(write, again);
    } else {
        walk_record_order(write);
    }
    out.flush();
    if (!out) {
        err << "lendo: the loans cannot be written to the output\n";
        return kExitUnusable;
    }
    return kExitSound;
}

}  // namespace lendo
