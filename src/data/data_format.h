// The data file format: an 85-byte header, the descriptor area, then the
// record slots. A slot is a 5-byte slot header (status byte, link) followed
// by the record's bytes. All integers are little-endian.
//
// Header
//   offset  size  meaning
//   0       2     signature: the bytes "C3"
//   2       2     attributes (declaration.h: kAttr...)
//   4       1     number of keys
//   5       4     slot count: slots ever used, the highest record number
//   9       4     deleted count: slots deleted and not reused
//   13      2     field count of the declaration
//   15      2     picture count
//   17      2     array count
//   19      2     slot length: the record's length plus the 5-byte slot header
//   21      4     offset of slot 1 (the end of the descriptor area)
//   25      4     last live slot (0: none)
//   29      4     first live slot (0: none)
//   33      4     head of the free chain of deleted slots (0: none)
//   37      12    record label, blank-padded
//   49      12    memo label, blank-padded
//   61      3     prefix
//   64      3     second prefix
//   67      2     memo size
//   69      2     memo word
//   71      4     reserved, always zero
//   75      4     time of the last update: hundredths of a second since midnight, plus 1
//   79      4     date of the last update: days since 28 December 1800
//   83      2     header check (0)
//
// Descriptor area: from offset 85 to the offset of slot 1 (the field
// descriptors of the declaration).
//
// Slot n, at offset of slot 1 + (n - 1) x slot length
//   0       1     status (kSlot... below): added, changed, deleted, held
//   1       4     link: the next slot of the free chain, in a deleted slot
//   5       -     the record's bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/declaration.h"

namespace vm::data {

constexpr size_t kDataHeaderSize = 85;
constexpr uint16_t kDataSignature = 0x3343;  // the bytes "C3"
constexpr size_t kSlotHeaderSize = 5;
constexpr size_t kLabelWidth = 12;  // record and memo labels
constexpr size_t kPrefixWidth = 3;

// Offsets in the header.
namespace data_header_field {
constexpr size_t kSignature = 0;
constexpr size_t kAttributes = 2;
constexpr size_t kKeyCount = 4;
constexpr size_t kSlotCount = 5;
constexpr size_t kDeletedCount = 9;
constexpr size_t kFieldCount = 13;
constexpr size_t kPictureCount = 15;
constexpr size_t kArrayCount = 17;
constexpr size_t kRecordLength = 19;  // the slot length (DataHeader::slot_length)
constexpr size_t kFirstSlotOffset = 21;
constexpr size_t kLastLive = 25;
constexpr size_t kFirstLive = 29;
constexpr size_t kFreeHead = 33;
constexpr size_t kRecordLabel = 37;
constexpr size_t kMemoLabel = 49;
constexpr size_t kPrefix = 61;
constexpr size_t kSecondPrefix = 64;
constexpr size_t kMemoSize = 67;
constexpr size_t kMemoWord = 69;
constexpr size_t kReserved = 71;
constexpr size_t kUpdateTime = 75;
constexpr size_t kUpdateDate = 79;
constexpr size_t kHeaderCheck = 83;
}  // namespace data_header_field

// Status byte bits of a slot.
constexpr uint8_t kSlotAdded = 0x01;
constexpr uint8_t kSlotChanged = 0x04;
constexpr uint8_t kSlotDeleted = 0x10;
constexpr uint8_t kSlotHeld = 0x40;

// The header as held in memory. Fields this program never changes are kept
// as read, so a rewrite gives them back unchanged.
struct DataHeader {
    uint16_t signature = kDataSignature;
    uint16_t attributes = 0;
    uint8_t key_count = 0;
    uint32_t slot_count = 0;
    uint32_t deleted_count = 0;
    uint16_t field_count = 0;
    uint16_t picture_count = 0;
    uint16_t array_count = 0;
    uint16_t slot_length = 0;  // the header field "record length": a slot, the record and its 5-byte header
    uint32_t first_slot_offset = 0;
    uint32_t last_live = 0;
    uint32_t first_live = 0;
    uint32_t free_head = 0;
    uint8_t record_label[kLabelWidth] = {};
    uint8_t memo_label[kLabelWidth] = {};
    uint8_t prefix[kPrefixWidth] = {};
    uint8_t second_prefix[kPrefixWidth] = {};
    uint16_t memo_size = 0;
    uint16_t memo_word = 0;
    uint32_t update_time = 0;
    uint32_t update_date = 0;
    uint16_t header_check = 0;
};

void encode_data_header(const DataHeader& h, uint8_t* out);  // kDataHeaderSize bytes
DataHeader decode_data_header(const uint8_t* in);

// The header create writes for a declaration (time and date left 0).
DataHeader new_data_header(const FileDecl& decl);

// File offset of record n (from 1).
inline uint64_t slot_offset(const DataHeader& h, uint32_t n) {
    return h.first_slot_offset + static_cast<uint64_t>(n - 1) * h.slot_length;
}

}  // namespace vm::data
