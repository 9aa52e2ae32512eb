// Committing an edit through the journal, writing it in place, checkpoints,
// and the journal as a writer or a reader finds it when it opens the files.
//
// The writer's edit, step by step (docs/storage.md has the states a crash
// leaves at each):
//   1. ADD, PUT or DELETE plans every change in memory and stages its
//      writes (pending_writes.h); nothing is written yet.
//   2. The staged ranges go into one record appended to LENDO.JNL, which is
//      flushed once; then the journal's committed tail moves past it. The
//      edit is committed when the flush returns; a failure that stays halts
//      with nothing of the edit in the loan files.
//   3. The same bytes are written in place in LENDO.DAT and LENDO.K01,
//      without a flush, under the files lock; while a reader holds that
//      lock they wait in memory (and in the journal) until it lets go.
//   4. A checkpoint (at CLOSE, after about two seconds without a key, and
//      once the journal's records pass kCheckpointBytes) flushes both files
//      and then begins a new generation of the journal: its records are
//      needless from then on.
// Whoever opens the folder next with no writer there applies the records
// of the journal's generation again (the same bytes: applying them twice is
// applying them once) and checkpoints before it reads anything.
#include <cstring>

#include "data/error_codes.h"
#include "data/journal_replay.h"
#include "data/keyed_file.h"
#include "platform/check.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

namespace {

// About two seconds of clock ticks (18.2 a second).
constexpr uint32_t kIdleCheckpointTicks = 36;

uint32_t ticks_now() { return platform::has_console() ? platform::console().ticks() : 0; }

}  // namespace

// ------------------------------------------------------------ opening

uint16_t KeyedFile::open_writer_side(platform::Handle h, const std::string& path) {
    VM_ASSERT(keys_.size() <= 1);  // the journal names one data file and one key file
    uint8_t base[kDataHeaderSize];
    read_disk_header(h, base);
    bool made = false;
    const std::string jpath = journal_path_for(path);
    if (uint16_t e = journal_.open_writer(jpath, base, made)) return e;
    if (made) return kDosOk;
    JournalScan s;
    if (uint16_t e = journal_.scan(s)) return e;
    if (!s.header_ok) return journal_.make_new(base);  // nothing in it can be told committed
    if (!s.records.empty() && !journal_belongs(s, base)) {
        // Another pair's journal: set aside whole, and a new one begun.
        journal_.close();
        if (uint16_t e = files().rename(jpath, jpath + ".bak", true)) return e;
        return journal_.open_writer(jpath, base, made);
    }
    journal_.adopt(s);
    if (s.records.empty()) {
        // The files may have been changed by another program since the last
        // checkpoint: the generation begins again from them as they are,
        // before the first edit (nothing is written for files that are only
        // read, or that a check refuses).
        rebase_ = std::memcmp(s.header.base, base, kDataHeaderSize) != 0;
        if (rebase_) std::memcpy(rebase_header_, base, kDataHeaderSize);
        return kDosOk;
    }
    for (const JournalRecord& r : s.records) {
        pending_.add_record(r);
        for (const JournalRange& range : r.ranges)
            since_checkpoint_[static_cast<size_t>(range.file)].put(range.offset, range.bytes.data(),
                                                                   range.bytes.size());
    }
    replayed_ = s.records.size();
    // Replayed once the key files are open too (open_storage), at once
    // unless a reader holds the files: the records are then laid over the
    // files in memory until it lets go.
    idle_due_ = true;
    last_commit_tick_ = ticks_now();
    return kDosOk;
}

uint16_t KeyedFile::open_reader_side(platform::Handle h, const std::string& path) {
    view_ = JournalView{};
    view_.writer_present = lock_held(h, LoanLock::kWriter, true);
    JournalScan s;
    bool laid = false;
    if (uint16_t e = read_journal_over(h, path, pending_, s, laid)) return e;
    if (!laid) return kDosOk;
    for (const JournalRecord& r : s.records) view_.ranges += r.ranges.size();
    view_.records = s.records.size();
    return kDosOk;
}

// ------------------------------------------------------------ an edit

void KeyedFile::stage_keys() {
    for (auto& k : keys_) k->kf.write_plan();
}

platform::Handle KeyedFile::handle_of(LoanFile f) {
    return f == LoanFile::kData ? df.handle() : keys_.front()->kf.handle();
}

void KeyedFile::write_failed(LoanFile file, uint16_t e) {
    platform::set_dos_error(e);
    if (file == LoanFile::kData) platform::halt(kInvalidDataFile, df.path());
    platform::halt(kInvalidKeyFile, keys_.front()->kf.path());
}

