#include "data/journal_format.h"

#include <cstring>

#include "data/crc32c.h"
#include "platform/le.h"

namespace vm::data {

using platform::get16, platform::get32, platform::get64, platform::put16, platform::put32, platform::put64;

namespace {

constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

void encode_journal_header(const JournalHeader& h, uint8_t* out) {
    namespace jh = journal_header;
    std::memset(out, 0, kJournalHeaderSize);
    std::memcpy(out + jh::kSignature, kJournalSignature, sizeof kJournalSignature);
    put16(out + jh::kVersion, kJournalVersion);
    put32(out + jh::kFirstRecord, kJournalFirstRecord);
    put64(out + jh::kGeneration, h.generation);
    put64(out + jh::kFirstSequence, h.first_sequence);
    put32(out + jh::kCheckpointSize, h.checkpoint_size);
    std::memcpy(out + jh::kBaseHeader, h.base, kDataHeaderSize);
    put32(out + jh::kCrc, crc32c(out, jh::kCrc));
}

bool decode_journal_header(const uint8_t* in, JournalHeader& out) {
    namespace jh = journal_header;
    if (std::memcmp(in + jh::kSignature, kJournalSignature, sizeof kJournalSignature) != 0) return false;
    if (get16(in + jh::kVersion) != kJournalVersion || get32(in + jh::kFirstRecord) != kJournalFirstRecord)
        return false;
    if (get32(in + jh::kCrc) != crc32c(in, jh::kCrc)) return false;
    out.generation = get64(in + jh::kGeneration);
    out.first_sequence = get64(in + jh::kFirstSequence);
    out.checkpoint_size = get32(in + jh::kCheckpointSize);
    std::memcpy(out.base, in + jh::kBaseHeader, kDataHeaderSize);
    return true;
}

size_t record_length_for(const std::vector<JournalRange>& ranges) {
    namespace jr = journal_record;
    size_t n = jr::kRanges + jr::kTrailer;
    for (const JournalRange& r : ranges) n += jr::kRangeBytes + round8(r.bytes.size());
    return n;
}

void encode_record(uint64_t generation, uint64_t sequence, const std::vector<JournalRange>& ranges,
                   std::vector<uint8_t>& out) {
    namespace jr = journal_record;
    const size_t start = out.size();
    const size_t length = record_length_for(ranges);
    out.resize(start + length, 0);
    uint8_t* p = out.data() + start;
    std::memcpy(p + jr::kSignature, kRecordSignature, sizeof kRecordSignature);
    put32(p + jr::kLength, static_cast<uint32_t>(length));
    put64(p + jr::kGeneration, generation);
    put64(p + jr::kSequence, sequence);
    put32(p + jr::kRangeCount, static_cast<uint32_t>(ranges.size()));
    size_t at = jr::kRanges;
    for (const JournalRange& r : ranges) {
        p[at + jr::kRangeFile] = static_cast<uint8_t>(r.file);
        put32(p + at + jr::kRangeLength, static_cast<uint32_t>(r.bytes.size()));
        put64(p + at + jr::kRangeOffset, r.offset);
        std::memcpy(p + at + jr::kRangeBytes, r.bytes.data(), r.bytes.size());
        at += jr::kRangeBytes + round8(r.bytes.size());
    }
    put32(p + length - 4, crc32c(p, length - 4));
}

RecordRead decode_record(const uint8_t* p, size_t avail, uint64_t generation, uint64_t sequence, JournalRecord& out,
                         size_t& length) {
    namespace jr = journal_record;
    length = 0;
    // A record of another generation or sequence, or none at all, ends the
    // journal: what lies beyond is what earlier generations left.
    if (avail < jr::kRanges) return RecordRead::kEnd;
    if (std::memcmp(p + jr::kSignature, kRecordSignature, sizeof kRecordSignature) != 0) return RecordRead::kEnd;
    if (get64(p + jr::kGeneration) != generation || get64(p + jr::kSequence) != sequence) return RecordRead::kEnd;
    const size_t len = get32(p + jr::kLength);
    if (len < jr::kRanges + jr::kTrailer || len % 8 != 0 || len > kMaxRecordLength || len > avail)
        return RecordRead::kTorn;
    if (get32(p + len - 4) != crc32c(p, len - 4)) return RecordRead::kTorn;
    const uint32_t count = get32(p + jr::kRangeCount);
    if (count == 0 || count > kMaxRanges) return RecordRead::kMalformed;
    JournalRecord rec;
    rec.sequence = sequence;
    rec.ranges.reserve(count);
    size_t at = jr::kRanges;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + jr::kRangeBytes > len - jr::kTrailer) return RecordRead::kMalformed;
        const uint8_t file = p[at + jr::kRangeFile];
        const size_t n = get32(p + at + jr::kRangeLength);
        const uint64_t offset = get64(p + at + jr::kRangeOffset);
        if (file >= kLoanFiles || n == 0 || n > kMaxRangeLength || offset > kMaxRangeOffset)
            return RecordRead::kMalformed;
        if (at + jr::kRangeBytes + round8(n) > len - jr::kTrailer) return RecordRead::kMalformed;
        JournalRange r;
        r.file = static_cast<LoanFile>(file);
        r.offset = offset;
        r.bytes.assign(p + at + jr::kRangeBytes, p + at + jr::kRangeBytes + n);
        rec.ranges.push_back(std::move(r));
        at += jr::kRangeBytes + round8(n);
    }
    if (at != len - jr::kTrailer) return RecordRead::kMalformed;
    out = std::move(rec);
    length = len;
    return RecordRead::kWhole;
}

}  // namespace vm::data
