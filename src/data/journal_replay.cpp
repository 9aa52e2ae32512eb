/*
 * Brings committed journal records together with the loan files in two ways. For a reader,
 * read_journal_over writes nothing and hands the records to a PendingWrites. For a writer,
 * replay_journal finds the files, takes the locks and calls replay_into_files, which writes the
 * ranges in place, commits the files and only then begins a new generation. A crash before that
 * last step leaves the records current, and replaying them again puts the same bytes in the same
 * places. Both ways first ask journal_belongs whether the records fit the data file's header on
 * the disk.
 */
#include "data/journal_replay.h"

#include <cstring>

#include "data/commit.h"
#include "data/dos_path.h"
#include "data/error_codes.h"
#include "data/loan_locks.h"
#include "platform/owned_handle.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

void read_disk_header(platform::Handle dat, uint8_t* out) {
    // A short or failed read is not reported to the caller; bytes that were not read stay zero.
    std::memset(out, 0, kDataHeaderSize);
    size_t got = 0;
    files().read_at(dat, 0, out, kDataHeaderSize, got);
}

bool journal_belongs(const JournalScan& s, const uint8_t* disk_header) {
    // The disk may still hold the header of the last checkpoint, or one that any later edit wrote
    // in place before a crash, so the base and each record's header range are all candidates.
    if (std::memcmp(s.header.base, disk_header, kDataHeaderSize) == 0) return true;
    for (const JournalRecord& r : s.records) {
        for (const JournalRange& range : r.ranges) {
            if (range.file != LoanFile::kData || range.offset != 0 || range.bytes.size() < kDataHeaderSize) continue;
            if (std::memcmp(range.bytes.data(), disk_header, kDataHeaderSize) == 0) return true;
        }
    }
    return false;
}

uint16_t read_journal_over(platform::Handle dat, const std::string& data_path, PendingWrites& into, JournalScan& scan,
                           bool& laid) {
    // Reset before anything can fail, so that an early return never leaves an earlier scan or a
    // stale laid behind.
    laid = false;
    scan = JournalScan{};
    Journal journal;
    bool present = false;
    if (uint16_t e = journal.open_reader(journal_path_for(data_path), present)) return e;
    if (!present) return kDosOk;
    // Beside a writer, only records whose flush has returned: no further
    // than the journal's committed tail.
    uint64_t limit = UINT64_MAX;
    // With no writer lock held the limit stays at its maximum, and the scan itself finds where the
    // records end.
    if (lock_held(dat, LoanLock::kWriter, true)) committed_tail(dat, limit);
    if (uint16_t e = journal.scan(scan, limit)) return e;
    uint8_t base[kDataHeaderSize];
    read_disk_header(dat, base);
    // None of these is an error to a reader: the files are used as they stand, and scan still
    // tells the caller what was found.
    if (!scan.header_ok || scan.records.empty() || !journal_belongs(scan, base)) return kDosOk;
    for (const JournalRecord& r : scan.records) into.add_record(r);
    laid = true;
    return kDosOk;
}

namespace {

uint16_t write_range(platform::Handle h, const JournalRange& r) {
    size_t put = 0;
    const uint16_t e = files().write_at(h, r.offset, r.bytes.data(), r.bytes.size(), put);
    // A write that reports success but puts fewer bytes is turned into a fault, so the replay
    // stops before the new generation.
    if (e == kDosOk && put != r.bytes.size()) return platform::kDosWriteFault;
    return e;
}

}  // namespace

