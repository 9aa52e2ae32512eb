// The key file format: 512-byte blocks; block 0 the header, blocks 1 and up
// the nodes of a B+-tree. A node holds a count, its next, previous and parent
// node numbers and up to `capacity` entries of (long, key value): in a leaf
// the long is a record number, above the leaves a child node number, whose
// subtree's highest key value the entry carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::data {

constexpr size_t kBlockSize = 512;
constexpr size_t kNodeHeaderSize = 13;
// Room for entries in a block, from which the capacity is taken:
// floor(499 / entry size).
constexpr size_t kNodeEntryRoom = kBlockSize - kNodeHeaderSize;
constexpr size_t kEntryLinkSize = 4;

// Offsets in block 0.
namespace kh {
constexpr size_t kRoot = 0;
constexpr size_t kEntryCount = 4;
constexpr size_t kNodeCount = 8;
constexpr size_t kLastLeaf = 12;
constexpr size_t kLastRecord = 16;
constexpr size_t kFirstRecord = 20;
constexpr size_t kFlags = 28;
constexpr size_t kCapacity = 29;
constexpr size_t kComponents = 30;
constexpr size_t kEntrySize = 31;
constexpr size_t kDepth = 33;
}  // namespace kh

// Offsets in a node.
namespace kn {
constexpr size_t kCount = 0;
constexpr size_t kNext = 1;
constexpr size_t kPrevious = 5;
constexpr size_t kParent = 9;
constexpr size_t kEntries = kNodeHeaderSize;
}  // namespace kn

struct KeyHeader {
    uint32_t root = 1;
    uint32_t entry_count = 0;
    uint32_t node_count = 1;
    uint32_t last_leaf = 1;
    uint32_t last_record = 0;
    uint32_t first_record = 0;
    uint8_t flags = 0;
    uint8_t capacity = 0;
    uint8_t components = 0;
    uint16_t entry_size = 0;
    uint16_t depth = 1;
};

void encode_key_header(const KeyHeader& h, uint8_t* block);  // a whole block
KeyHeader decode_key_header(const uint8_t* block);

inline size_t node_capacity(size_t entry_size) { return kNodeEntryRoom / entry_size; }

}  // namespace vm::data
