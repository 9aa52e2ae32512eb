// lendo find: the loans whose borrower, tape or comment holds a text, in the
// order of the loan table.
#include <algorithm>
#include <vector>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
#include "loan_walk.h"
#include "platform/cp437.h"
#include "errors.h"
#include "text_match.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;

constexpr size_t kMinRecordWidth = 6;  // "Record"

std::string padded(const char* field, size_t width) {
    return vm::platform::cp437_to_utf8(std::string_view(field, width));
}

std::string padded_title(const std::string& title, size_t width) {
    return title + std::string(width > title.size() ? width - title.size() : 0, ' ');
}

void trim_right(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// One line of the aligned table: the record number right-aligned, then
// borrower, tape and comment in their full widths.
std::string table_line(const std::string& record, size_t record_width, const std::string& borrower,
                       const std::string& tape, const std::string& comment) {
    std::string line(record_width > record.size() ? record_width - record.size() : 0, ' ');
    line += record + " " + borrower + " " + tape + " " + comment;
    trim_right(line);
    return line + "\n";
}

}  // namespace

int find_command(const std::string& text, const std::string& dir, const FindOptions& options, std::ostream& out,
                 std::ostream& err) {
    std::vector<char32_t> folded;
    std::string problem;
    if (!search_text(text, folded, problem)) {
        err << "lendo: " << problem << "\n";
        return kExitUnusable;
    }
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;

    // First the matches, so that damage found on the way leaves no half list.
    std::vector<uint32_t> found;
    WalkCounts counts;
    walk_table_order(
        [&](uint32_t n) {
            const LoanRecord& r = vm::data::RECORD();
            if (field_holds(r.borrow, sizeof r.borrow, folded) || field_holds(r.tape, sizeof r.tape, folded) ||
                field_holds(r.comment, sizeof r.comment, folded)) {
                found.push_back(n);
            }
        },
        counts);
    if (!walk_sound(counts)) {
        err << "lendo: the key of the loan files in " << place(dir) << " does not list every loan; "
            << check_advice(dir) << "\n";
        return kExitUnusable;
    }
    if (found.empty()) return kExitProblem;

    size_t record_width = kMinRecordWidth;
    for (uint32_t n : found) record_width = std::max(record_width, std::to_string(n).size());
    if (options.table) {
        out << table_line("Record", record_width, padded_title("Borrower", sizeof(LoanRecord::borrow)),
                          padded_title("Tape", sizeof(LoanRecord::tape)), "Comment");
    } else {
        out << loans_header(options.format, options.lf);
    }
    for (uint32_t n : found) {
        vm::data::GET(vm::data::TAP(), n);
        const LoanRecord& r = vm::data::RECORD();
        if (options.table) {
            out << table_line(std::to_string(n), record_width, padded(r.borrow, sizeof r.borrow),
                              padded(r.tape, sizeof r.tape), padded(r.comment, sizeof r.comment));
        } else {
            out << loan_line(loan_text(n, r), options.format, options.lf);
        }
    }
    out.flush();
    return kExitSound;
}

}  // namespace lendo
