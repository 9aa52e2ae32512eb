/*
 * Converts the journal header and its records between structs and their bytes, working in memory
 * alone. Encoding fills a zeroed area field by field and computes the CRC last. Decoding checks
 * before it believes: signature and identity first, then the length, then the CRC, and only then
 * the ranges, so that each check bounds the reads of the next. Encoder and decoder step over
 * ranges with the same rounding to 8 bytes, so a change of layout must be made in both.
 */
#include "data/journal_format.h"

#include <cstring>

#include "data/crc32c.h"
#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::get64, platform::put16, platform::put32, platform::put64;

namespace {

// Adding 7 and clearing the low three bits rounds up: 85 becomes 92, then 88, while 88 stays 88.
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

void encode_journal_header(const JournalHeader& h, uint8_t* out) {
    // Zeroing first gives the reserved fields and the gap before the CRC fixed values. out must
    // have room for kJournalHeaderSize bytes.
    std::memset(out, 0, kJournalHeaderSize);
    std::memcpy(out + journal_header::kSignature, kJournalSignature, sizeof kJournalSignature);
    put16(out + journal_header::kVersion, kJournalVersion);
    put32(out + journal_header::kFirstRecord, kJournalFirstRecord);
    put64(out + journal_header::kGeneration, h.generation);
    put64(out + journal_header::kFirstSequence, h.first_sequence);
    put32(out + journal_header::kCheckpointSize, h.checkpoint_size);
    std::memcpy(out + journal_header::kBaseHeader, h.base, kDataHeaderSize);
    // Must stay the last write: a field changed after it would make the header fail to decode.
    put32(out + journal_header::kCrc, crc32c(out, journal_header::kCrc));
}

bool decode_journal_header(const uint8_t* in, JournalHeader& out) {
    if (std::memcmp(in + journal_header::kSignature, kJournalSignature, sizeof kJournalSignature) != 0) return false;
    if (get16(in + journal_header::kVersion) != kJournalVersion ||
        get32(in + journal_header::kFirstRecord) != kJournalFirstRecord)
        return false;
    if (get32(in + journal_header::kCrc) != crc32c(in, journal_header::kCrc)) return false;
    // Fields are copied only once the CRC matches, so a false return leaves out as it was.
    out.generation = get64(in + journal_header::kGeneration);
    out.first_sequence = get64(in + journal_header::kFirstSequence);
    out.checkpoint_size = get32(in + journal_header::kCheckpointSize);
    std::memcpy(out.base, in + journal_header::kBaseHeader, kDataHeaderSize);
    return true;
}

size_t record_length_for(const std::vector<JournalRange>& ranges) {
    // One range of 85 bytes gives 32 + 8 + 16 + 88 = 144.
    size_t n = journal_record::kRanges + journal_record::kTrailer;
    for (const JournalRange& r : ranges) n += journal_record::kRangeBytes + round8(r.bytes.size());
    return n;
}

void encode_record(uint64_t generation, uint64_t sequence, const std::vector<JournalRange>& ranges,
                   std::vector<uint8_t>& out) {
    const size_t start = out.size();
    // Nothing here holds the ranges to decode_record's limits. The caller must keep to them, with
    // no empty range and at least one range, or the record will not read back.
    const size_t length = record_length_for(ranges);
    out.resize(start + length, 0);
    // Taken after the resize, which may move the buffer. The resize also supplies the zeros for
    // padding and reserved fields.
    uint8_t* p = out.data() + start;
    std::memcpy(p + journal_record::kSignature, kRecordSignature, sizeof kRecordSignature);
    put32(p + journal_record::kLength, static_cast<uint32_t>(length));
    put64(p + journal_record::kGeneration, generation);
    put64(p + journal_record::kSequence, sequence);
    put32(p + journal_record::kRangeCount, static_cast<uint32_t>(ranges.size()));
    size_t at = journal_record::kRanges;
    for (const JournalRange& r : ranges) {
        p[at + journal_record::kRangeFile] = static_cast<uint8_t>(r.file);
        put32(p + at + journal_record::kRangeLength, static_cast<uint32_t>(r.bytes.size()));
        put64(p + at + journal_record::kRangeOffset, r.offset);
        std::memcpy(p + at + journal_record::kRangeBytes, r.bytes.data(), r.bytes.size());
        // After an 85-byte range at 32 this gives 32 + 16 + 88 = 136, where the trailer of the
        // 144-byte record begins.
        at += journal_record::kRangeBytes + round8(r.bytes.size());
    }
    put32(p + length - 4, crc32c(p, length - 4));
}

RecordRead decode_record(const uint8_t* p, size_t avail, uint64_t generation, uint64_t sequence, JournalRecord& out,
                         size_t& length) {
    // On every result but kWhole, length stays 0 and out is untouched.
    length = 0;
    // A record of another generation or sequence, or none at all, ends the
    // journal: what lies beyond is what earlier generations left.
    if (avail < journal_record::kRanges) return RecordRead::kEnd;
    if (std::memcmp(p + journal_record::kSignature, kRecordSignature, sizeof kRecordSignature) != 0)
        return RecordRead::kEnd;
    if (get64(p + journal_record::kGeneration) != generation || get64(p + journal_record::kSequence) != sequence)
        return RecordRead::kEnd;
    const size_t len = get32(p + journal_record::kLength);
    // The length comes straight from the disk and says where the CRC lies, so it is bounded before
    // use. A bad one counts as torn, since no CRC has confirmed it yet.
    if (len < journal_record::kRanges + journal_record::kTrailer || len % 8 != 0 || len > kMaxRecordLength ||
        len > avail)
        return RecordRead::kTorn;
    if (get32(p + len - 4) != crc32c(p, len - 4)) return RecordRead::kTorn;
    const uint32_t count = get32(p + journal_record::kRangeCount);
    // From here on the CRC has matched, so whatever is wrong is reported as kMalformed and no
    // longer as kTorn.
    if (count == 0 || count > kMaxRanges) return RecordRead::kMalformed;
    JournalRecord rec;
    rec.sequence = sequence;
    rec.ranges.reserve(count);
    size_t at = journal_record::kRanges;
    for (uint32_t i = 0; i < count; ++i) {
        // The range's head must fit before its fields are read. The subtraction cannot wrap, as
        // len is at least 40.
        if (at + journal_record::kRangeBytes > len - journal_record::kTrailer) return RecordRead::kMalformed;
        const uint8_t file = p[at + journal_record::kRangeFile];
        const size_t n = get32(p + at + journal_record::kRangeLength);
        const uint64_t offset = get64(p + at + journal_record::kRangeOffset);
        // Bounding n here also keeps the rounded sum in the next check from overflowing.
        if (file >= kLoanFiles || n == 0 || n > kMaxRangeLength || offset > kMaxRangeOffset)
            return RecordRead::kMalformed;
        if (at + journal_record::kRangeBytes + round8(n) > len - journal_record::kTrailer)
            return RecordRead::kMalformed;
        JournalRange r;
        r.file = static_cast<LoanFile>(file);
        r.offset = offset;
        r.bytes.assign(p + at + journal_record::kRangeBytes, p + at + journal_record::kRangeBytes + n);
        rec.ranges.push_back(std::move(r));
        at += journal_record::kRangeBytes + round8(n);
    }
    // The ranges must end exactly at the trailer; a count that is too low would leave bytes
    // unaccounted for.
    if (at != len - journal_record::kTrailer) return RecordRead::kMalformed;
    out = std::move(rec);
    length = len;
    return RecordRead::kWhole;
}

}  // namespace vm::data
