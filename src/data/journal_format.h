// The redo journal LENDO.JNL: every add, change and delete of the loan files
// is first written here whole, as one record holding every byte range the
// edit writes to LENDO.DAT and LENDO.K01, and flushed once; only then are
// the same bytes written in place. A record that reads back whole (its
// signature, length, generation, sequence number and CRC all right) was
// committed; one cut short was not. All integers are little-endian.
//
// Header (bytes 0 to 511; the rest of the first 4096 bytes is zero)
//   offset  size  meaning
//   0       8     signature "LENDOJNL"
//   8       2     format version: 1
//   10      2     reserved, 0
//   12      4     offset of the first record: 4096
//   16      8     generation: one more at every checkpoint
//   24      8     sequence number of the generation's first record
//   32      4     checkpoint size: record bytes after which a checkpoint is due
//   36      4     reserved, 0
//   40      85    the data file's header as it was on the disk at the checkpoint
//   125     383   zero
//   508     4     CRC-32C of bytes 0 to 507
//
// Record (from offset 4096, one after another; a multiple of 8 bytes long)
//   0       4     signature "JREC"
//   4       4     length of the whole record
//   8       8     generation (the header's)
//   16      8     sequence number: the generation's first, then one more each
//   24      4     number of ranges
//   28      4     reserved, 0
//   32      ...   the ranges, each:
//                   0   1  file: 0 LENDO.DAT, 1 LENDO.K01
//                   1   3  reserved, 0
//                   4   4  length n, 1 to 65536
//                   8   8  offset in the file
//                   16  n  the bytes, then zeros to a multiple of 8
//   len-8   4     reserved, 0
//   len-4   4     CRC-32C of bytes 0 to len-5
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/data_format.h"

namespace vm::data {

constexpr const char* kJournalName = "LENDO.JNL";

constexpr size_t kJournalHeaderSize = 512;    // the part of the header area in use
constexpr size_t kJournalFirstRecord = 4096;  // where the records begin
constexpr uint16_t kJournalVersion = 1;
constexpr uint8_t kJournalSignature[8] = {'L', 'E', 'N', 'D', 'O', 'J', 'N', 'L'};
constexpr uint8_t kRecordSignature[4] = {'J', 'R', 'E', 'C'};

namespace journal_header {
constexpr size_t kSignature = 0;
constexpr size_t kVersion = 8;
constexpr size_t kFirstRecord = 12;
constexpr size_t kGeneration = 16;
constexpr size_t kFirstSequence = 24;
constexpr size_t kCheckpointSize = 32;
constexpr size_t kBaseHeader = 40;  // kDataHeaderSize bytes
constexpr size_t kCrc = 508;
}  // namespace journal_header

namespace journal_record {
constexpr size_t kSignature = 0;
constexpr size_t kLength = 4;
constexpr size_t kGeneration = 8;
constexpr size_t kSequence = 16;
constexpr size_t kRangeCount = 24;
constexpr size_t kRanges = 32;
constexpr size_t kTrailer = 8;  // reserved word and CRC
// One range's head.
constexpr size_t kRangeFile = 0;
constexpr size_t kRangeLength = 4;
constexpr size_t kRangeOffset = 8;
constexpr size_t kRangeBytes = 16;
}  // namespace journal_record

// Bounds a record is held to when it is read: anything beyond them is not a
// record this program wrote.
constexpr size_t kMaxRangeLength = 65536;
constexpr uint32_t kMaxRanges = 4096;
constexpr size_t kMaxRecordLength = 16u << 20;
constexpr uint64_t kMaxRangeOffset = uint64_t{1} << 40;

// The two files a range belongs to.
enum class LoanFile : uint8_t { kData = 0, kKey = 1 };
constexpr size_t kLoanFiles = 2;

struct JournalHeader {
    uint64_t generation = 0;
    uint64_t first_sequence = 1;
    uint32_t checkpoint_size = 0;
    uint8_t base[kDataHeaderSize] = {};  // the data file's header at the checkpoint
};

// The header's 512 bytes with its CRC.
void encode_journal_header(const JournalHeader& h, uint8_t* out);
// False when the bytes are not a header this program wrote (signature,
// version, record offset or CRC wrong).
bool decode_journal_header(const uint8_t* in, JournalHeader& out);

struct JournalRange {
    LoanFile file = LoanFile::kData;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct JournalRecord {
    uint64_t sequence = 0;
    std::vector<JournalRange> ranges;
};

// The bytes of a record's ranges take this many bytes in the record.
size_t record_length_for(const std::vector<JournalRange>& ranges);

// Appends to out the record of an edit: its generation, its sequence
// number and its ranges.
void encode_record(uint64_t generation, uint64_t sequence, const std::vector<JournalRange>& ranges,
                   std::vector<uint8_t>& out);

// How a record reads at a place in the journal.
enum class RecordRead {
    kWhole,      // committed: every field right and the CRC too
    kEnd,        // no record begins here: zeros, or a record of another generation or sequence
    kTorn,       // a record of this generation and sequence that is cut short or whose CRC is wrong
    kMalformed,  // the CRC is right but the ranges do not add up: not a record this program writes
};

// Reads the record at p (avail bytes of the journal from there), expected to
// carry generation and sequence. kWhole fills out and its length.
RecordRead decode_record(const uint8_t* p, size_t avail, uint64_t generation, uint64_t sequence, JournalRecord& out,
                         size_t& length);

}  // namespace vm::data
