// Help files for the viewer tests, assembled here with the simplest encodings
// (plane blocks stored as they are, cell-pair blocks as literal units) so the
// tests do not depend on the help compiler's compression.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/le.h"

namespace vm::test {

// One link as it goes into the file. Each number takes one byte there, and the target is cut or
// padded to 8 characters.
struct BuiltLink {
    int row = 0, col = 0, length = 1;  // from 0 in the window
    uint8_t highlight = 0, flags = 0x02;
    char hot = ' ';
    std::string target;
};

// One topic. chars, attrs and flags run side by side, row by row, with width * height entries
// each; a test that replaces one of them must keep that length. When next is set, the links are
// not written.
struct BuiltTopic {
    std::string name;
    int width = 1, height = 1;
    uint8_t row_byte = 0, col = 0;  // fixed position: row_byte | 0x80
    std::vector<uint8_t> chars, attrs, flags;
    std::vector<BuiltLink> links;
    std::string next;  // page record

    // A window of `rows` (each padded with blanks to width) in one attribute.
    static BuiltTopic make(const std::string& name, int width, const std::vector<std::string>& rows, uint8_t attr) {
        BuiltTopic t;
        t.name = name;
        t.width = width;
        t.height = static_cast<int>(rows.size());
        for (const std::string& r : rows) {
            for (int c = 0; c < width; ++c) {
                // A row shorter than the width is filled with blanks, and a longer one is cut,
                // because the loop runs over the width and not over the text.
                t.chars.push_back(c < static_cast<int>(r.size()) ? static_cast<uint8_t>(r[c]) : ' ');
                t.attrs.push_back(attr);
                t.flags.push_back(0);
            }
        }
        return t;
    }
    size_t cell(int row, int col) const { return static_cast<size_t>(row * width + col); }
};

// Names have a fixed size of 8 bytes: P1 is followed by six blanks, and characters after the
// eighth are dropped.
inline void put_name(std::vector<uint8_t>& v, const std::string& s) {
    for (size_t i = 0; i < 8; ++i) v.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : ' ');
}

// plane: true for the plane layout (tag E0 49), else cell pairs (DE 49).
inline std::vector<uint8_t> build_help(const std::vector<BuiltTopic>& topics, bool plane) {
    // The order is tag, index offset, topics, index. The offset is not known until the topics are
    // written, so it starts as 0 and is filled in near the end.
    std::vector<uint8_t> f;
    platform::append16(f, plane ? 0x49E0 : 0x49DE);
    platform::append32(f, 0);
    std::vector<std::pair<std::string, uint32_t>> index;
    for (const BuiltTopic& t : topics) {
        // Taken before anything of the topic is written, so the index entry points at its header.
        index.push_back({t.name, static_cast<uint32_t>(f.size())});
        std::vector<uint8_t> text, flags;
        const size_t n = t.chars.size();
        if (plane) {
            // A 10 x 5 window has 50 cells, which gives a text block of 1 + 50 + 50 = 101 bytes
            // and a flag block of 51.
            text.push_back(0);  // stored as it is
            text.insert(text.end(), t.chars.begin(), t.chars.end());
            text.insert(text.end(), t.attrs.begin(), t.attrs.end());
            flags.push_back(0);
            flags.insert(flags.end(), t.flags.begin(), t.flags.end());
        } else {
            for (size_t i = 0; i < n; ++i) {
                // FF introduces a run, so a cell whose character is FF has to be written as one:
                // FF, character, attribute, count 1.
                if (t.chars[i] == 0xFF) text.push_back(0xFF);  // a run of one
                text.push_back(t.chars[i]);
                text.push_back(t.attrs[i]);
                if (t.chars[i] == 0xFF) text.push_back(1);
            }
            std::vector<uint8_t> fl = t.flags;
            // Flags are written in pairs too; three flags become four bytes.
            if (fl.size() % 2) fl.push_back(0);
            for (size_t i = 0; i < fl.size(); i += 2) {
                if (fl[i] == 0xFF) flags.push_back(0xFF);
                flags.push_back(fl[i]);
                flags.push_back(fl[i + 1]);
                if (fl[i] == 0xFF) flags.push_back(1);
            }
        }
        // Both sizes must fit in 16 bits, as the cast would silently cut a larger one.
        platform::append16(f, static_cast<uint16_t>(text.size()));
        platform::append16(f, static_cast<uint16_t>(flags.size()));
        platform::append16(f, 0);
        f.push_back(static_cast<uint8_t>(t.height));
        f.push_back(static_cast<uint8_t>(t.width));
        f.push_back(t.row_byte);
        f.push_back(t.col);
        if (!t.next.empty()) {
            f.push_back(1);
            platform::append16(f, 0);
            put_name(f, t.next);
        } else if (!t.links.empty()) {
            // The count is one more than the number of links, so a single link gives 2 and cannot
            // be taken for the page record, which uses 1.
            f.push_back(static_cast<uint8_t>(t.links.size() + 1));
            for (const BuiltLink& l : t.links) {
                f.push_back(static_cast<uint8_t>(l.row));
                f.push_back(static_cast<uint8_t>(l.col));
                f.push_back(static_cast<uint8_t>(l.length));
                f.push_back(l.highlight);
                f.push_back(l.flags);
                f.push_back(static_cast<uint8_t>(l.hot));
                put_name(f, l.target);
            }
        } else {
            f.push_back(0);
        }
        f.insert(f.end(), text.begin(), text.end());
        f.insert(f.end(), flags.begin(), flags.end());
    }
    // The index is in name order, whatever the order of the topics.
    std::sort(index.begin(), index.end());
    // The index starts at the present end of the data, so this has to come before its first entry
    // is appended.
    platform::put32(f.data() + 2, static_cast<uint32_t>(f.size()));
    for (const auto& e : index) {
        put_name(f, e.first);
        platform::append32(f, e.second);
    }
    return f;
}

}  // namespace vm::test
