// lendo export: every live loan to standard output as it is read, one at a
// time, in key or record order.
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
    out << loans_header(options.format, options.lf);
    const LoanVisit write = [&](uint32_t n) {
        out << loan_line(loan_text(n, vm::data::RECORD()), options.format, options.lf);
    };
    if (options.order == Order::kKey) {
        WalkCounts counts;
        walk_table_order(write, counts);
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
