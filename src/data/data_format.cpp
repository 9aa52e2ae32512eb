/*
 * Moves the data file's header between its 85 bytes on disk and the DataHeader held in memory, and
 * builds the header of a new, empty file from its declaration. Encoding and decoding go through
 * the same offset table, so a field added or resized has to change in both, or a header read and
 * written back would not keep it. For a new file, new_data_header fills the struct,
 * new_data_file_image stamps the time and date, and encode_data_header then lays out the bytes.
 */
#include "data/data_format.h"

#include <cstring>

#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::put16, platform::put32;

void encode_data_header(const DataHeader& h, uint8_t* out) {
    // Clears whatever the caller's buffer held; this alone gives bytes 71 to 74 their zeros, as no
    // put below touches them.
    std::memset(out, 0, kDataHeaderSize);
    put16(out + data_header_field::kSignature, h.signature);
    put16(out + data_header_field::kAttributes, h.attributes);
    out[data_header_field::kKeyCount] = h.key_count;
    put32(out + data_header_field::kSlotCount, h.slot_count);
    put32(out + data_header_field::kDeletedCount, h.deleted_count);
    put16(out + data_header_field::kFieldCount, h.field_count);
    put16(out + data_header_field::kPictureCount, h.picture_count);
    put16(out + data_header_field::kArrayCount, h.array_count);
    put16(out + data_header_field::kRecordLength, h.slot_length);
    put32(out + data_header_field::kFirstSlotOffset, h.first_slot_offset);
    put32(out + data_header_field::kLastLive, h.last_live);
    put32(out + data_header_field::kFirstLive, h.first_live);
    put32(out + data_header_field::kFreeHead, h.free_head);
    std::memcpy(out + data_header_field::kRecordLabel, h.record_label, kLabelWidth);
    std::memcpy(out + data_header_field::kMemoLabel, h.memo_label, kLabelWidth);
    std::memcpy(out + data_header_field::kPrefix, h.prefix, kPrefixWidth);
    std::memcpy(out + data_header_field::kSecondPrefix, h.second_prefix, kPrefixWidth);
    put16(out + data_header_field::kMemoSize, h.memo_size);
    put16(out + data_header_field::kMemoWord, h.memo_word);
    // data_header_field::kReserved: four bytes, always written as zeros.
    put32(out + data_header_field::kUpdateTime, h.update_time);
    put32(out + data_header_field::kUpdateDate, h.update_date);
    put16(out + data_header_field::kHeaderCheck, h.header_check);
}

// Checks nothing: signature, counts and offsets come back as the bytes give them, so judging them
// is left to the caller. `in` must have 85 readable bytes.
DataHeader decode_data_header(const uint8_t* in) {
    DataHeader h;
    h.signature = get16(in + data_header_field::kSignature);
    h.attributes = get16(in + data_header_field::kAttributes);
    h.key_count = in[data_header_field::kKeyCount];
    h.slot_count = get32(in + data_header_field::kSlotCount);
    h.deleted_count = get32(in + data_header_field::kDeletedCount);
    h.field_count = get16(in + data_header_field::kFieldCount);
    h.picture_count = get16(in + data_header_field::kPictureCount);
    h.array_count = get16(in + data_header_field::kArrayCount);
    h.slot_length = get16(in + data_header_field::kRecordLength);
    h.first_slot_offset = get32(in + data_header_field::kFirstSlotOffset);
    h.last_live = get32(in + data_header_field::kLastLive);
    h.first_live = get32(in + data_header_field::kFirstLive);
    h.free_head = get32(in + data_header_field::kFreeHead);
    // Labels and prefixes are fixed-width bytes with no terminating zero, so they are copied by
    // width and must not be treated as C strings.
    std::memcpy(h.record_label, in + data_header_field::kRecordLabel, kLabelWidth);
    std::memcpy(h.memo_label, in + data_header_field::kMemoLabel, kLabelWidth);
    std::memcpy(h.prefix, in + data_header_field::kPrefix, kPrefixWidth);
    std::memcpy(h.second_prefix, in + data_header_field::kSecondPrefix, kPrefixWidth);
    h.memo_size = get16(in + data_header_field::kMemoSize);
    h.memo_word = get16(in + data_header_field::kMemoWord);
    h.update_time = get32(in + data_header_field::kUpdateTime);
    h.update_date = get32(in + data_header_field::kUpdateDate);
    h.header_check = get16(in + data_header_field::kHeaderCheck);
    return h;
}

namespace {
// Fills with blanks first, then copies over them: "ABC" in a width of 12 gives three letters and
// nine blanks. Longer text is cut at the width.
void put_padded(uint8_t* out, size_t width, const char* text) {
    std::memset(out, ' ', width);
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n < width ? n : width);
}
}  // namespace

// Slot counts, live range and free chain keep their zero defaults, which describe a file without
// records. The casts need at most 255 keys and a record of at most 65,530 bytes.
DataHeader new_data_header(const FileDecl& decl) {
    DataHeader h;
    h.attributes = decl.attributes;
    h.key_count = static_cast<uint8_t>(decl.keys.size());
    h.field_count = static_cast<uint16_t>(decl.fields.size());
    h.slot_length = static_cast<uint16_t>(decl.record_length + kSlotHeaderSize);
    // Must match the image new_data_file_image builds, which puts this same area straight after
    // the header: a 200-byte area puts slot 1 at 285.
    h.first_slot_offset = static_cast<uint32_t>(kDataHeaderSize + descriptor_area(decl).size());
    put_padded(h.record_label, kLabelWidth, decl.record_label);
    // An empty text still writes twelve blanks, where the member's default would leave zeros.
    put_padded(h.memo_label, kLabelWidth, "");
    put_padded(h.prefix, kPrefixWidth, decl.prefix);
    put_padded(h.second_prefix, kPrefixWidth, "");
    return h;
}

}  // namespace vm::data
