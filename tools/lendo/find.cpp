// lendo find: the loans whose borrower, tape or comment holds a text, in the
// order of the loan table. The files are read in large blocks and the text
// looked for a block at a time (loan_scan.h, LoanFinder) where that reading
// proves them sound; else one loan at a time through the record operations,
// which tell the damage.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
#include "data/data_format.h"
#include "data/declaration.h"
#include "loan_scan.h"
#include "loan_walk.h"
#include "platform/cp437.h"
#include "errors.h"
#include "text_match.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;

constexpr size_t kMinRecordWidth = 6;  // "Record"
// Loans found whose records are kept from the first reading; beyond it
// they are read again in the table's order.
constexpr size_t kKeptLoans = 200000;

std::string padded(const char* field, size_t width) {
    // The whole field is converted, trailing blanks included, since those blanks keep the columns
    // of the table aligned.
    return vm::platform::cp437_to_utf8(std::string_view(field, width));
}

std::string padded_title(const std::string& title, size_t width) {
    // The sizes are unsigned, so the difference is taken only when it is positive; otherwise it
    // would wrap to a huge count.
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
    // The comment is last and still has its padding, which would only leave blanks at the end of
    // the line.
    trim_right(line);
    return line + "\n";
}

// Writes the loans found: the heading, then each loan in the table's order.
class FoundWriter {
public:
    FoundWriter(std::ostream& out, const FindOptions& o, const std::vector<uint32_t>& found) : out_(out), o_(o) {
        width_ = kMinRecordWidth;
        for (uint32_t n : found) width_ = std::max(width_, std::to_string(n).size());
        if (o_.table) {
            out_ << table_line("Record", width_, padded_title("Borrower", sizeof(LoanRecord::borrow)),
                               padded_title("Tape", sizeof(LoanRecord::tape)), "Comment");
        } else {
            out_ << loans_header(o_.format, o_.lf);
        }
    }
    void line(uint32_t n, const LoanRecord& r) {
        if (o_.table) {
            out_ << table_line(std::to_string(n), width_, padded(r.borrow, sizeof r.borrow),
                               padded(r.tape, sizeof r.tape), padded(r.comment, sizeof r.comment));
            return;
        }
        buf_.clear();
        append_loan_line(buf_, n, r, o_.format, o_.lf);
        out_ << buf_;
    }

private:
    std::ostream& out_;
    const FindOptions& o_;
    size_t width_;
    std::string buf_;
};

}  // namespace

int find_command(const std::string& text, const std::string& dir, const FindOptions& options, std::ostream& out,
                 std::ostream& err) {
    std::vector<char32_t> folded;
    std::string problem;
    if (!search_text(text, folded, problem)) {
        err << "lendo: " << problem << "\n";
        return kExitUsage;
    }
    if (!folder_ok(dir, err)) return kExitUnusable;
    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kRead, false, exists, err)) return e;

    // The first reading looks for the text in every slot as it passes.
    const LoanFinder finder(folded);
    std::vector<uint32_t> found, hits;
    std::vector<LoanRecord> kept;  // the records of `found`, while they fit
    bool all_kept = true;
    LoanScan scan(vm::data::TAP());
    const LoanScan::Proof proof =
        scan.prove(nullptr, [&](uint32_t first, uint32_t count, const uint8_t* slots, size_t length) {
            finder.find_in(slots, count, length, vm::data::kSlotHeaderSize, hits);
            for (uint32_t i : hits) {
                const uint8_t* slot = slots + static_cast<size_t>(i) * length;
                if (slot[0] & vm::data::kSlotDeleted) continue;
                found.push_back(first + i);
                if (!all_kept) continue;
                if (kept.size() == kKeptLoans) {
                    all_kept = false;
                    kept = std::vector<LoanRecord>();
                    continue;
                }
                kept.push_back(*reinterpret_cast<const LoanRecord*>(slot + vm::data::kSlotHeaderSize));
            }
        });
    if (proof == LoanScan::Proof::kSound) {
        if (found.empty()) return kExitNoMatch;
        FoundWriter writer(out, options, found);
        if (all_kept) {
            // Proved sound, the table's order is the key's: by key value and
            // record number, then the loans with a blank borrower by number.
            const vm::data::KeyDecl& key = vm::data::loan_declaration().keys.at(0);
            const size_t k = key.length();
            std::vector<uint8_t> values(found.size() * k);
            for (size_t i = 0; i < found.size(); ++i)
                vm::data::build_key_value(key, reinterpret_cast<const uint8_t*>(&kept[i]), values.data() + i * k);
            auto blank = [&](size_t i) { return vm::data::field_blank(kept[i].borrow, sizeof kept[i].borrow); };
            std::vector<size_t> order(found.size());
            std::iota(order.begin(), order.end(), size_t{0});
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                if (blank(a) != blank(b)) return blank(b);
                const int c = blank(a) ? 0 : std::memcmp(values.data() + a * k, values.data() + b * k, k);
                return c != 0 ? c < 0 : found[a] < found[b];
            });
            for (size_t i : order) writer.line(found[i], kept[i]);
        } else {
            std::vector<bool> marked(static_cast<size_t>(scan.slots()) + 1, false);
            for (uint32_t n : found) marked[n] = true;
            scan.table_order([&](uint32_t n, const LoanRecord& r) { writer.line(n, r); }, &marked);
        }
        out.flush();
        return kExitDone;
    }
    if (proof == LoanScan::Proof::kDamaged) {
        err << "lendo: the key of the loan files in " << place(dir) << " does not list every loan; "
            << check_advice(dir) << "\n";
        return kExitUnusable;
    }

    // First the matches, so that damage found on the way leaves no half list.
    found.clear();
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
    if (found.empty()) return kExitNoMatch;
    FoundWriter writer(out, options, found);
    for (uint32_t n : found) {
        vm::data::GET(vm::data::TAP(), n);
        writer.line(n, vm::data::RECORD());
    }
    out.flush();
    return kExitDone;
}

}  // namespace lendo
