/*
 * Turns CSV records into import rows whose texts are tagged with the loan column they belong to.
 * next() pulls a record from the reader, counts it for the hint, offers the first one to header(),
 * and maps the others through columns_, which header() replaces when it recognises a header row.
 * Problems go to the caller's list and reading carries on with the next record, but a reader error
 * or a header without borrower or tape sets stopped_ and ends it. hint() works from counters that
 * next() fills, so it is to be asked after the reading.
 */
#include "import_csv.h"

#include <algorithm>

#include "refusals.h"

namespace lendo {

namespace {

// Separators a file refused as a whole may have been written with, and how
// the hint names each and how --separator takes it.
struct OtherSeparator {
    char ch;
    const char* named;
    const char* given;
};
// The index here is also the index into single_with_, and hint() takes the first match: if every
// line holds both a semicolon and a tab, it names the semicolon.
constexpr OtherSeparator kOtherSeparators[] = {
    {';', "';'", "';'"},
    {'\t', "a tab", "tab"},
    {'|', "'|'", "'|'"},
};
static_assert(sizeof kOtherSeparators / sizeof kOtherSeparators[0] == 3, "one count for each in CsvRows");

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

bool parse_separator(const std::string& text, char& separator) {
    if (text == "tab" || text == "\\t") {
        separator = '\t';
        return true;
    }
    if (text.size() != 1) return false;
    // Compared as unsigned, since plain char may be signed and the test for 0x80 and up would then
    // miss. In UTF-8 such a byte is a piece of a longer character.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == '"' || c == '\r' || c == '\n' || c == 0 || c >= 0x80) return false;
    separator = static_cast<char>(c);
    return true;
}

CsvRows::CsvRows(ByteSource& in, const CsvImportOptions& options) : reader_(in, options.separator), options_(options) {}

void CsvRows::count_separators(const CsvRow& record) {
    ++records_;
    // A record of several fields raises records_ alone, so the counts can no longer be equal and
    // hint() stays empty.
    if (record.fields.size() != 1) return;
    for (size_t k = 0; k < std::size(kOtherSeparators); ++k) {
        const char c = kOtherSeparators[k].ch;
        if (c != options_.separator && record.fields[0].find(c) != std::string::npos) ++single_with_[k];
    }
}

std::string CsvRows::hint() const {
    // With no records the zero counts would be equal, and an empty file would get the semicolon
    // hint.
    if (records_ == 0) return std::string();
    for (size_t k = 0; k < std::size(kOtherSeparators); ++k) {
        if (single_with_[k] != records_) continue;
        const OtherSeparator& s = kOtherSeparators[k];
        return std::string("every line is one field holding ") + s.named + ": if " + s.named +
               " separates the fields, --separator " + s.given + " reads them";
    }
    return std::string();
}

// True means the record is used up as a header, even when problems were found in it. False leaves
// columns_ as it was, and next() goes on to read the same record as a loan.
bool CsvRows::header(const CsvRow& record, std::vector<RowProblem>& problems) {
    std::vector<std::string> names;
    for (const std::string& f : record.fields) names.push_back(plain_name(f));
    auto ignored = [&](const std::string& n) {
        return std::find(options_.ignored.begin(), options_.ignored.end(), n) != options_.ignored.end();
    };
    Column c;
    int named = 0;
    for (const std::string& n : names) named += column_named(n, c) ? 1 : 0;
    const bool first_named = !names.empty() && (column_named(names[0], c) || ignored(names[0]));
    if (!first_named && named < 2) {
        if (!options_.ignored.empty())
            problems.push_back({record.line, "--ignore-column needs a header row that names the columns; line " +
                                                 std::to_string(record.line) + " is not one"});
        return false;
    }

    std::vector<std::optional<Column>> columns;
    bool seen[4] = {};
    std::vector<bool> used(options_.ignored.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        // Looked up before the known columns, so a known one such as comment can be left out too.
        const auto at = std::find(options_.ignored.begin(), options_.ignored.end(), names[i]);
        if (at != options_.ignored.end()) {
            used[static_cast<size_t>(at - options_.ignored.begin())] = true;
            columns.emplace_back();
            continue;
        }
        if (!column_named(names[i], c)) {
            const std::string name = trimmed(record.fields[i]);
            problems.push_back({record.line, "the header row names an unknown column '" + name + "' (" +
                                                 known_columns() + "); --ignore-column " + shell_word(name) +
                                                 " imports the loans without it"});
            // The unknown column still gets an empty entry: columns_ must keep one entry per
            // field, or the rows below would be refused for their field count as well.
            columns.emplace_back();
            continue;
        }
        if (seen[static_cast<int>(c)])
            problems.push_back({record.line, "the header row names the column '" + names[i] + "' twice"});
        seen[static_cast<int>(c)] = true;
        columns.emplace_back(c);
    }
    for (size_t k = 0; k < used.size(); ++k) {
        if (!used[k])
            problems.push_back({record.line, "the header row has no column '" + options_.ignored[k] +
                                                 "' to leave out (--ignore-column " + shell_word(options_.ignored[k]) +
                                                 ")"});
    }
    if (!seen[static_cast<int>(Column::kBorrower)] || !seen[static_cast<int>(Column::kTape)]) {
        problems.push_back({record.line, "the header row must name the borrower and tape columns"});
        stopped_ = true;  // no row can be a loan
    }
    columns_ = columns;
    names_.clear();
    for (const std::string& f : record.fields) {
        if (!names_.empty()) names_ += ',';
        names_ += trimmed(f);
    }
    return true;
}

bool CsvRows::next(ImportRow& row, std::vector<RowProblem>& problems) {
    CsvRow& record = record_;
    while (!stopped_) {
        const CsvReader::Status s = reader_.next(record);
        if (s == CsvReader::Status::kEnd) return false;
        if (s == CsvReader::Status::kError) {
            problems.push_back({reader_.error_line(), (reader_.too_long() ? "" : "malformed CSV: ") + reader_.error() +
                                                          "; the file is read no further"});
            stopped_ = true;
            return false;
        }
        count_separators(record);
        if (first_) {
            first_ = false;
            if (header(record, problems)) continue;
        }
        if (record.fields.size() != columns_.size()) {
            const size_t n = record.fields.size();
            problems.push_back({record.line, "malformed row: " + std::to_string(n) + (n == 1 ? " field" : " fields") +
                                                 ", expected " + std::to_string(columns_.size()) + " (" + names_ +
                                                 ")"});
            continue;
        }
        row.line = record.line;
        // Into the row's fields from the last row, with the room they took.
        while (labels_.size() < columns_.size())
            labels_.push_back("column " + std::to_string(labels_.size() + 1) + ": ");
        // k counts the fields kept, i the fields read. With the header date, borrower, tape and
        // date left out, i = 1 and 2 fill row fields 0 and 1, labelled column 2 and column 3.
        size_t k = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!columns_[i]) continue;
            if (k == row.fields.size()) row.fields.emplace_back();
            RowField& f = row.fields[k++];
            f.column = *columns_[i];
            f.text.assign(record.fields[i]);
            f.where.assign(labels_[i]);
        }
        // The caller may pass a row that held more fields before; the surplus would otherwise pass
        // as part of this loan.
        row.fields.resize(k);
        return true;
    }
    return false;
}

}  // namespace lendo
