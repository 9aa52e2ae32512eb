/*
 * Turns fields into CSV text and, in the other direction, splits a byte stream into records.
 * CsvReader works on one buffer: peek refills it when it is used up, get consumes a byte and keeps
 * the line number and line length, and the field readers above them are driven by next. The first
 * failure is kept in failed_, after which peek gives kEnd, so the loops run out as they do at the
 * end of input. A kEnd therefore means end or failure, and the callers look at failed_ to tell
 * which.
 */
#include "csv.h"

#include <cstring>

namespace lendo {

namespace {
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
}  // namespace

std::string csv_field(std::string_view text) {
    // Text without a comma, quote or line break goes out bare. Otherwise it is enclosed and its
    // quotes are doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_record(const std::vector<std::string>& fields, bool lf) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    out += lf ? "\n" : "\r\n";
    return out;
}

size_t MemorySource::read(char* buf, size_t n) {
    // Once bytes_ is used up k is 0, which the reader takes as the end.
    const size_t k = n < bytes_.size() ? n : bytes_.size();
    std::memcpy(buf, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
}

int CsvReader::peek() {
    if (failed_) return kEnd;
    if (pos_ == len_) {
        // The end is remembered, so a source that has given 0 bytes is not read again.
        if (at_end_) return kEnd;
        pos_ = 0;
        len_ = in_.read(buf_, kBuffer);
        if (len_ == 0) {
            at_end_ = true;
            return kEnd;
        }
    }
    // Without the cast a byte 0xFF could come out as -1, the value of kEnd, and end the input
    // early.
    return static_cast<unsigned char>(buf_[pos_]);
}

int CsvReader::get() {
    const int c = peek();
    if (c == kEnd) return kEnd;
    ++pos_;
    // Line ends do not count towards the line's length. A CR alone does not advance the line here;
    // end_line does that, since only it knows whether an LF follows. A line of 4096 bytes passes
    // and the 4097th byte fails.
    if (c == '\n') {
        if (!new_line()) return kEnd;
    } else if (c != '\r' && ++line_bytes_ > kMaxLine) {
        too_long_ = true;
        fail(line_, "the line is longer than " + std::to_string(kMaxLine) + " bytes");
        return kEnd;
    }
    return c;
}

bool CsvReader::new_line() {
    // Tested before the increment, so that line_ cannot overflow.
    if (line_ == kMaxLines) return fail(line_, "the input has more lines than can be counted");
    ++line_;
    line_bytes_ = 0;
    return true;
}

bool CsvReader::fail(int line, const std::string& text) {
    // A later failure does not replace the first one. The result is false so that callers can
    // return the call itself.
    if (!failed_) {
        failed_ = true;
        error_ = text;
        error_line_ = line;
    }
    return false;
}

void CsvReader::end_line() {
    // For LF, and for the LF of a CRLF, get has already counted the line; a lone CR has to be
    // counted here. CRLF thus counts as one line, not two.
    if (get() == '\r') {
        if (peek() == '\n') {
            get();
        } else {
            new_line();
        }
    }
}

void CsvReader::skip_byte_order_mark() {
    // The byte order mark may come in more than one read.
    while (len_ < kByteOrderMarkSize && !at_end_) {
        // Must run before the first peek, while pos_ is 0. Bytes that turn out to be no mark stay
        // in the buffer and are read as data, also when the whole input is shorter than the mark.
        const size_t got = in_.read(buf_ + len_, kBuffer - len_);
        if (got == 0) at_end_ = true;
        len_ += got;
    }
    if (len_ >= kByteOrderMarkSize && std::memcmp(buf_, kByteOrderMark, kByteOrderMarkSize) == 0)
        pos_ = kByteOrderMarkSize;
}

bool CsvReader::count() {
    // Counts field bytes and separators; the enclosing quotes are left out and a doubled quote
    // counts once. Line breaks inside quotes count here though not in line_bytes_, so a record of
    // many short lines still meets the limit.
    if (++record_bytes_ <= kMaxLine) return true;
    too_long_ = true;
    return fail(record_line_,
                "the record that starts on this line is longer than " + std::to_string(kMaxLine) + " bytes");
}

bool CsvReader::take(std::string& field, int c) {
    if (!count()) return false;
    field += static_cast<char>(c);
    return true;
}

bool CsvReader::read_quoted(std::string& field) {
    get();
    bool closed = false;
    for (;;) {
        const int c = get();
        if (c == kEnd) break;
        if (c == '"') {
            // A quote followed by another is one quote of the text: the second is consumed and c,
            // still a quote, is added below. A quote followed by something else closes the field.
            if (peek() != '"') {
                closed = true;
                break;
            }
            get();
        }
        if (!take(field, c)) return false;
    }
    // Checked before closed, because get also gives kEnd when the line grew too long.
    if (failed_) return false;
    if (!closed) return fail(record_line_, "a quoted field is not closed");
    const int c = peek();
    if (c != kEnd && c != separator_ && c != '\r' && c != '\n')
        return fail(line_, "text after the closing quote of a field");
    return true;
}

bool CsvReader::read_plain(std::string& field) {
    for (;;) {
        const int c = peek();
        if (c == kEnd || c == separator_ || c == '\r' || c == '\n') break;
        // read_fields sends a field that starts with a quote to read_quoted, so a quote met here
        // comes after other text.
        if (c == '"') return fail(line_, "a quote inside an unquoted field");
        // The plain bytes up to the next one that means more, taken at once
        // when neither the line nor the record grows past its limit with
        // them (else one by one, so that the limit is met where it is).
        const char* from = buf_ + pos_;
        const char* p = from;
        const char* end = buf_ + len_;
        while (p < end && *p != separator_ && *p != '\r' && *p != '\n' && *p != '"') ++p;
        const size_t plain = static_cast<size_t>(p - from);
        // With 4000 bytes on the line, a stretch of 200 would reach 4200, so it goes through get,
        // which fails at byte 4097. The stretch holds no line break, so line_ needs no change. It
        // may stop at the end of the buffer; the next round's peek refills it.
        if (plain > 1 && line_bytes_ + plain <= kMaxLine && record_bytes_ + plain <= kMaxLine) {
            field.append(from, plain);
            pos_ += plain;
            line_bytes_ += plain;
            record_bytes_ += plain;
            continue;
        }
        if (get() == kEnd || !take(field, c)) return false;
    }
    return !failed_;
}

bool CsvReader::read_fields(CsvRow& row) {
    // The fields go into the row's strings from the last record, so that
    // their room is taken once.
    size_t fields = 0;
    for (;;) {
        if (fields == row.fields.size()) row.fields.emplace_back();
        std::string& field = row.fields[fields++];
        field.clear();
        if (!(peek() == '"' ? read_quoted(field) : read_plain(field))) return false;
        const int c = peek();
        // After a separator another field is read even if nothing follows, so "a," gives two
        // fields, the second empty.
        if (c == separator_) {
            get();
            if (!count()) return false;
            continue;
        }
        if (c == '\r' || c == '\n') end_line();
        break;
    }
    // Drops strings left from a longer record before: five fields, then three, leaves three.
    row.fields.resize(fields);
    // end_line gives no result, so a failure to count the next line shows up here.
    return !failed_;
}

CsvReader::Status CsvReader::next(CsvRow& row) {
    if (failed_) return Status::kError;
    if (!started_) {
        started_ = true;
        skip_byte_order_mark();
    }
    for (;;) {
        // Blank lines before the record are none.
        int c = peek();
        while (c == '\r' || c == '\n') {
            end_line();
            c = peek();
        }
        if (c == kEnd) return failed_ ? Status::kError : Status::kEnd;

        // Taken after the blank lines are skipped, so the number is that of the record's own first
        // line even when quoted breaks move line_ on.
        row.line = record_line_ = line_;
        record_bytes_ = 0;
        if (!read_fields(row)) return Status::kError;
        // A line holding only an empty quoted field is as blank as an empty one.
        if (row.fields.size() == 1 && row.fields[0].empty()) continue;
        return Status::kRecord;
    }
}

CsvResult parse_csv(std::string_view input, char separator) {
    CsvResult res;
    MemorySource src(input);
    CsvReader reader(src, separator);
    CsvRow row;
    for (;;) {
        const CsvReader::Status s = reader.next(row);
        if (s == CsvReader::Status::kEnd) break;
        if (s == CsvReader::Status::kError) {
            res.error_line = reader.error_line();
            res.error = reader.error();
            break;
        }
        // Copied, because next reuses row's strings. Records read before an error stay in the
        // result.
        res.rows.push_back(row);
    }
    return res;
}

}  // namespace lendo
