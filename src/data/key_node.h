// The fields of one key node, read and changed in the bytes of its block
// (key_format.h gives the layout). Everything that reads or writes key nodes
// goes through these: the key file, its checker and the bottom-up build.
//
// Entries are `entry_size` bytes each: a 4-byte link (a record number in a
// leaf, a child node above the leaves) and the key value. Nothing here
// checks a count or a link against the file: a block from the disk is
// checked by whoever reads it before it is trusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/key_format.h"
#include "platform/le.h"

namespace vm::data::key_node {

inline int count(const uint8_t* b) { return b[key_node_field::kCount]; }
inline uint32_t next(const uint8_t* b) { return platform::get32(b + key_node_field::kNext); }
inline uint32_t prev(const uint8_t* b) { return platform::get32(b + key_node_field::kPrevious); }
inline uint32_t parent(const uint8_t* b) { return platform::get32(b + key_node_field::kParent); }

inline void set_count(uint8_t* b, int entries) { b[key_node_field::kCount] = static_cast<uint8_t>(entries); }
inline void set_next(uint8_t* b, uint32_t node) { platform::put32(b + key_node_field::kNext, node); }
inline void set_prev(uint8_t* b, uint32_t node) { platform::put32(b + key_node_field::kPrevious, node); }
inline void set_parent(uint8_t* b, uint32_t node) { platform::put32(b + key_node_field::kParent, node); }

inline const uint8_t* entry(const uint8_t* b, size_t entry_size, int i) {
    return b + key_node_field::kEntries + static_cast<size_t>(i) * entry_size;
}
inline uint8_t* entry(uint8_t* b, size_t entry_size, int i) {
    return b + key_node_field::kEntries + static_cast<size_t>(i) * entry_size;
}
// The bytes of a node that its header and its first `entries` entries
// take; the rest of the block follows.
inline size_t used_bytes(size_t entry_size, int entries) {
    return key_node_field::kEntries + static_cast<size_t>(entries) * entry_size;
}
inline uint32_t link(const uint8_t* b, size_t entry_size, int i) { return platform::get32(entry(b, entry_size, i)); }
inline const uint8_t* value(const uint8_t* b, size_t entry_size, int i) {
    return entry(b, entry_size, i) + kEntryLinkSize;
}

// Entry i becomes (lnk, val); val is entry_size - 4 bytes and may lie in b.
void set_entry(uint8_t* b, size_t entry_size, int i, uint32_t lnk, const uint8_t* val);
// Entries from i move one place right and (lnk, val) goes in at i; the
// count grows. The caller has made sure there is room.
void insert_entry(uint8_t* b, size_t entry_size, int i, uint32_t lnk, const uint8_t* val);
// Entries after i move one place left; the freed last place is zeroed.
void remove_entry(uint8_t* b, size_t entry_size, int i);
// The place of the entry linking to child, or -1.
int child_index(const uint8_t* b, size_t entry_size, uint32_t child);

}  // namespace vm::data::key_node
