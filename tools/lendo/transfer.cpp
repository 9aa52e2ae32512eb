// lendo export: every live loan to standard output as it is read, in key or
// record order, after a first reading that finds the files whole. The loans
// are read in large blocks (loan_scan.h) when that reading proves the files
// sound, else one at a time through the record operations, which tell the
// damage; either way nothing is held in memory but a few bytes a slot and a
// batch of loans.
#include <string>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
#include "loan_scan.h"
#include "loan_walk.h"
#include "progress.h"
#include "errors.h"

namespace lendo {

namespace {

constexpr size_t kOutputBytes = 256 * 1024;  // written to the output at a time

// The lines of the loans, written out a block at a time.
class LineWriter {
public:
    LineWriter(std::ostream& out, const ExportOptions& o) : out_(out), o_(o) { buf_.reserve(2 * kOutputBytes); }
    ~LineWriter() { flush(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    void line(uint32_t n, const vm::data::LoanRecord& r) {
        append_loan_line(buf_, n, r, o_.format, o_.lf);
        if (buf_.size() >= kOutputBytes) flush();
        if (++lines_ % Progress::kLoansPerStep == 0) progress().done(lines_);
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

private:
    std::ostream& out_;
    const ExportOptions& o_;
    std::string buf_;
    uint64_t lines_ = 0;
};

// The end of an export: the progress line gone, every loan out of the
// buffers, and a failure to write them the command's failure.
int loans_written(std::ostream& out, std::ostream& err) {
    progress().clear();
    out.flush();
    if (!out) {
        err << "lendo: the loans cannot be written to the output\n";
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace

int export_command(const std::string& dir, const ExportOptions& options, std::ostream& out, std::ostream& err) {
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;
    progress().phase("reading the loan files", Progress::Unit::kNone, 0);
    LoanScan scan(vm::data::TAP());
    const LoanScan::Proof proof = scan.prove();
    if (proof == LoanScan::Proof::kSound) {
        progress().phase("exporting loans", Progress::Unit::kLoans, scan.live());
        out << loans_header(options.format, options.lf);
        {
            LineWriter lines(out, options);
            const LoanScan::Visit write = [&](uint32_t n, const vm::data::LoanRecord& r) { lines.line(n, r); };
            if (options.order == Order::kKey) scan.table_order(write);
            else scan.record_order(write);
        }
        return loans_written(out, err);
    }
    // First every loan is read in the table's order, nothing written: a key
    // that does not list every loan, or lists them out of order, is damage,
    // and an export of damaged files is refused as find and report refuse
    // them, so that a backup made with it is never taken for a whole one.
    WalkCounts counts;
    if (proof != LoanScan::Proof::kDamaged) walk_table_order([](uint32_t) {}, counts);
    if (proof == LoanScan::Proof::kDamaged || !walk_sound(counts)) {
        err << "lendo: the key of the loan files in " << dir
            << " does not list every loan in the table's order; nothing was written; " << check_advice(dir) << "\n";
        return kExitUnusable;
    }
    progress().phase("exporting loans", Progress::Unit::kLoans, vm::data::COUNT(vm::data::TAP()));
    out << loans_header(options.format, options.lf);
    {
        LineWriter lines(out, options);
        const LoanVisit write = [&](uint32_t n) { lines.line(n, vm::data::RECORD()); };
        if (options.order == Order::kKey) {
            WalkCounts again;
            walk_table_order(write, again);
        } else {
            walk_record_order(write);
        }
    }
    return loans_written(out, err);
}

}  // namespace lendo
