/*
 * Converts block 0 of a key file between its stored bytes and a KeyHeader. Both directions use the
 * same offset constants, so a field added to one function must be added to the other or its value
 * is lost when the header is rewritten.
 */
#include "data/key_format.h"

#include <cstring>

#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::put16, platform::put32;

// Overwrites all 512 bytes of block, so the caller's buffer must be that large; bytes 24 to 27 and
// 35 to 511 end up zero.
void encode_key_header(const KeyHeader& h, uint8_t* block) {
    std::memset(block, 0, kBlockSize);  // every byte not listed is zero
    put32(block + key_header_field::kRoot, h.root);
    put32(block + key_header_field::kEntryCount, h.entry_count);
    put32(block + key_header_field::kNodeCount, h.node_count);
    put32(block + key_header_field::kLastLeaf, h.last_leaf);
    put32(block + key_header_field::kLastRecord, h.last_record);
    put32(block + key_header_field::kFirstRecord, h.first_record);
    block[key_header_field::kFlags] = h.flags;
    block[key_header_field::kCapacity] = h.capacity;
    block[key_header_field::kComponents] = h.components;
    // These two fields start at odd offsets, 31 and 33, so a plain uint16_t access could be
    // misaligned.
    put16(block + key_header_field::kEntrySize, h.entry_size);
    put16(block + key_header_field::kDepth, h.depth);
}

// Every default of KeyHeader is replaced by the stored value, unchecked: an all-zero block yields
// root 0 and depth 0, not 1.
KeyHeader decode_key_header(const uint8_t* block) {
    KeyHeader h;
    h.root = get32(block + key_header_field::kRoot);
    h.entry_count = get32(block + key_header_field::kEntryCount);
    h.node_count = get32(block + key_header_field::kNodeCount);
    h.last_leaf = get32(block + key_header_field::kLastLeaf);
    h.last_record = get32(block + key_header_field::kLastRecord);
    h.first_record = get32(block + key_header_field::kFirstRecord);
    h.flags = block[key_header_field::kFlags];
    h.capacity = block[key_header_field::kCapacity];
    h.components = block[key_header_field::kComponents];
    h.entry_size = get16(block + key_header_field::kEntrySize);
    h.depth = get16(block + key_header_field::kDepth);
    return h;
}

}  // namespace vm::data
