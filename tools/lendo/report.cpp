// lendo report: every loan as plain text for a printer or a pager, in 80
// columns: a heading with the folder and the date, a line per loan, the
// totals at the end; optionally pages of a fixed number of lines, each
// after the first starting with a form feed and the heading again. The
// loans are read in large blocks (loan_scan.h) where the first reading
// proves the files sound, else one at a time through the record
// operations, which tell the damage.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
#include "loan_scan.h"
#include "loan_walk.h"
#include "platform/cp437.h"
#include "errors.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;

constexpr size_t kPageWidth = 80;
constexpr const char* kGap = "  ";
constexpr size_t kHeadingLines = 4;  // title, blank, column names, rule
constexpr size_t kTotalsLines = 2;   // blank, totals
constexpr const char* kEllipsis = "...";
constexpr char kFormFeed = '\f';
constexpr size_t kOutputBytes = 256 * 1024;  // written to the output at a time
static_assert(kMinPageLines >= kHeadingLines + kTotalsLines, "a page holds the heading and the totals");

// Counts characters, not bytes: continuation bytes are skipped, so a two-byte e-acute is one
// column. Padding by size() would shift the right-hand end of the heading.
size_t columns(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The last n columns of a UTF-8 text.
std::string last_columns(const std::string& utf8, size_t n) {
    size_t cols = columns(utf8), at = 0;
    // Drops whole characters from the front, each lead byte with its continuation bytes, so the
    // cut never falls inside one. A text of n columns or fewer comes back whole.
    while (cols > n && at < utf8.size()) {
        ++at;
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
        --cols;
    }
    return utf8.substr(at);
}

// The width is counted in bytes, so titles must be ASCII. The test keeps the unsigned difference
// from wrapping when a title is wider than its column.
std::string fill(const std::string& title, size_t width) {
    return title + std::string(width > title.size() ? width - title.size() : 0, ' ');
}

std::string plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Resolves relative paths and symbolic links for the heading; if that fails, the folder is shown
// as it was given.
std::string absolute(const std::string& dir) {
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
}

// Writes lines, breaking pages.
class Pages {
public:
    Pages(std::ostream& out, const std::string& folder, const ReportOptions& o) : out_(out), folder_(folder), o_(o) {}
    ~Pages() { flush(); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    void line(std::string_view text) {
        if (page_ == 0 || (o_.page_lines != 0 && used_ >= o_.page_lines)) heading();
        emit(text);
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }
    // Lines that stay together on one page.
    void keep_together(size_t n) {
        if (page_ == 0 || (o_.page_lines != 0 && used_ + n > o_.page_lines)) heading();
    }

private:
    void heading() {
        if (page_ > 0) buf_ += kFormFeed;
        ++page_;
        used_ = 0;
        std::string right = o_.today;
        if (o_.page_lines != 0) right = "page " + std::to_string(page_) + kGap + right;
        std::string left = "Loans in " + folder_;
        const size_t room = kPageWidth - columns(right) - std::strlen(kGap);
        if (columns(left) > room)
            left = "Loans in " + std::string(kEllipsis) +
                   last_columns(folder_, room - std::strlen("Loans in ") - std::strlen(kEllipsis));
        emit(left + std::string(kPageWidth - columns(left) - columns(right), ' ') + right);
        emit("");
        emit(fill("Borrower", sizeof(LoanRecord::borrow)) + kGap + fill("Tape", sizeof(LoanRecord::tape)) + kGap +
             "Comment");
        emit(std::string(sizeof(LoanRecord::borrow), '-') + kGap + std::string(sizeof(LoanRecord::tape), '-') + kGap +
             std::string(sizeof(LoanRecord::comment), '-'));
    }
    void emit(std::string_view text) {
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        buf_.append(text);
        buf_ += '\n';
        ++used_;
        if (buf_.size() >= kOutputBytes) flush();
    }

    std::ostream& out_;
    std::string buf_;
    const std::string folder_;
    const ReportOptions& o_;
    unsigned page_ = 0;
    size_t used_ = 0;
};

// A loan's line: its fields in their full widths, apart by the gap.
const std::string& loan_line(const LoanRecord& r, std::string& line) {
    line.clear();
    for (const auto& [field, width] : {std::pair<const char*, size_t>{r.borrow, sizeof r.borrow},
                                       {r.tape, sizeof r.tape},
                                       {r.comment, sizeof r.comment}}) {
        if (field != r.borrow) line += kGap;
        for (size_t i = 0; i < width; ++i) line += vm::platform::cp437_utf8(static_cast<uint8_t>(field[i]));
    }
    return line;
}

// Counts the loans and the borrowers (a run of equal borrowers in the
// table's order is one) as they go past in the table's order.
class Totals {
public:
    explicit Totals(const vm::data::KeyDecl& key) : key_(key), last_(key.length(), ' '), value_(key.length()) {}
    void count(const LoanRecord& r) {
        vm::data::build_key_value(key_, reinterpret_cast<const uint8_t*>(&r), value_.data());
        if (!vm::data::key_value_blank(value_.data(), value_.size()) && value_ != last_) {
            ++borrowers;
            last_ = value_;
        }
        ++loans;
    }
    uint32_t loans = 0, borrowers = 0;

private:
    const vm::data::KeyDecl& key_;
    std::vector<uint8_t> last_, value_;
};

// A loan in tape order: the tape folded as the key folds, then its place in
// borrower order.
struct TapeEntry {
    char tape[sizeof(LoanRecord::tape)];
    uint32_t place;
    uint32_t record;
};

// In tape order: by the tape folded, then by the place in borrower order.
void sort_by_tape(std::vector<TapeEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const TapeEntry& a, const TapeEntry& b) {
        const int c = std::memcmp(a.tape, b.tape, sizeof a.tape);
        return c != 0 ? c < 0 : a.place < b.place;
    });
}

