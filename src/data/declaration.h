// The declaration of a keyed file: its name, prefix, record label, attribute
// word, fields and keys. The record operations are written against a
// declaration, and the data file stores its images in the descriptor area.
// This program declares one file: the loan file TAP with its key
// TAP:LENDO_KEY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::data {

// Attribute word bits.
constexpr uint16_t kAttrLocked = 0x0001;      // a station holds the file locked
constexpr uint16_t kAttrForbidden = 0x0010;   // must be clear in a valid file
constexpr uint16_t kAttrReuseSlots = 0x0020;  // deleted slots are reused
constexpr uint16_t kAttrCreate = 0x0080;      // CREATE may create the file

// Key flag bits.
constexpr uint8_t kKeyKindMask = 0x0F;    // 0: the key lives in its own key file
constexpr uint8_t kKeyDuplicates = 0x10;  // equal key values allowed
constexpr uint8_t kKeyFoldCase = 0x20;    // a to z folded to upper case
constexpr uint8_t kKeyBlanks = 0x40;      // blank values are kept in the key

constexpr uint8_t kFieldText = 3;  // field and component type code of text

constexpr size_t kNameWidth = 16;  // field and key names in descriptors

struct FieldDecl {
    const char* name;  // with prefix, e.g. "TAP:BORROW"
    uint8_t type;
    uint16_t offset;  // in the record
    uint16_t length;
};

struct KeyComponent {
    uint8_t type;
    uint16_t field;  // field number, from 1
    uint16_t offset;
    uint8_t length;
};

struct KeyDecl {
    const char* name;
    uint8_t flags;
    std::vector<KeyComponent> components;
    size_t length() const;  // key value length: the components' lengths
};

struct FileDecl {
    const char* name;          // file name as declared, e.g. "LENDO.DAT"
    const char* prefix;        // "TAP"
    const char* record_label;  // "RECORD"
    uint16_t attributes;
    uint16_t record_length;  // the record's bytes (70 for the loan file)
    std::vector<FieldDecl> fields;
    std::vector<KeyDecl> keys;
};

// The loan file.
const FileDecl& loan_declaration();

// The descriptor area written after the data file header: one image per
// field, then per key its descriptor and its components.
std::vector<uint8_t> descriptor_area(const FileDecl& decl);

// Builds a key value from a record: the components' bytes one after the
// other, then a to z folded to upper case when the key says so.
void build_key_value(const KeyDecl& key, const uint8_t* record, uint8_t* value);
// A value is blank when nothing is left after removing trailing spaces.
bool key_value_blank(const uint8_t* value, size_t length);
// Folds a to z to upper case in place; every other byte is left as it is.
void fold_case(uint8_t* value, size_t length);

}  // namespace vm::data
