/*
 * Converts the data file header between its 85-byte image and DataHeader, and builds the header of
 * a new file from its declaration. Encoding and decoding mirror each other, field by field through
 * the same dh offsets, so a field added to one must be added to the other or a rewrite would lose
 * it. Numbers go through the little-endian helpers instead of a copy of the struct, so the image
 * does not depend on the host's padding or byte order.
 */
#include "data/data_format.h"

#include <cstring>

#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::put16, platform::put32;

void encode_data_header(const DataHeader& h, uint8_t* out) {
    // The writes below cover all 85 bytes but the four reserved ones, which get their zeros from
    // here alone.
    std::memset(out, 0, kDataHeaderSize);
    put16(out + dh::kSignature, h.signature);
    put16(out + dh::kAttributes, h.attributes);
    out[dh::kKeyCount] = h.key_count;
    put32(out + dh::kSlotCount, h.slot_count);
    put32(out + dh::kDeletedCount, h.deleted_count);
    put16(out + dh::kFieldCount, h.field_count);
    put16(out + dh::kPictureCount, h.picture_count);
    put16(out + dh::kArrayCount, h.array_count);
    put16(out + dh::kRecordLength, h.record_length);
    put32(out + dh::kFirstSlotOffset, h.first_slot_offset);
    put32(out + dh::kLastLive, h.last_live);
    put32(out + dh::kFirstLive, h.first_live);
    put32(out + dh::kFreeHead, h.free_head);
    std::memcpy(out + dh::kRecordLabel, h.record_label, kLabelWidth);
    std::memcpy(out + dh::kMemoLabel, h.memo_label, kLabelWidth);
    std::memcpy(out + dh::kPrefix, h.prefix, kPrefixWidth);
    std::memcpy(out + dh::kSecondPrefix, h.second_prefix, kPrefixWidth);
    put16(out + dh::kMemoSize, h.memo_size);
    put16(out + dh::kMemoWord, h.memo_word);
    // dh::kReserved: four bytes, always written as zeros.
    put32(out + dh::kUpdateTime, h.update_time);
    put32(out + dh::kUpdateDate, h.update_date);
    put16(out + dh::kHeaderCheck, h.header_check);
}

// Needs 85 readable bytes. The values come back as stored, with the signature, counts and lengths
// unchecked.
DataHeader decode_data_header(const uint8_t* in) {
    DataHeader h;
    h.signature = get16(in + dh::kSignature);
    h.attributes = get16(in + dh::kAttributes);
    h.key_count = in[dh::kKeyCount];
    h.slot_count = get32(in + dh::kSlotCount);
    h.deleted_count = get32(in + dh::kDeletedCount);
    h.field_count = get16(in + dh::kFieldCount);
    h.picture_count = get16(in + dh::kPictureCount);
    h.array_count = get16(in + dh::kArrayCount);
    h.record_length = get16(in + dh::kRecordLength);
    h.first_slot_offset = get32(in + dh::kFirstSlotOffset);
    h.last_live = get32(in + dh::kLastLive);
    h.first_live = get32(in + dh::kFirstLive);
    h.free_head = get32(in + dh::kFreeHead);
    std::memcpy(h.record_label, in + dh::kRecordLabel, kLabelWidth);
    std::memcpy(h.memo_label, in + dh::kMemoLabel, kLabelWidth);
    std::memcpy(h.prefix, in + dh::kPrefix, kPrefixWidth);
    std::memcpy(h.second_prefix, in + dh::kSecondPrefix, kPrefixWidth);
    h.memo_size = get16(in + dh::kMemoSize);
    h.memo_word = get16(in + dh::kMemoWord);
    h.update_time = get32(in + dh::kUpdateTime);
    h.update_date = get32(in + dh::kUpdateDate);
    h.header_check = get16(in + dh::kHeaderCheck);
    return h;
}

namespace {
// Blanks go in first and the text over them, so "RECORD" in a width of 12 is followed by six
// blanks. Longer text is cut at the width, and no terminating zero is written.
void put_padded(uint8_t* out, size_t width, const char* text) {
    std::memset(out, ' ', width);
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n < width ? n : width);
}
}  // namespace

// The slot counts, live range and free chain head keep their default of 0, which describes a file
// without slots.
DataHeader new_data_header(const FileDecl& decl) {
    DataHeader h;
    h.attributes = decl.attributes;
    h.key_count = static_cast<uint8_t>(decl.keys.size());
    h.field_count = static_cast<uint16_t>(decl.fields.size());
    // The header holds the slot length, not the record length: 70 + 5 = 75 for the loan file.
    h.record_length = static_cast<uint16_t>(decl.record_length + kSlotHeaderSize);
    // The area is built here just for its size, so the offset follows the declaration. For the
    // loan file it is 85 + 106 = 191, which puts slot 2 at 266.
    h.first_slot_offset = static_cast<uint32_t>(kDataHeaderSize + descriptor_area(decl).size());
    put_padded(h.record_label, kLabelWidth, decl.record_label);
    put_padded(h.memo_label, kLabelWidth, "");
    put_padded(h.prefix, kPrefixWidth, decl.prefix);
    put_padded(h.second_prefix, kPrefixWidth, "");
    return h;
}

}  // namespace vm::data