TapeEntry tape_entry(const LoanRecord& r, uint32_t place, uint32_t n) {
    TapeEntry e;
    std::memcpy(e.tape, r.tape, sizeof e.tape);
    vm::data::fold_case(reinterpret_cast<uint8_t*>(e.tape), sizeof e.tape);
    e.place = place;
    e.record = n;
    return e;
}

// The last lines: the count of loans and borrowers, kept on one page.
void print_totals(Pages& pages, const Totals& totals) {
    pages.keep_together(kTotalsLines);
    pages.line("");
    pages.line(plural(totals.loans, "loan", "loans") + ", " + plural(totals.borrowers, "borrower", "borrowers"));
    pages.flush();
}

int key_damaged(const std::string& dir, std::ostream& err) {
    err << "lendo: the key of the loan files in " << place(dir) << " does not list every loan; nothing was written; "
        << check_advice(dir) << "\n";
    return kExitUnusable;
}

// The report of files proved sound, read in large blocks.
void print_proved(LoanScan& scan, const std::string& dir, const ReportOptions& options, std::ostream& out) {
    std::string line;
    Totals totals(vm::data::loan_declaration().keys.at(0));
    Pages pages(out, absolute(dir), options);
    if (options.by_tape) {
        std::vector<TapeEntry> by_tape;
        by_tape.reserve(scan.live());
        scan.table_order([&](uint32_t n, const LoanRecord& r) {
            by_tape.push_back(tape_entry(r, totals.loans, n));
            totals.count(r);
        });
        sort_by_tape(by_tape);
        std::vector<uint32_t> records(by_tape.size());
        for (size_t i = 0; i < by_tape.size(); ++i) records[i] = by_tape[i].record;
        by_tape = std::vector<TapeEntry>();
        scan.visit_records(records, [&](uint32_t, const LoanRecord& r) { pages.line(loan_line(r, line)); });
    } else {
        scan.table_order([&](uint32_t, const LoanRecord& r) {
            totals.count(r);
            pages.line(loan_line(r, line));
        });
    }
    print_totals(pages, totals);
}

// The report of files not proved sound, walked through the record
// operations. First every loan is read and counted: damage found on the
// way leaves nothing written.
int print_walked(const std::string& dir, const ReportOptions& options, std::ostream& out, std::ostream& err) {
    Totals totals(vm::data::loan_declaration().keys.at(0));
    std::vector<TapeEntry> by_tape;
    WalkCounts counts;
    walk_table_order(
        [&](uint32_t n) {
            const LoanRecord& r = vm::data::RECORD();
            if (options.by_tape) by_tape.push_back(tape_entry(r, totals.loans, n));
            totals.count(r);
        },
        counts);
    if (!walk_sound(counts)) return key_damaged(dir, err);

    std::string line;
    Pages pages(out, absolute(dir), options);
    if (options.by_tape) {
        sort_by_tape(by_tape);
        for (const TapeEntry& e : by_tape) {
            vm::data::GET(vm::data::TAP(), e.record);
            pages.line(loan_line(vm::data::RECORD(), line));
        }
    } else {
        WalkCounts again;
        walk_table_order([&](uint32_t) { pages.line(loan_line(vm::data::RECORD(), line)); }, again);
    }
    print_totals(pages, totals);
    return kExitDone;
}

}  // namespace

int report_command(const std::string& dir, const ReportOptions& options, std::ostream& out, std::ostream& err) {
    if (options.page_lines != 0 && options.page_lines < kMinPageLines) {
        err << "lendo: a page must have at least " << kMinPageLines << " lines\n";
        return kExitUsage;
    }
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;
    LoanScan scan(vm::data::TAP());
    const LoanScan::Proof proof = scan.prove();
    if (proof == LoanScan::Proof::kDamaged) return key_damaged(dir, err);
    int code = kExitDone;
    if (proof == LoanScan::Proof::kSound) print_proved(scan, dir, options, out);
    else code = print_walked(dir, options, out, err);
    out.flush();
    return code;
}

}  // namespace lendo
