// lendo report: every loan as plain text for a printer or a pager, in 80
// columns: a heading with the folder and the date, a line per loan, the
// totals at the end; optionally pages of a fixed number of lines, each
// after the first starting with a form feed and the heading again.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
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
static_assert(kMinPageLines >= kHeadingLines + kTotalsLines, "a page holds the heading and the totals");

size_t columns(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The last n columns of a UTF-8 text.
std::string last_columns(const std::string& utf8, size_t n) {
    size_t cols = columns(utf8), at = 0;
    while (cols > n && at < utf8.size()) {
        ++at;
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
        --cols;
    }
    return utf8.substr(at);
}

std::string padded(const char* field, size_t width) {
    return vm::platform::cp437_to_utf8(std::string_view(field, width));
}

std::string fill(const std::string& title, size_t width) {
    return title + std::string(width > title.size() ? width - title.size() : 0, ' ');
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string absolute(const std::string& dir) {
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
}

// Writes lines, breaking pages.
class Pages {
public:
    Pages(std::ostream& out, const std::string& folder, const ReportOptions& o) : out_(out), folder_(folder), o_(o) {}

    void line(const std::string& text) {
        if (page_ == 0 || (o_.page_lines != 0 && used_ >= o_.page_lines)) heading();
        out_ << trimmed(text) << "\n";
        ++used_;
    }
    // Lines that stay together on one page.
    void keep_together(size_t n) {
        if (page_ == 0 || (o_.page_lines != 0 && used_ + n > o_.page_lines)) heading();
    }

private:
    void heading() {
        if (page_ > 0) out_ << kFormFeed;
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
    void emit(const std::string& text) {
        out_ << trimmed(text) << "\n";
        ++used_;
    }

    std::ostream& out_;
    const std::string folder_;
    const ReportOptions& o_;
    unsigned page_ = 0;
    size_t used_ = 0;
};

std::string loan_line(const LoanRecord& r) {
    return padded(r.borrow, sizeof r.borrow) + kGap + padded(r.tape, sizeof r.tape) + kGap +
           padded(r.comment, sizeof r.comment);
}

// A loan in tape order: the tape folded as the key folds, then its place in
// borrower order.
struct TapeEntry {
    char tape[sizeof(LoanRecord::tape)];
    uint32_t place;
    uint32_t record;
};

}  // namespace

int report_command(const std::string& dir, const ReportOptions& options, std::ostream& out, std::ostream& err) {
    if (options.page_lines != 0 && options.page_lines < kMinPageLines) {
        err << "lendo: a page must have at least " << kMinPageLines << " lines\n";
        return kExitUnusable;
    }
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;
    const vm::data::KeyDecl& key = vm::data::loan_declaration().keys.at(0);

    // First every loan is read and counted: damage found on the way leaves
    // nothing written.
    uint32_t loans = 0, borrowers = 0;
    std::vector<uint8_t> last(key.length(), ' '), value(key.length());
    std::vector<TapeEntry> by_tape;
    WalkCounts counts;
    walk_table_order(
        [&](uint32_t n) {
            const LoanRecord& r = vm::data::RECORD();
            vm::data::build_key_value(key, reinterpret_cast<const uint8_t*>(&r), value.data());
            if (!vm::data::key_value_blank(value.data(), value.size()) && value != last) {
                ++borrowers;
                last = value;
            }
            if (options.by_tape) {
                TapeEntry e;
                std::memcpy(e.tape, r.tape, sizeof e.tape);
                vm::data::fold_case(reinterpret_cast<uint8_t*>(e.tape), sizeof e.tape);
                e.place = loans;
                e.record = n;
                by_tape.push_back(e);
            }
            ++loans;
        },
        counts);
    if (!walk_sound(counts)) {
        err << "lendo: the key of the loan files in " << place(dir)
            << " does not list every loan; nothing was written; " << check_advice(dir) << "\n";
        return kExitUnusable;
    }

    Pages pages(out, absolute(dir), options);
    if (options.by_tape) {
        std::sort(by_tape.begin(), by_tape.end(), [](const TapeEntry& a, const TapeEntry& b) {
            const int c = std::memcmp(a.tape, b.tape, sizeof a.tape);
            return c != 0 ? c < 0 : a.place < b.place;
        });
        for (const TapeEntry& e : by_tape) {
            vm::data::GET(vm::data::TAP(), e.record);
            pages.line(loan_line(vm::data::RECORD()));
        }
    } else {
        WalkCounts again;
        walk_table_order([&](uint32_t) { pages.line(loan_line(vm::data::RECORD())); }, again);
    }
    pages.keep_together(kTotalsLines);
    pages.line("");
    pages.line(plural(loans, "loan", "loans") + ", " + plural(borrowers, "borrower", "borrowers"));
    out.flush();
    return kExitSound;
}

}  // namespace lendo
