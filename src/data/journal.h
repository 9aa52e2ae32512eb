// The redo journal LENDO.JNL beside the loan files (journal_format.h has its
// bytes). The writer appends one record per edit and flushes it: the edit is
// committed when the flush returns. A checkpoint (the loan files flushed,
// then a new generation begun in the header) makes every record before it
// needless. Whoever opens the folder first with no writer there replays the
// committed records of the current generation into the files.
//
// The journal is made at its full length from the start (its bytes written,
// not only reserved), so that the flush of a record carries no change of
// the file's length or its blocks: only the record's own bytes go to the
// disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/journal_format.h"
#include "platform/file_service.h"

namespace vm::data {

// Record bytes after which the writer checkpoints, and the length the
// journal is made: room for a checkpoint's worth of records and the largest
// record an edit can make beyond it.
constexpr uint64_t kCheckpointBytes = 256 * 1024;
constexpr uint64_t kJournalLength = kJournalFirstRecord + kCheckpointBytes + 64 * 1024;

// What reading a journal found.
struct JournalScan {
    bool present = false;    // there is a journal
    bool header_ok = false;  // its header is one this program writes
    JournalHeader header;
    std::vector<JournalRecord> records;  // committed, in order
    uint64_t end = kJournalFirstRecord;  // where the next record goes
    // What ended the reading at `end`: kEnd, or a record of this generation
    // cut short (kTorn: never committed) or not as this program writes them.
    RecordRead stopped = RecordRead::kEnd;
    uint64_t length = 0;  // of the file
};

// The journal's path beside a data file (an existing one of that name in
// another case is taken).
std::string journal_path_for(const std::string& data_path);

class Journal {
public:
    Journal() = default;
    ~Journal() { close(); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The writer's journal at path: made new (at its full length, committed,
    // the folder committed) when there is none, with base as the data file's
    // header. A symbolic link of that name is replaced, never written
    // through; a folder or anything else that is not a plain file is refused
    // (5). made tells whether it was made now.
    uint16_t open_writer(const std::string& path, const uint8_t* base, bool& made);
    // A reader's journal: opened read-only; a missing one is no error
    // (present is then false and nothing is open).
    uint16_t open_reader(const std::string& path, bool& present);
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }

    // Reads the header and every committed record of its generation, no
    // further than offset `limit` (a reader beside the writer: the writer's
    // committed tail, loan_locks.h).
    uint16_t scan(JournalScan& out, uint64_t limit = UINT64_MAX) const;

    // The writer goes on from what a scan found: the next record after the
    // last committed one.
    void adopt(const JournalScan& s);
    // The writer's journal made new: a header of a generation beyond any it
    // held, base as the data file's header, and zeros over every record.
    uint16_t make_new(const uint8_t* base);

    // Appends one record holding the ranges and flushes it. A failed flush
    // is put to the critical-error prompt (Retry writes the record again and
    // flushes again: after a failed flush the system may have dropped what
    // was written). Returns 0 when the edit is committed, or the DOS error
    // of a failure that stays; the record is then overwritten so that it
    // does not read as committed, as far as the disk still takes writes.
    uint16_t append(const std::vector<JournalRange>& ranges);
    // Record bytes since the last checkpoint, and how many records; where
    // the next record goes.
    uint64_t used() const { return end_ - kJournalFirstRecord; }
    uint64_t end() const { return end_; }
    uint64_t records() const { return next_sequence_ - header_.first_sequence; }
    const JournalHeader& header() const { return header_; }

    // The last step of a checkpoint, once both loan files are flushed: a new
    // generation begins (base: the data file's header now), the header is
    // written and flushed (a failed flush as in append). Every record before
    // it is needless from then on.
    uint16_t start_generation(const uint8_t* base);

private:
    uint16_t write_header(const JournalHeader& h);
    uint16_t write_zeros(uint64_t from, uint64_t to);
    // Room for a record of n bytes at end_: the journal is lengthened by a
    // whole chunk of written zeros (flushed once) when it would not hold it,
    // so that the flush of a record still carries no change of the length.
    uint16_t make_room(size_t n);

    platform::Handle handle_ = platform::kNoHandle;
    std::string path_;
    JournalHeader header_;
    uint64_t end_ = kJournalFirstRecord;
    uint64_t next_sequence_ = 1;
    uint64_t length_ = 0;       // of the file, as written
    std::vector<uint8_t> buf_;  // the record being appended
};

}  // namespace vm::data
