/*
 * Reads a file of one JSON object per line into import rows. JsonRows::next() takes a line from
 * the byte buffer through read_line(), puts a JsonText cursor on it, and lets a LineObject walk
 * the members and fill the row. A line with malformed text gives one problem, a well-formed object
 * with wrong contents gives one for each thing found, and in both cases the next line is tried; a
 * line that is too long ends the reading. looks_like_json() stands apart and judges a file by its
 * first bytes.
 */
#include "import_json.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"
#include "refusals.h"

namespace lendo {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
// Both peek() functions return bytes as 0 to 255, so -1 cannot be mistaken for one.
constexpr int kEnd = -1;
constexpr int kMaxDepth = 32;  // of the values of a key left out
constexpr uint64_t kMaxRecordNumber = 0xFFFFFFFFu;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One line's JSON, read from the front. The first thing that goes wrong is
// kept, with the byte of the line it is at.
class JsonText {
public:
    // Keeps a view, not a copy: the line must stay alive and unchanged while this object is in
    // use.
    explicit JsonText(std::string_view s) : s_(s) {}

    const std::string& error() const { return error_; }
    // Returns false so that callers can write return fail(...). Callers may add their own message
    // after a callee has failed: for a bad key, members() also says that ':' was expected, but the
    // earlier, more exact message stays.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = "malformed JSON at byte " + std::to_string(i_ + 1) + ": " + what;
        return false;
    }
    // Moves past blanks before looking, so it suits the places between tokens. string() and
    // number() look at s_[i_] directly, because blanks inside a token count.
    int peek() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
        return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : kEnd;
    }
    bool eat(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++i_;
        return true;
    }
    bool at_end() { return peek() == kEnd; }

    // A string, its escapes decoded; its other bytes as they are (UTF-8 is
    // checked with the field).
    bool string(std::string& out) {
        out.clear();
        if (!eat('"')) return fail("a string expected");
        for (;;) {
            if (i_ >= s_.size()) return fail("the string is not closed");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // c is unsigned here; as a signed char the bytes of UTF-8 text would be negative and
            // be refused as control characters.
            if (c < 0x20) return fail("a control character in a string (it must be written as an escape)");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (++i_ >= s_.size()) return fail("the string is not closed");
            const char e = s_[i_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low half may come only after a high one, where it is read below, so one met
                // here has no partner.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone low surrogate \\u escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                        return fail("a high surrogate \\u escape without its low half");
                    i_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate \\u escape without its low half");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                vm::platform::utf8_append(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                // The letter was already stepped over; going back makes the error name its byte
                // and not the one after.
                --i_;
                return fail("an unknown escape in a string");
            }
        }
    }

    // A number, as its text.
    bool number(std::string& text) {
        // Called to skip blanks, so that from is the first byte of the number itself.
        peek();
        const size_t from = i_;
        auto digits = [&] {
            const size_t at = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > at;
        };
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // A leading zero stands alone, as JSON has it: 012 is read as 0, and the caller then meets
        // the 1 where it expects a comma or a closing brace.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return fail("a number expected");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return fail("digits expected after the decimal point");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return fail("digits expected in the exponent");
        }
        // The text is kept unconverted, so record_number() can tell 1.0 or 1e3 from plain digits
        // and no large value is rounded.
        text.assign(s_.substr(from, i_ - from));
        return true;
    }

    // Any value, read over.
    bool skip_value(int depth = 0) {
        // The recursion needs a bound, or a line of many opening brackets could use up the stack.
        // The key's own value is depth 0, so depths 0 to 32 are read and 33 is refused.
        if (depth > kMaxDepth) return fail("values nested too deep");
        std::string text;
        const int c = peek();
        if (c == '"') return string(text);
        if (c == '-' || (c >= '0' && c <= '9')) return number(text);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            // The empty object or array is settled before the loop. Inside it a comma must be
            // followed by another value, so [1,] fails with "a value expected".
            if (eat(close)) return true;
            for (;;) {
                if (c == '{') {
                    if (!string(text)) return false;
                    if (!eat(':')) return fail("':' expected after a key");
                }
                if (!skip_value(depth + 1)) return false;
                if (eat(',')) continue;
                if (eat(close)) return true;
                return fail(std::string("',' or '") + close + "' expected");
            }
        }
        // peek() has left i_ on the first byte of the word. At the end of the line i_ equals the
        // size, which substr() allows: it gives an empty view that matches no word.
        for (const char* word : {"true", "false", "null"}) {
            const size_t n = std::strlen(word);
            if (s_.substr(i_, n) == word) {
                i_ += n;
                return true;
            }
        }
        return fail("a value expected");
    }

