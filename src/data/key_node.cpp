/*
 * Shifts a node's fixed-size entries within its block and keeps the count byte in step, so used
 * entries stay contiguous from place 0.
 */
#include "data/key_node.h"

#include <cstring>

#include "platform/check.h"

namespace vm::data::key_node {

void set_entry(uint8_t* b, size_t entry_size, int i, uint32_t lnk, const uint8_t* val) {
    uint8_t* e = entry(b, entry_size, i);
    platform::put32(e, lnk);
    std::memmove(e + kEntryLinkSize, val, entry_size - kEntryLinkSize);
}

void insert_entry(uint8_t* b, size_t entry_size, int i, uint32_t lnk, const uint8_t* val) {
    const int entries = count(b);
    // With i equal to the count, the entry is appended and the shift moves nothing.
    VM_ASSERT(static_cast<size_t>(entries) < node_capacity(entry_size) && i >= 0 && i <= entries);
    uint8_t tmp[kBlockSize];
    // The shift below would overwrite or move those bytes before set_entry reads them.
    std::memcpy(tmp, val, entry_size - kEntryLinkSize);  // val may point into b
    std::memmove(entry(b, entry_size, i + 1), entry(b, entry_size, i), static_cast<size_t>(entries - i) * entry_size);
    set_entry(b, entry_size, i, lnk, tmp);
    set_count(b, entries + 1);
}

void remove_entry(uint8_t* b, size_t entry_size, int i) {
    const int entries = count(b);
    VM_ASSERT(i >= 0 && i < entries);
    std::memmove(entry(b, entry_size, i), entry(b, entry_size, i + 1),
                 static_cast<size_t>(entries - i - 1) * entry_size);
    // entries is still the old count: removing from 5 clears place 4.
    std::memset(entry(b, entry_size, entries - 1), 0, entry_size);
    set_count(b, entries - 1);
}

// Scans linearly because entries are ordered by key value, not by link.
int child_index(const uint8_t* b, size_t entry_size, uint32_t child) {
    for (int i = 0; i < count(b); ++i)
        if (link(b, entry_size, i) == child) return i;
    return -1;
}

}  // namespace vm::data::key_node
