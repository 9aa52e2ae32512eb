/*
 * Holds the loan file's declaration and the routines driven by a declaration: writing its
 * descriptor images and making key values from records. The same key components serve both, so a
 * change to them alters the stored descriptors and the key values together. Key values have a
 * fixed length, the sum of their components, and carry no terminator.
 */
#include "data/declaration.h"

#include <cstring>

#include "platform/le.h"

namespace vm::data {

using platform::put16;

namespace {

// The descriptor images: a field is 27 bytes, a key 19 and a component 6.
constexpr size_t kFieldDescSize = 27;
constexpr size_t kKeyDescSize = 19;
constexpr size_t kComponentDescSize = 6;

// Pads with blanks and cuts at 16 bytes without a terminating zero: "TAP:BORROW" is followed by
// six blanks.
void put_name(uint8_t* p, const char* name) {
    std::memset(p, ' ', kNameWidth);
    const size_t n = std::strlen(name);
    std::memcpy(p, name, n < kNameWidth ? n : kNameWidth);
}

}  // namespace

size_t KeyDecl::length() const {
    size_t n = 0;
    for (const KeyComponent& c : components) n += c.length;
    return n;
}

const FileDecl& loan_declaration() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const FileDecl decl{
        "LENDO.DAT",
        "TAP",
        "RECORD",
        kAttrCreate | kAttrReuseSlots,
        70,
        {
            {"TAP:BORROW", kFieldText, 0, 30},
            {"TAP:TAPE", kFieldText, 30, 10},
            {"TAP:COMMENT", kFieldText, 40, 30},
        },
        {
            {"TAP:LENDO_KEY", kKeyDuplicates | kKeyFoldCase, {{kFieldText, 1, 0, 30}}},
        },
    };
    return decl;
}

// The loan file gives 3 x 27 bytes of fields, 19 of key and 6 of component: 106 in all. The first
// data slot's offset is computed from this size, so a change in layout moves every slot.
std::vector<uint8_t> descriptor_area(const FileDecl& decl) {
    std::vector<uint8_t> out;
    for (const FieldDecl& f : decl.fields) {
        uint8_t d[kFieldDescSize] = {};
        d[0] = f.type;
        put_name(d + 1, f.name);
        put16(d + 17, f.offset);
        put16(d + 19, f.length);
        out.insert(out.end(), d, d + kFieldDescSize);  // bytes 21-26 stay zero for text
    }
    for (const KeyDecl& k : decl.keys) {
        uint8_t d[kKeyDescSize] = {};
        d[0] = static_cast<uint8_t>(k.components.size());
        put_name(d + 1, k.name);
        d[17] = k.flags;
        d[18] = static_cast<uint8_t>(k.length());
        // The length has a single byte here, so a key's components may add up to 255 at most.
        out.insert(out.end(), d, d + kKeyDescSize);
        for (const KeyComponent& c : k.components) {
            uint8_t cd[kComponentDescSize] = {};
            cd[0] = c.type;
            put16(cd + 1, c.field);
            put16(cd + 3, c.offset);
            cd[5] = c.length;
            out.insert(out.end(), cd, cd + kComponentDescSize);
        }
    }
    return out;
}

void fold_case(uint8_t* value, size_t length) {
    // Without a branch per byte: a key is folded on every record read.
    for (size_t i = 0; i < length; ++i) {
        // The cast makes bytes below 'a' wrap to large values, so one comparison tests both ends:
        // 'c' gives 2 and is folded, 'A' gives 224 and is not.
        const uint8_t lower = static_cast<uint8_t>(value[i] - 'a') < 26 ? 0x20 : 0;
        value[i] = static_cast<uint8_t>(value[i] - lower);
    }
}

// The value buffer must have room for key.length() bytes. Folding works on the copy, so the record
// keeps its own case.
void build_key_value(const KeyDecl& key, const uint8_t* record, uint8_t* value) {
    size_t at = 0;
    for (const KeyComponent& c : key.components) {
        std::memcpy(value + at, record + c.offset, c.length);
        at += c.length;
    }
    if (key.flags & kKeyFoldCase) fold_case(value, at);
}

bool key_value_blank(const uint8_t* value, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (value[i] != ' ') return false;
    return true;
}

}  // namespace vm::data