private:
    // Four digits of four bits each give at most 0xFFFF. On a bad digit i_ stays on it, so the
    // error names its byte.
    bool hex4(uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size()) return fail("four hex digits expected after \\u");
            const char h = s_[i_];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
            else return fail("four hex digits expected after \\u");
        }
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::string error_;
};

bool record_number(const std::string& text) {
    // The length is checked before the conversion: ten digits are at most 9999999999, which stoull
    // takes without overflow. Then 4294967295 passes and 4294967296 does not.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoull(text) <= kMaxRecordNumber;
}

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

// Blank lines before the object are passed over. An empty or all-blank start gives false, as does
// an array's opening bracket.
bool looks_like_json(std::string_view start) {
    if (start.substr(0, kByteOrderMarkSize) == std::string_view(kByteOrderMark, kByteOrderMarkSize))
        start.remove_prefix(kByteOrderMarkSize);
    for (char c : start) {
        if (blank(c)) continue;
        return c == '{';
    }
    return false;
}

JsonRows::JsonRows(ByteSource& in, std::vector<std::string> ignored) : in_(in), ignored_(std::move(ignored)) {}

// Looks at the next byte without taking it; read_line() moves pos_. The buffer is refilled once
// every byte in it is used, and a read of no bytes is remembered as the end, so the source is not
// asked again.
int JsonRows::peek() {
    if (pos_ == len_) {
        if (at_end_) return kEnd;
        pos_ = 0;
        len_ = in_.read(buf_, sizeof buf_);
        if (len_ == 0) {
            at_end_ = true;
            return kEnd;
        }
    }
    return static_cast<unsigned char>(buf_[pos_]);
}

