// The rows of an import file, whichever way the file is written (CSV or
// JSON lines): which text goes into which field of the loan, the checks
// every row passes before anything is written, and the interface through
// which each reading hands its rows over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/loan.h"

namespace lendo {

enum class Column { kRecord, kBorrower, kTape, kComment };

// A column's name as the export writes it: "record", "borrower", ...
const char* column_name(Column c);
// "record, borrower, tape, comment": the names an import knows.
std::string known_columns();
// A name as header rows, JSON keys and --ignore-column compare it: the
// blanks around it removed and A to Z in lower case.
std::string plain_name(std::string_view name);
// The column a plain name stands for; false for a name of none.
bool column_named(const std::string& plain, Column& c);

// One field of a row: its column, its text as the file holds it (UTF-8),
// and where the row holds it, for the messages ("column 2: ", or empty
// where the column's name says it all).
struct RowField {
    Column column;
    std::string text;
    std::string where;
};

// One row to import: the line it starts on and its fields. A column that
// is not among the fields is blank.
struct ImportRow {
    int line = 0;
    std::vector<RowField> fields;
};

// A row's loan, in code page 437 and padded as the loan file holds it.
// Checks, per field: UTF-8; a borrower or tape that is not blank (blanks and
// control characters alone are blank, and so is a field that is not there);
// no control character (U+0000-U+001F, U+007F); every character with a code
// page 437 form; the field's width. The problems found are added to
// `problems`, each naming the column.
bool check_row(const ImportRow& row, vm::data::LoanRecord& loan, std::vector<std::string>& problems);

// A problem of the input itself (a malformed line, an unknown column), with
// the line it is on.
struct RowProblem {
    int line;
    std::string text;
};

// Where an import's rows come from: the CSV or the JSON reading of the
// input (import_csv.h, import_json.h).
class RowSource {
public:
    virtual ~RowSource() = default;
    // The next row, to be checked: true. False at the end of the input, or
    // once the reading cannot go on. Problems of the input itself are added
    // to `problems`; a line that has one gives no row.
    virtual bool next(ImportRow& row, std::vector<RowProblem>& problems) = 0;
    // After a refused reading: what the input as a whole may be meant as
    // (one line, without the line end), or empty.
    virtual std::string hint() const { return std::string(); }
};

}  // namespace lendo
