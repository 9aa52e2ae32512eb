/*
 * Converts a key file's header between KeyHeader and its 512-byte block field by field, so that
 * neither struct padding nor the machine's byte order reaches the disk.
 */
#include "data/key_format.h"

#include <cstring>

#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::put16, platform::put32;

// Overwrites all kBlockSize bytes of block, so the clearing has to come before the fields.
void encode_key_header(const KeyHeader& h, uint8_t* block) {
    std::memset(block, 0, kBlockSize);  // every byte not listed is zero
    put32(block + kh::kRoot, h.root);
    put32(block + kh::kEntryCount, h.entry_count);
    put32(block + kh::kNodeCount, h.node_count);
    put32(block + kh::kLastLeaf, h.last_leaf);
    put32(block + kh::kLastRecord, h.last_record);
    put32(block + kh::kFirstRecord, h.first_record);
    block[kh::kFlags] = h.flags;
    block[kh::kCapacity] = h.capacity;
    block[kh::kComponents] = h.components;
    // Starts at odd offset 31, as depth does at 33, so neither can go through an aligned 16-bit
    // pointer.
    put16(block + kh::kEntrySize, h.entry_size);
    put16(block + kh::kDepth, h.depth);
}

// Checks no value; bytes outside the fields, such as 24 to 27, are dropped, and encoding the
// result writes them as zero.
KeyHeader decode_key_header(const uint8_t* block) {
    KeyHeader h;
    h.root = get32(block + kh::kRoot);
    h.entry_count = get32(block + kh::kEntryCount);
    h.node_count = get32(block + kh::kNodeCount);
    h.last_leaf = get32(block + kh::kLastLeaf);
    h.last_record = get32(block + kh::kLastRecord);
    h.first_record = get32(block + kh::kFirstRecord);
    h.flags = block[kh::kFlags];
    h.capacity = block[kh::kCapacity];
    h.components = block[kh::kComponents];
    h.entry_size = get16(block + kh::kEntrySize);
    h.depth = get16(block + kh::kDepth);
    return h;
}

}  // namespace vm::data
