// The rows of an import file: which field is which column, and the checks
// every row passes before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "csv.h"
#include "data/loan.h"

namespace lendo {

enum class Column { kRecord, kBorrower, kTape, kComment };

// The columns of the file's fields, in order. Without a header row they are
// the export's: record, borrower, tape, comment.
struct ColumnMap {
    std::vector<Column> fields = {Column::kRecord, Column::kBorrower, Column::kTape, Column::kComment};
    std::string names() const;  // "record,borrower,tape,comment"
};

// Whether the file's first record is a header row: its first field names a
// column. Its fields (blanks around them and case do not matter) must then
// each name a different column of record, borrower, tape and comment, with
// borrower and tape among them; otherwise `problem` says what is wrong.
bool read_header(const CsvRow& row, ColumnMap& map, std::string& problem);

// A row's loan, in code page 437 and padded as the loan file holds it.
// Checks, per field: UTF-8; a borrower or tape that is not blank (blanks and
// control characters alone are blank); no control character (U+0000-U+001F,
// U+007F); every character with a code page 437 form; the field's width.
// The problems found are added to `problems`, each naming the column.
bool check_row(const CsvRow& row, const ColumnMap& map, vm::data::LoanRecord& loan, std::vector<std::string>& problems);

}  // namespace lendo
