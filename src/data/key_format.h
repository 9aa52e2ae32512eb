// The key file format: 512-byte blocks; block 0 the header, blocks 1 and up
// the nodes of a B+-tree. A node holds a count, its next, previous and parent
// node numbers and up to `capacity` entries of (long, key value): in a leaf
// the long is a record number, above the leaves a child node number, whose
// subtree's highest key value the entry carries. All integers are
// little-endian; node n lies at offset n x 512.
//
// Header (block 0; every byte not listed is zero)
//   offset  size  meaning
//   0       4     root node
//   4       4     entry count: the entries in the leaves
//   8       4     node count: nodes handed out, numbered from 1
//   12      4     last leaf: the rightmost node of the leaf level
//   16      4     record number of the last entry in key order (0: none)
//   20      4     record number of the first entry in key order (0: none)
//   28      1     flags (declaration.h: kKeyDuplicates, kKeyBlanks)
//   29      1     capacity: entries per node, floor(499 / entry size)
//   30      1     components of the key
//   31      2     entry size: 4 + key value length
//   33      2     depth: levels of the tree, 1 for a lone root leaf
//
// Node (blocks 1 and up; a node nothing uses any more is all zeros)
//   0       1     count: entries in use
//   1       4     next node of the same level (0: the last)
//   5       4     previous node of the same level (0: the first)
//   9       4     parent node (0: the root)
//   13      -     count entries of entry size bytes:
//                   0  4  record number (leaf) or child node (above)
//                   4  k  key value, blank-padded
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
namespace key_header_field {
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
}  // namespace key_header_field

// Offsets in a node.
namespace key_node_field {
constexpr size_t kCount = 0;
constexpr size_t kNext = 1;
constexpr size_t kPrevious = 5;
constexpr size_t kParent = 9;
constexpr size_t kEntries = kNodeHeaderSize;
}  // namespace key_node_field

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