uint16_t replay_into_files(platform::Handle dat, const std::string& data_path, const std::string& key_path,
                           size_t& records, bool& set_aside) {
    records = 0;
    set_aside = false;
    const std::string jpath = journal_path_for(data_path);
    platform::NameKind kind = platform::NameKind::kNone;
    if (uint16_t e = files().name_kind(jpath, kind)) return e;
    // Asked before open_writer, which would make a journal where there is none.
    if (kind == platform::NameKind::kNone) return kDosOk;
    uint8_t base[kDataHeaderSize];
    read_disk_header(dat, base);
    Journal journal;
    bool made = false;
    if (uint16_t e = journal.open_writer(jpath, base, made)) return e;
    if (made) return kDosOk;
    JournalScan s;
    if (uint16_t e = journal.scan(s)) return e;
    if (!s.header_ok) return journal.make_new(base);
    if (!s.records.empty() && !journal_belongs(s, base)) {
        // Closed before the rename. The foreign records are kept under the .bak name and not
        // written to these files.
        journal.close();
        set_aside = true;
        return files().rename(jpath, jpath + ".bak", true);
    }
    // Must come before start_generation, so that the journal goes on from the scanned state.
    journal.adopt(s);
    if (s.records.empty()) {
        // With no records, only the base can tie the journal to this file. A stale one is renewed,
        // or later records might be taken for another file's.
        if (std::memcmp(s.header.base, base, kDataHeaderSize) != 0) return journal.start_generation(base);
        return kDosOk;
    }
    // Without a key file (a repair makes a new one) only the data file's
    // ranges are written.
    platform::OwnedHandle key;
    if (!key_path.empty())
        if (uint16_t e = files().open(key_path, false, key.h)) return e;
    // Journal order matters: where two edits wrote the same bytes, the later one must land last.
    for (const JournalRecord& r : s.records) {
        for (const JournalRange& range : r.ranges) {
            if (range.file == LoanFile::kKey && key.h == platform::kNoHandle) continue;
            if (uint16_t e = write_range(range.file == LoanFile::kData ? dat : key.h, range)) return e;
        }
    }
    files().start_commit(dat);
    if (key.h != platform::kNoHandle) files().start_commit(key.h);
    if (uint16_t e = files().commit(dat)) return e;
    if (key.h != platform::kNoHandle)
        if (uint16_t e = files().commit(key.h)) return e;
    // Read again because the replayed ranges may have changed the header, and the new generation
    // must carry the one now on the disk.
    read_disk_header(dat, base);
    if (uint16_t e = journal.start_generation(base)) return e;
    // Set only after every step has succeeded, so a failed replay reports 0 records.
    records = s.records.size();
    return kDosOk;
}

Replay replay_journal(const std::string& folder, size_t& records) {
    records = 0;
    std::string path;
    if (!qualify_data_path(loan_declaration().name, path, folder)) return Replay::kNothing;
    std::string found;
    if (files().find(path, found) != kDosOk) return Replay::kNothing;
    platform::NameKind kind = platform::NameKind::kNone;
    files().name_kind(journal_path_for(found), kind);
    // Settled before the data file is opened, so a folder without a plain journal file is neither
    // opened for writing nor locked.
    if (kind != platform::NameKind::kFile) return Replay::kNothing;
    platform::OwnedHandle dat;
    if (uint16_t e = files().open(found, false, dat.h)) {
        return e == platform::kDosAccessDenied || e == platform::kDosWriteProtect ? Replay::kCannotWrite
                                                                                  : Replay::kNothing;
    }
    platform::FileInfo info;
    if (files().stat(dat.h, info) != kDosOk || !info.regular) return Replay::kNothing;
    // The writer lock is tried first and without waiting, since a live writer looks after its own
    // journal. Readers get up to kReaderWaitMs to finish. Both locks are taken on dat, which stays
    // open until the replay is done.
    if (take_lock(dat.h, LoanLock::kWriter, platform::LockMode::kExclusive, 0) != kDosOk) return Replay::kWriterThere;
    if (take_lock(dat.h, LoanLock::kFiles, platform::LockMode::kExclusive, kReaderWaitMs) != kDosOk)
        return Replay::kReadersThere;
    std::string key;
    // Unlike replay_into_files, this path insists on a key file; without one the journal is left
    // untouched.
    if (files().find(key_file_path(found, 1), key) != kDosOk) return Replay::kNothing;
    bool set_aside = false;
    const uint16_t e = replay_into_files(dat.h, found, key, records, set_aside);
    if (e == platform::kDosAccessDenied || e == platform::kDosWriteProtect) return Replay::kCannotWrite;
    if (e != kDosOk) return Replay::kFailed;
    // A journal that was set aside or made new also ends here as kNothing, as no record was
    // replayed.
    return records == 0 ? Replay::kNothing : Replay::kReplayed;
}

}  // namespace vm::data
