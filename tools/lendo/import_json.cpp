#include "import_json.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"
#include "refusals.h"

namespace lendo {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;
constexpr int kEnd = -1;
constexpr int kMaxDepth = 32;  // of the values of a key left out
constexpr uint64_t kMaxRecordNumber = 0xFFFFFFFFu;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One line's JSON, read from the front. The first thing that goes wrong is
// kept, with the byte of the line it is at.
class JsonText {
public:
    explicit JsonText(std::string_view s) : s_(s) {}

    const std::string& error() const { return error_; }
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = "malformed JSON at byte " + std::to_string(i_ + 1) + ": " + what;
        return false;
    }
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
                --i_;
                return fail("an unknown escape in a string");
            }
        }
    }

    // A number, as its text.
    bool number(std::string& text) {
        peek();
        const size_t from = i_;
        auto digits = [&] {
            const size_t at = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > at;
        };
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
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
        text.assign(s_.substr(from, i_ - from));
        return true;
    }

    // Any value, read over.
    bool skip_value(int depth = 0) {
        if (depth > kMaxDepth) return fail("values nested too deep");
        std::string text;
        const int c = peek();
        if (c == '"') return string(text);
        if (c == '-' || (c >= '0' && c <= '9')) return number(text);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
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
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoull(text) <= kMaxRecordNumber;
}

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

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
        if (len_ >= kByteOrderMarkSize && std::memcmp(buf_, kByteOrderMark, kByteOrderMarkSize) == 0)
            pos_ = kByteOrderMarkSize;
    }
    line.clear();
    if (peek() == kEnd) return Line::kEnd;
    ++line_;
    size_t bytes = 0;
    for (int c = peek(); c != kEnd; c = peek()) {
        ++pos_;
        if (c == '\n') break;
        if (c != '\r' && ++bytes > kMaxLine) return Line::kTooLong;
        line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return Line::kLine;
}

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
        if (std::all_of(line.begin(), line.end(), blank)) continue;

        JsonText j(line);
        std::vector<std::string> found;  // problems of this line
        row.line = line_;
        row.fields.clear();
        bool seen[4] = {};
        bool ok = j.eat('{');
        if (!ok) j.fail("a line must hold one object, {...}");
        if (ok && !j.eat('}')) {
            for (;;) {
                std::string key;
                if (!j.string(key) || !j.eat(':')) {
                    ok = j.fail("':' expected after a key");
                    break;
                }
                const std::string plain = plain_name(key);
                Column c;
                if (std::find(ignored_.begin(), ignored_.end(), plain) != ignored_.end()) {
                    ok = j.skip_value();
                } else if (!column_named(plain, c)) {
                    const auto told = unknown_told_.emplace(plain, line_);
                    if (told.second) {
                        found.push_back("unknown key " + quoted(key) + " (" + known_columns() + "); --ignore-column " +
                                        shell_word(plain) + " imports the loans without it");
                    } else {
                        found.push_back("unknown key " + quoted(key) + ", as on line " +
                                        std::to_string(told.first->second));
                    }
                    ok = j.skip_value();
                } else if (seen[static_cast<int>(c)]) {
                    found.push_back("the key " + quoted(key) + " is there twice");
                    ok = j.skip_value();
                } else if (c == Column::kRecord) {
                    seen[static_cast<int>(c)] = true;
                    std::string number;
                    const int first = j.peek();
                    if (first == '-' || (first >= '0' && first <= '9')) {
                        ok = j.number(number);
                        if (ok && !record_number(number))
                            found.push_back("the record (" + quoted(key) + ") is not a record number: " + number);
                    } else {
                        found.push_back("the record (" + quoted(key) + ") is not a number");
                        ok = j.skip_value();
                    }
                } else {
                    seen[static_cast<int>(c)] = true;
                    if (j.peek() == '"') {
                        std::string text;
                        ok = j.string(text);
                        row.fields.push_back(RowField{c, std::move(text), std::string()});
                    } else {
                        found.push_back(std::string("the ") + column_name(c) + " (" + quoted(key) +
                                        ") is not a string");
                        ok = j.skip_value();
                    }
                }
                if (!ok) break;
                if (j.eat(',')) continue;
                if (j.eat('}')) break;
                ok = j.fail("',' or '}' expected");
                break;
            }
        }
        if (ok && !j.at_end()) ok = j.fail("text after the object");
        if (!ok) {
            problems.push_back({line_, j.error()});
            continue;
        }
        for (Column c : {Column::kBorrower, Column::kTape}) {
            if (!seen[static_cast<int>(c)]) found.push_back(std::string("there is no \"") + column_name(c) + "\"");
        }
        if (found.empty()) return true;
        for (const std::string& f : found) problems.push_back({line_, f});
    }
    return false;
}

}  // namespace lendo