JsonRows::Line JsonRows::read_line(std::string& line) {
    if (!started_) {
        started_ = true;
        // The byte order mark may come in more than one read.
        while (len_ < kByteOrderMarkSize && !at_end_) {
            const size_t got = in_.read(buf_ + len_, sizeof buf_ - len_);
            if (got == 0) at_end_ = true;
            len_ += got;
        }
        // Left in place, the mark would stand before the first brace and make the first line
        // malformed. A file shorter than the mark keeps its bytes: peek() hands them out before it
        // looks at at_end_.
        if (len_ >= kByteOrderMarkSize && std::memcmp(buf_, kByteOrderMark, kByteOrderMarkSize) == 0)
            pos_ = kByteOrderMarkSize;
    }
    line.clear();
    if (peek() == kEnd) return Line::kEnd;
    // Counted for blank lines too, so that the problems name the line as an editor shows it.
    ++line_;
    size_t bytes = 0;
    for (int c = peek(); c != kEnd; c = peek()) {
        ++pos_;
        if (c == '\n') break;
        // Carriage returns are not counted, so a line of exactly kMaxLine bytes may end in CR LF.
        // The rest of a line that is too long stays unread, which is why next() must stop there.
        if (c != '\r' && ++bytes > kMaxLine) return Line::kTooLong;
        line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::kLine;
}

namespace {

// One line's object read into an import row: the problems of a well-formed
// object are gathered in `found`, a malformed one's is the JsonText's error.
class LineObject {
public:
    LineObject(JsonText& j, ImportRow& row, const std::vector<std::string>& ignored,
               std::map<std::string, int>& unknown_told, int line)
        : j_(j), row_(row), ignored_(ignored), unknown_told_(unknown_told), line_(line) {}

    // The object and nothing after it; false when the line is malformed.
    bool read() {
        if (!j_.eat('{')) return j_.fail("a line must hold one object, {...}");
        // An empty object skips members() and is well-formed; the loop below then reports both
        // borrower and tape as missing.
        if (!j_.eat('}') && !members()) return false;
        if (!j_.at_end()) return j_.fail("text after the object");
        for (Column c : {Column::kBorrower, Column::kTape}) {
            if (!seen_[static_cast<int>(c)]) found.push_back(std::string("there is no \"") + column_name(c) + "\"");
        }
        return true;
    }

    // Of use only when read() returned true; for a malformed line next() reports the JsonText's
    // error instead.
    std::vector<std::string> found;

private:
    // The members after the opening brace, up to the closing one.
    bool members() {
        for (;;) {
            std::string key;
            if (!j_.string(key) || !j_.eat(':')) return j_.fail("':' expected after a key");
            if (!value(key)) return false;
            if (j_.eat(',')) continue;
            if (j_.eat('}')) return true;
            return j_.fail("',' or '}' expected");
        }
    }

    // The value of one key: a column's, or one left out.
    bool value(const std::string& key) {
        // False means malformed text and nothing else. Wrong contents go to found and the value is
        // still read over, so one pass reports all the problems of the line.
        const std::string plain = plain_name(key);
        Column c;
        if (std::find(ignored_.begin(), ignored_.end(), plain) != ignored_.end()) return j_.skip_value();
        if (!column_named(plain, c)) {
            const auto told = unknown_told_.emplace(plain, line_);
            if (told.second) {
                found.push_back("unknown key " + quoted(key) + " (" + known_columns() + "); --ignore-column " +
                                shell_word(plain) + " imports the loans without it");
            } else {
                found.push_back("unknown key " + quoted(key) + ", as on line " + std::to_string(told.first->second));
            }
            return j_.skip_value();
        }
        if (seen_[static_cast<int>(c)]) {
            found.push_back("the key " + quoted(key) + " is there twice");
            return j_.skip_value();
        }
        // Set before the value is looked at, so a borrower of the wrong type is not reported as
        // missing as well.
        seen_[static_cast<int>(c)] = true;
        return c == Column::kRecord ? record_value(key) : text_value(c, key);
    }

    // The record's value: a whole number that is a record number.
    bool record_value(const std::string& key) {
        const int first = j_.peek();
        if (first == '-' || (first >= '0' && first <= '9')) {
            std::string number;
            if (!j_.number(number)) return false;
            if (!record_number(number))
                found.push_back("the record (" + quoted(key) + ") is not a record number: " + number);
            return true;
        }
        found.push_back("the record (" + quoted(key) + ") is not a number");
        return j_.skip_value();
    }

    // A text column's value: a string.
    bool text_value(Column c, const std::string& key) {
        if (j_.peek() != '"') {
            found.push_back(std::string("the ") + column_name(c) + " (" + quoted(key) + ") is not a string");
            return j_.skip_value();
        }
        std::string text;
        const bool ok = j_.string(text);
        // Added even when the string was malformed: read() then fails, and next() clears the
        // fields before it reads another object.
        row_.fields.push_back(RowField{c, std::move(text), std::string()});
        return ok;
    }

    JsonText& j_;
    ImportRow& row_;
    const std::vector<std::string>& ignored_;
    std::map<std::string, int>& unknown_told_;
    const int line_;
    bool seen_[4] = {};
};

}  // namespace

bool JsonRows::next(ImportRow& row, std::vector<RowProblem>& problems) {
    std::string line;
    while (!stopped_) {
        const Line got = read_line(line);
        if (got == Line::kEnd) return false;
        if (got == Line::kTooLong) {
            problems.push_back(
                {line_, "the line is longer than " + std::to_string(kMaxLine) + " bytes; the file is read no further"});
            stopped_ = true;
            return false;
        }
        // Blank lines, such as one at the end of the file, are no loans and no problems.
        if (std::all_of(line.begin(), line.end(), blank)) continue;

        JsonText j(line);
        row.line = line_;
        // text_value() appends, and a refused line may have left fields behind; without this they
        // would join the next loan.
        row.fields.clear();
        LineObject object(j, row, ignored_, unknown_told_, line_);
        if (!object.read()) {
            problems.push_back({line_, j.error()});
            continue;
        }
        // A row goes to the caller only when nothing was found. Otherwise the problems are passed
        // on and the loop tries the next line, so false from here means that the reading has
        // ended, not that it went well.
        if (object.found.empty()) return true;
        for (const std::string& f : object.found) problems.push_back({line_, f});
    }
    return false;
}

}  // namespace lendo