void KeyedFile::commit_edit() {
    df.write_plan();
    stage_keys();
    if (!journaled_) {
        // Straight to the files, and both flushed.
        files().start_commit(df.handle());
        for (auto& k : keys_) k->kf.start_commit();
        if (uint16_t e = files().commit(df.handle())) write_failed(LoanFile::kData, e);
        for (auto& k : keys_)
            if (uint16_t e = k->kf.commit()) {
                platform::set_dos_error(e);
                platform::halt(kInvalidKeyFile, k->kf.path());
            }
        return;
    }
    const std::vector<JournalRange> ranges = pending_.edit_ranges();
    if (ranges.empty()) return;
    // Readers never keep the writer waiting here: they read the journal no
    // further than the committed tail, which moves only once the flush has
    // returned.
    uint16_t e = rebase_ ? journal_.start_generation(rebase_header_) : uint16_t{kDosOk};
    rebase_ = false;
    if (e == kDosOk) e = journal_.append(ranges);
    if (e != kDosOk) {
        // Not committed: nothing of the edit reaches the files.
        pending_.drop_edit();
        platform::set_dos_error(e);
        platform::halt(kInvalidDataFile, journal_.path());
    }
    tell_tail();
    for (const JournalRange& r : ranges)
        since_checkpoint_[static_cast<size_t>(r.file)].put(r.offset, r.bytes.data(), r.bytes.size());
    pending_.commit_edit();
    idle_due_ = true;
    last_commit_tick_ = ticks_now();
    try_write_in_place();
    if (journal_.used() >= kCheckpointBytes) checkpoint(0);
}

uint16_t KeyedFile::write_in_place(const RangeMap* maps, LoanFile& failed) {
    for (size_t f = 0; f < kLoanFiles; ++f) {
        const LoanFile file = static_cast<LoanFile>(f);
        const platform::Handle h = handle_of(file);
        uint16_t error = kDosOk;
        maps[f].each([&](uint64_t at, const std::vector<uint8_t>& bytes) {
            if (error != kDosOk) return;
            size_t put = 0;
            error = files().write_at(h, at, bytes.data(), bytes.size(), put);
            if (error == kDosOk && put != bytes.size()) error = platform::kDosWriteFault;
        });
        if (error != kDosOk) {
            failed = file;
            return error;
        }
    }
    return kDosOk;
}

void KeyedFile::tell_tail() {
    publish_tail(df.handle(), tail_, journal_.end());
    tail_ = journal_.end();
}

bool KeyedFile::try_write_in_place() {
    if (pending_.committed_empty()) return true;
    HeldLock writing;
    if (writing.take(df.handle(), LoanLock::kFiles, platform::LockMode::kExclusive, 0) != kDosOk) return false;
    LoanFile failed = LoanFile::kData;
    // Committed: a write that fails for good ends the run, and the next
    // open writes it from the journal.
    if (uint16_t e = write_in_place(pending_.committed_maps(), failed)) write_failed(failed, e);
    pending_.clear_committed();
    return true;
}

bool KeyedFile::checkpoint(int wait_ms, bool quiet) {
    if (!journaled_ || read_only_ || !journal_.is_open()) return true;
    if (pending_.committed_empty() && journal_.records() == 0) return true;
    HeldLock writing;
    if (writing.take(df.handle(), LoanLock::kFiles, platform::LockMode::kExclusive, wait_ms) != kDosOk) return false;
    LoanFile failed = LoanFile::kData;
    if (!pending_.committed_empty()) {
        if (uint16_t e = write_in_place(pending_.committed_maps(), failed)) {
            if (!quiet) write_failed(failed, e);
            return false;
        }
    }
    pending_.clear_committed();
    // Each file written since the last checkpoint is flushed; the two
    // flushes overlap.
    const bool data_written = !since_checkpoint_[static_cast<size_t>(LoanFile::kData)].empty();
    const bool key_written = !since_checkpoint_[static_cast<size_t>(LoanFile::kKey)].empty();
    if (data_written) files().start_commit(df.handle());
    if (key_written)
        for (auto& k : keys_) k->kf.start_commit();
    const uint16_t e1 = data_written ? files().commit(df.handle()) : uint16_t{kDosOk};
    uint16_t e2 = kDosOk;
    if (key_written)
        for (auto& k : keys_)
            if (uint16_t e = k->kf.commit()) e2 = e;
    if (e1 != kDosOk || e2 != kDosOk) {
        // A failed flush may have dropped what it could not write: all of
        // this generation is written again, and the journal keeps it.
        write_in_place(since_checkpoint_, failed);
        last_commit_tick_ = ticks_now();
        return false;
    }
    uint8_t base[kDataHeaderSize];
    read_disk_header(df.handle(), base);
    if (uint16_t e = journal_.start_generation(base)) {
        if (!quiet) {
            platform::set_dos_error(e);
            platform::halt(kInvalidDataFile, journal_.path());
        }
        return false;
    }
    tell_tail();
    for (RangeMap& m : since_checkpoint_) m.clear();
    idle_due_ = false;
    return true;
}

void KeyedFile::idle(uint32_t now_ticks) {
    if (!open_ || read_only_ || !journaled_) return;
    try_write_in_place();
    if (idle_due_ && now_ticks - last_commit_tick_ >= kIdleCheckpointTicks && !checkpoint(0))
        last_commit_tick_ = now_ticks;
}

}  // namespace vm::data
