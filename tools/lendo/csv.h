// CSV as RFC 4180 has it: fields separated by commas, a field holding a comma,
// a quote or a line break enclosed in double quotes with quotes doubled,
// records ending in CRLF (LF, and a lone CR, are accepted on input).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lendo {

std::string csv_field(std::string_view text);
// One record with its line end: CRLF, or LF alone when lf is set.
std::string csv_record(const std::vector<std::string>& fields, bool lf = false);

struct CsvRow {
    int line = 0;  // line on which the record starts
    std::vector<std::string> fields;
};

// Where a reader's bytes come from. read gives up to n bytes, 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(char* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t read(char* buf, size_t n) override;

private:
    std::string_view bytes_;
};

// Reads one record at a time, so that the memory it takes is bounded
// whatever the input: a line longer than kMaxLine bytes, or a record (which
// quoted line breaks may spread over several lines) longer than that, stops
// the reading at once with an error. A UTF-8 byte order mark at the very
// start is skipped. A blank line is no record. Fields are separated by
// commas, or by the separator given (a semicolon, a tab, ...; never a
// quote or a line break).
class CsvReader {
public:
    static constexpr size_t kMaxLine = 4096;

    explicit CsvReader(ByteSource& in, char separator = ',') : in_(in), separator_(separator) {}
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    enum class Status { kRecord, kEnd, kError };
    // The next record. After kError (a quote inside an unquoted field, text
    // after a closing quote, an unclosed quote, a line or a record too long)
    // error() and error_line() tell what and where, and reading stops.
    Status next(CsvRow& row);
    const std::string& error() const { return error_; }
    int error_line() const { return error_line_; }
    // The error is a line or a record too long, not malformed CSV.
    bool too_long() const { return too_long_; }

private:
    static constexpr size_t kBuffer = 65536;
    static constexpr int kEnd = -1;
    static constexpr int kMaxLines = 0x7FFFFFFF;

    int peek();
    int get();
    bool fail(int line, const std::string& text);
    bool new_line();
    // Consumes a line end (CRLF, LF or a lone CR) at the reading position.
    void end_line();
    void skip_byte_order_mark();
    // One more byte of the record; false (the error set) past kMaxLine.
    bool count();
    bool take(std::string& field, int c);  // counts c and adds it to field
    // A field at the reading position, quoted (from its opening quote) or
    // plain, up to the separator or line end after it; false on an error.
    bool read_quoted(std::string& field);
    bool read_plain(std::string& field);
    // The fields of one record up to its line end, taken; false on an error.
    bool read_fields(CsvRow& row);

    ByteSource& in_;
    const int separator_;
    char buf_[kBuffer];
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    bool started_ = false;
    int line_ = 1;
    size_t line_bytes_ = 0;    // bytes of the current line so far
    int record_line_ = 0;      // the line on which the record being read starts
    size_t record_bytes_ = 0;  // bytes of that record so far
    bool failed_ = false;
    bool too_long_ = false;
    std::string error_;
    int error_line_ = 0;
};

// The whole input at once (small inputs and tests): every record up to the
// first error.
struct CsvResult {
    std::vector<CsvRow> rows;
    int error_line = 0;  // 0: no error
    std::string error;
};
CsvResult parse_csv(std::string_view input, char separator = ',');

}  // namespace lendo
