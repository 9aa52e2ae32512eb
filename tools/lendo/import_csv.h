// The CSV reading of an import: the header row (the columns it names, the
// ones to leave out), each record as a row of the loan's fields, and what a
// file refused as a whole may have been meant as (another separator).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv.h"
#include "import_rows.h"

namespace lendo {

struct CsvImportOptions {
    char separator = ',';
    // Columns of the header row that are no part of a loan (a date kept
    // beside the loans, ...), by their names as plain_name() has them.
    std::vector<std::string> ignored;
};

// The file's first record is a header row when its first field names a
// column (or one to leave out), or when two of its fields name columns.
// Its fields (blanks around them and case do not matter) must then each
// name a different column of record, borrower, tape and comment, or a
// column to leave out, with borrower and tape among them. Without a header
// row the columns are the export's: record, borrower, tape, comment.
class CsvRows : public RowSource {
public:
    CsvRows(ByteSource& in, const CsvImportOptions& options);

    bool next(ImportRow& row, std::vector<RowProblem>& problems) override;
    // Every record read was one field holding a semicolon, a tab or a
    // vertical bar: that character, named, as the separator to give.
    std::string hint() const override;

private:
    bool header(const CsvRow& record, std::vector<RowProblem>& problems);
    void count_separators(const CsvRow& record);

    CsvReader reader_;
    CsvRow record_;  // kept from one record to the next, with the room its fields took
    CsvImportOptions options_;
    // The column of each field; none for a field left out.
    std::vector<std::optional<Column>> columns_ = {Column::kRecord, Column::kBorrower, Column::kTape, Column::kComment};
    std::string names_ = "record,borrower,tape,comment";  // as the header has them
    std::vector<std::string> labels_;                     // "column 1: ", ... for the fields' problems
    bool first_ = true;
    bool stopped_ = false;
    // For the hint: records read, and of them the single fields holding
    // each other separator.
    size_t records_ = 0;
    size_t single_with_[3] = {};
};

// The separator given with --separator: one character other than a quote
// or a line break, or the word "tab". False for anything else.
bool parse_separator(const std::string& text, char& separator);

}  // namespace lendo
