/*
 * Turns what a journal scan found into a report, touching no file itself. One pass over the
 * records sorts each range into a file header, a data slot or a key-file node, or reports a
 * problem when its offset and length match nothing an edit writes. The collected numbers become
 * one summary note, but only when the caller says the records were laid over the loan files. Why
 * the scan stopped is added last: a problem for a malformed record, a plain note for a torn one.
 */
#include "data/journal_check.h"

#include <set>

#include "data/declaration.h"
#include "data/key_format.h"

namespace vm::data {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// Whether a range is one an edit writes: the data file's header, one slot
// or a slot's header, one block of the key file.
bool written_by_edits(const JournalRange& r) {
    const uint64_t n = r.bytes.size();
    if (r.file == LoanFile::kKey) return r.offset % kBlockSize == 0 && n == kBlockSize;
    if (r.offset == 0) return n == kDataHeaderSize;
    const uint64_t first = declared_first_slot(), slot = declared_slot_length();
    // The lower bound is tested first because the subtraction is unsigned: an offset below the
    // first slot would wrap to a huge value and might still pass the remainder test.
    return r.offset >= first && (r.offset - first) % slot == 0 && (n == slot || n == kSlotHeaderSize);
}

// "header, slots 7 and 9" / "header, nodes 3 and 12".
std::string places(bool header, const std::set<uint64_t>& numbers, const char* one, const char* many) {
    // With no header and no numbers the result is empty, which the caller takes as a sign to leave
    // that file out of its line.
    std::string s = header ? "header" : "";
    if (!numbers.empty()) {
        if (!s.empty()) s += ", ";
        s += numbers.size() == 1 ? one : many;
        size_t i = 0;
        for (uint64_t n : numbers) {
            // Three numbers 7, 9, 12 get " ", ", " and " and ", giving "slots 7, 9 and 12". The
            // test for the first number comes first, so a lone number is not preceded by "and".
            s += (i == 0 ? " " : i + 1 == numbers.size() ? " and " : ", ") + num(n);
            ++i;
        }
    }
    return s;
}

}  // namespace

JournalReport check_journal(const JournalScan& scan, bool laid) {
    JournalReport r;
    r.present = scan.present;
    if (!scan.present) return r;
    auto problem = [&](std::string where, std::string text) {
        r.problems.push_back({"journal", std::move(where), std::move(text)});
    };
    if (!scan.header_ok) {
        // A journal of length zero has lost nothing, so it is reported as present without a
        // problem.
        if (scan.length > 0) problem("header", "not one this program writes; any edits in the journal cannot be read");
        return r;
    }
    r.generation = scan.header.generation;
    const uint64_t first_seq = scan.header.first_sequence;
    if (!scan.records.empty() && !laid) {
        problem("records", num(scan.records.size()) +
                               " committed edits belong to other loan files (the files were put in place after a "
                               "crash) and are not used; lendo rebuild keeps the journal as LENDO.JNL.bak");
    }
    bool data_header = false, key_header = false;
    std::set<uint64_t> slots, nodes;
    for (const JournalRecord& rec : scan.records) {
        for (const JournalRange& range : rec.ranges) {
            if (!written_by_edits(range)) {
                problem("record " + num(rec.sequence), std::string("writes ") + num(range.bytes.size()) +
                                                           " bytes at offset " + num(range.offset) + " of the " +
                                                           (range.file == LoanFile::kData ? "data" : "key") +
                                                           " file, which no edit writes");
                // Skipping the range keeps the divisions below to offsets already known to lie on
                // a slot or block boundary.
                continue;
            }
            // Slots count from 1, so the first slot's offset gives 0 + 1. Nodes take their block
            // number, block 0 being the key file's header.
            if (range.file == LoanFile::kData) {
                if (range.offset == 0) data_header = true;
                else slots.insert((range.offset - declared_first_slot()) / declared_slot_length() + 1);
            } else {
                if (range.offset == 0) key_header = true;
                else nodes.insert(range.offset / kBlockSize);
            }
        }
    }
    if (laid) {
        r.records = scan.records.size();
        r.first = num(first_seq);
        // Sequence numbers run without gaps: first 41 with 3 records ends at 43. laid must
        // therefore come with at least one record.
        r.last = num(first_seq + scan.records.size() - 1);
        std::string line = num(r.records) + " committed edit" + (r.records == 1 ? "" : "s") +
                           " not yet in the loan files (records " + r.first + " to " + r.last + " of generation " +
                           num(r.generation) + ")";
        const std::string d = places(data_header, slots, "slot", "slots");
        const std::string k = places(key_header, nodes, "node", "nodes");
        if (!d.empty()) line += "; data file: " + d;
        if (!k.empty()) line += "; key file: " + k;
        r.notes.push_back(line);
    }
    // The number the next record would have carried, 44 in that example, which names the place
    // where reading stopped.
    const uint64_t after = first_seq + scan.records.size();
    if (scan.stopped == RecordRead::kMalformed)
        problem("record " + num(after), "not a record this program writes; it and what follows are not used");
    else if (scan.stopped == RecordRead::kTorn)
        r.notes.push_back("record " + num(after) +
                          " is cut short: an edit a crash broke off before it was committed; it is not used");
    return r;
}

}  // namespace vm::data
