// The JSON reading of an import: JSON lines as `lendo export --format json`
// writes them, one object a line, {"record":N,"borrower":"...","tape":"...",
// "comment":"..."}. Blanks between the parts, any order of the keys, and a
// line without "record" or "comment" are taken too; "borrower" and "tape"
// must be there, each key once, each value a string but the record's (a
// whole number). A key that names no column is a problem unless it is left
// out with --ignore-column; its value may then be any JSON value.
//
// Each line stands alone: a malformed line is reported (with the byte of the
// line where it goes wrong) and the next one read. As for CSV, a line longer
// than 4096 bytes stops the reading at once, a byte order mark at the start
// is skipped and blank lines are none.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "csv.h"
#include "import_rows.h"

namespace lendo {

class JsonRows : public RowSource {
public:
    static constexpr size_t kMaxLine = CsvReader::kMaxLine;

    // ignored: keys that are no part of a loan, by their names as
    // plain_name() has them.
    JsonRows(ByteSource& in, std::vector<std::string> ignored);

    bool next(ImportRow& row, std::vector<RowProblem>& problems) override;

private:
    enum class Line { kLine, kEnd, kTooLong };
    Line read_line(std::string& line);
    int peek();

    ByteSource& in_;
    std::vector<std::string> ignored_;
    std::map<std::string, int> unknown_told_;  // each unknown key and the line it was told on
    char buf_[65536];
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    bool started_ = false;
    bool stopped_ = false;
    int line_ = 0;  // the number of the line read last
};

// Whether the input, from its first bytes, is JSON lines: after a byte order
// mark and blanks (line ends included) its first character is '{'.
bool looks_like_json(std::string_view start);

}  // namespace lendo
