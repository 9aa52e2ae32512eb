/*
 * Keeps a journal file of numbered records behind one header, held at a zero-filled length so that
 * appends overwrite bytes already there. A writer opens or makes the file; for one that already
 * exists, a scan's result must be adopted, or the journal made anew, before anything is appended,
 * since opening sets neither the end nor the next sequence number. Appends then go to the end
 * offset, which moves only once a record is committed. A new generation rewrites the header alone
 * and sends appends back to the first record's place.
 */
#include "data/journal.h"

#include <algorithm>
#include <cstring>

#include "data/commit.h"
#include "platform/le.h"
#include "platform/path_parts.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A write that reports success but puts fewer than n bytes becomes kDosWriteFault, so callers need
// to test only the returned code.
uint16_t write_exactly(platform::Handle h, uint64_t at, const uint8_t* p, size_t n) {
    size_t put = 0;
    const uint16_t e = files().write_at(h, at, p, n, put);
    if (e == kDosOk && put != n) return platform::kDosWriteFault;
    return e;
}

}  // namespace

// The folder and kJournalName are joined, with the bare name for an empty folder or "."; the name
// the lookup finds is preferred, and the joined path is the answer when there is none yet.
std::string journal_path_for(const std::string& data_path) {
    const std::string folder = platform::folder_part(data_path);
    const std::string path = folder.empty() || folder == "." ? kJournalName : folder + "/" + kJournalName;
    std::string found;
    return files().find(path, found) == kDosOk ? found : path;
}

// Zeroes the bytes from `from` up to but not including `to`, a chunk at a time: 0 to 100000 takes
// writes of 65536 and 34464 bytes. Nothing is written when from >= to. The bytes are not committed
// here; callers do that.
uint16_t Journal::write_zeros(uint64_t from, uint64_t to) {
    const std::vector<uint8_t> zeros(kReadChunk, 0);
    for (uint64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
        if (uint16_t e = write_exactly(handle_, at, zeros.data(), n)) return e;
        at += n;
    }
    return kDosOk;
}

// The image is encoded once and the write kept as a callable, so that commit_rewriting can put the
// same bytes at offset 0 again.
uint16_t Journal::write_header(const JournalHeader& h) {
    uint8_t image[kJournalHeaderSize];
    encode_journal_header(h, image);
    auto write = [&] { return write_exactly(handle_, 0, image, sizeof image); };
    if (uint16_t e = write()) return e;
    return commit_rewriting(handle_, write);
}

// Grows the file by a whole kJournalLength beyond what is needed, so that few appends pay for it:
// with end_ 900, length_ 1000 and n 200, the new length is 1100 + kJournalLength. length_ moves
// only after the zeros are committed, so a failed growth is tried again from the old length.
uint16_t Journal::make_room(size_t n) {
    if (end_ + n <= length_) return kDosOk;
    const uint64_t grown = std::max<uint64_t>(end_ + n, length_) + kJournalLength;
    if (uint16_t e = write_zeros(length_, grown)) return e;
    if (uint16_t e = commit_rewriting(handle_, [] { return uint16_t{kDosOk}; })) return e;
    length_ = grown;
    return kDosOk;
}

uint16_t Journal::open_writer(const std::string& path, const uint8_t* base, bool& made) {
    close();
    made = false;
    platform::NameKind kind = platform::NameKind::kNone;
    if (uint16_t e = files().name_kind(path, kind)) return e;
    // The journal is the writer's own file: a link of its name is removed
    // and a journal made in its place, so that nothing is written through it.
    if (kind == platform::NameKind::kLink) {
        if (uint16_t e = files().remove(path)) return e;
        kind = platform::NameKind::kNone;
    }
    if (kind == platform::NameKind::kFolder || kind == platform::NameKind::kOther) return platform::kDosAccessDenied;
    path_ = path;
    if (kind == platform::NameKind::kFile) {
        if (uint16_t e = files().open(path, false, handle_)) return e;
        platform::FileInfo info;
        // The kind above was told by name; the opened handle is asked again, as the name may have
        // come to mean something else in between.
        if (uint16_t e = files().stat(handle_, info); e != kDosOk || !info.regular) {
            close();
            return e != kDosOk ? e : static_cast<uint16_t>(platform::kDosAccessDenied);
        }
        // Made at its full length, so that a record's flush changes nothing
        // but the record's bytes.
        length_ = info.size;
        if (info.size < kJournalLength) {
            if (uint16_t e = write_zeros(info.size, kJournalLength)) return e;
            if (uint16_t e = commit_rewriting(handle_, [] { return uint16_t{kDosOk}; })) return e;
            length_ = kJournalLength;
        }
        return kDosOk;
    }
    if (uint16_t e = files().create_new(path, handle_)) return e;
    made = true;
    JournalHeader h;
    h.generation = 1;
    h.first_sequence = 1;
    h.checkpoint_size = static_cast<uint32_t>(kCheckpointBytes);
    std::memcpy(h.base, base, kDataHeaderSize);
    // Each step runs only if the one before it succeeded. The folder is committed too, so that the
    // new name lasts as well as the contents.
    uint16_t e = write_zeros(kJournalHeaderSize, kJournalLength);
    if (e == kDosOk) e = write_header(h);
    if (e == kDosOk) e = files().commit_folder(platform::folder_part(path));
    // A half-made journal is taken away again, so that the next open does not find it as an
    // existing file; the first error is the one returned.
    if (e != kDosOk) {
        close();
        files().remove(path);
        return e;
    }
    header_ = h;
    end_ = kJournalFirstRecord;
    next_sequence_ = 1;
    length_ = kJournalLength;
    return kDosOk;
}

// Success with present false means there is no journal to read; callers must look at both.
uint16_t Journal::open_reader(const std::string& path, bool& present) {
    close();
    present = false;
    platform::NameKind kind = platform::NameKind::kNone;
    if (uint16_t e = files().name_kind(path, kind)) return e;
    if (kind == platform::NameKind::kNone) return kDosOk;
    // Anything but a plain file (or a link to one) is no journal of the
    // writer's; it is not read (a pipe would wait for ever).
    if (kind == platform::NameKind::kFolder || kind == platform::NameKind::kOther) return kDosOk;
    if (uint16_t e = files().open(path, true, handle_)) {
        // The file may have gone since its kind was asked: that counts as no journal, not as an
        // error.
        if (e == platform::kDosFileNotFound) return kDosOk;
        return e;
    }
    platform::FileInfo info;
    if (files().stat(handle_, info) != kDosOk || !info.regular) {
        close();
        return kDosOk;
    }
    path_ = path;
    present = true;
    return kDosOk;
}

void Journal::close() {
    if (handle_ != platform::kNoHandle) files().close(handle_);
    handle_ = platform::kNoHandle;
    buf_.clear();
    buf_.shrink_to_fit();
}

// Reads records from the first on until one does not decode as whole or starts at or past limit.
// The limit is held against a record's start: with limit 5000, a record of 300 bytes at 4900 is
// still taken and the end becomes 5200. No member changes; adopt takes the result over.
uint16_t Journal::scan(JournalScan& out, uint64_t limit) const {
    out = JournalScan{};
    if (handle_ == platform::kNoHandle) return kDosOk;
    out.present = true;
    platform::FileInfo info;
    if (uint16_t e = files().stat(handle_, info)) return e;
    out.length = info.size;
    uint8_t head[kJournalHeaderSize];
    size_t got = 0;
    if (uint16_t e = files().read_at(handle_, 0, head, sizeof head, got)) return e;
    if (got < kJournalHeaderSize || !decode_journal_header(head, out.header)) return kDosOk;
    out.header_ok = true;
    // The records one after another, read in chunks; a record longer than
    // what is read so far reads on.
    std::vector<uint8_t> window;
    uint64_t window_at = kJournalFirstRecord;
    uint64_t at = kJournalFirstRecord;
    uint64_t sequence = out.header.first_sequence;
    // Makes the window reach at least `need` bytes past `at`, or to the end of the file. With
    // bytes 1000 to 66536 held and `at` 60000 in a long file, 59000 bytes are dropped, 6536 kept
    // and 59000 read.
    auto fill = [&](size_t need) -> uint16_t {
        const uint64_t have_to = window_at + window.size();
        const uint64_t want_to = std::min<uint64_t>(info.size, at + std::max<size_t>(need, kReadChunk));
        if (want_to <= have_to) return kDosOk;
        // Keep only what is from `at` on.
        window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(at - window_at));
        window_at = at;
        const size_t old = window.size();
        window.resize(static_cast<size_t>(want_to - window_at));
        size_t read = 0;
        const uint16_t e = files().read_at(handle_, window_at + old, window.data() + old, window.size() - old, read);
        // After a short or failed read, only the bytes that came stay in the window.
        window.resize(old + read);
        return e;
    };
    for (;;) {
        if (at >= limit) break;
        if (uint16_t e = fill(journal_record::kRanges)) return e;
        const size_t avail = static_cast<size_t>(window_at + window.size() - at);
        const uint8_t* p = window.data() + (at - window_at);
        // The length field is read only when the bytes before the ranges are all there. It is not
        // yet verified, so one above kMaxRecordLength fetches nothing more and is left to
        // decode_record.
        size_t need = avail >= journal_record::kRanges ? platform::get32(p + journal_record::kLength) : 0;
        if (need > avail && need <= kMaxRecordLength) {
            if (uint16_t e = fill(need)) return e;
        }
        // The second fill may have moved the window, which makes p and avail stale; both the count
        // and the address are worked out again.
        const size_t avail2 = static_cast<size_t>(window_at + window.size() - at);
        JournalRecord rec;
        size_t len = 0;
        const RecordRead r =
            decode_record(window.data() + (at - window_at), avail2, out.header.generation, sequence, rec, len);
        if (r != RecordRead::kWhole) {
            out.stopped = r;
            break;
        }
        out.records.push_back(std::move(rec));
        at += len;
        ++sequence;
    }
    out.end = at;
    return kDosOk;
}

// Sets the place and number of the next append: a first sequence of 7 with 3 records read gives
// 10, written where the scan stopped.
void Journal::adopt(const JournalScan& s) {
    header_ = s.header;
    end_ = s.end;
    next_sequence_ = s.header.first_sequence + s.records.size();
    length_ = std::max(length_, s.length);
}

// Reuses the open file. With a readable header of generation 4 and first sequence 20, the new one
// has generation 5 and first sequence 20; without one, both start at 1.
uint16_t Journal::make_new(const uint8_t* base) {
    platform::FileInfo info;
    if (uint16_t e = files().stat(handle_, info)) return e;
    JournalHeader h;
    uint8_t head[kJournalHeaderSize];
    size_t got = 0;
    JournalHeader old;
    const bool had = files().read_at(handle_, 0, head, sizeof head, got) == kDosOk && got == sizeof head &&
                     decode_journal_header(head, old);
    // Every record is zeroed, so none of an earlier generation can be taken
    // for one of the new one whatever its number.
    h.generation = had ? old.generation + 1 : 1;
    h.first_sequence = had ? old.first_sequence : 1;
    h.checkpoint_size = static_cast<uint32_t>(kCheckpointBytes);
    std::memcpy(h.base, base, kDataHeaderSize);
    // A file grown beyond kJournalLength is zeroed to its real end, or old records would remain in
    // the tail.
    const uint64_t length = std::max<uint64_t>(kJournalLength, info.size);
    if (uint16_t e = write_zeros(kJournalHeaderSize, length)) return e;
    if (uint16_t e = write_header(h)) return e;
    header_ = h;
    end_ = kJournalFirstRecord;
    next_sequence_ = h.first_sequence;
    length_ = length;
    return kDosOk;
}

// Room is made before the record is written, and buf_ must stay unchanged until the commit is
// over, as the callable writes from it again.
uint16_t Journal::append(const std::vector<JournalRange>& ranges) {
    buf_.clear();
    encode_record(header_.generation, next_sequence_, ranges, buf_);
    if (uint16_t e = make_room(buf_.size())) return e;
    auto write = [&] { return write_exactly(handle_, end_, buf_.data(), buf_.size()); };
    uint16_t e = write();
    if (e == kDosOk) e = commit_rewriting(handle_, write);
    if (e != kDosOk) {
        // Not committed: what reached the disk must not read as a record.
        const uint8_t none[sizeof kRecordSignature] = {};
        size_t put = 0;
        // Only the signature is blanked, and the results are ignored because the first error is
        // what the caller needs. end_ and next_sequence_ stay, so the next append takes the same
        // place and number.
        files().write_at(handle_, end_, none, sizeof none, put);
        files().commit(handle_);
        return e;
    }
    end_ += buf_.size();
    ++next_sequence_;
    return kDosOk;
}

// Old records are left in place but carry the earlier generation, so a scan does not take them for
// new ones. Numbering runs on: generation 3 with next sequence 12 becomes generation 4 with first
// sequence 12. The members change only after the header is committed.
uint16_t Journal::start_generation(const uint8_t* base) {
    JournalHeader h = header_;
    h.generation = header_.generation + 1;
    h.first_sequence = next_sequence_;
    h.checkpoint_size = static_cast<uint32_t>(kCheckpointBytes);
    std::memcpy(h.base, base, kDataHeaderSize);
    if (uint16_t e = write_header(h)) return e;
    header_ = h;
    end_ = kJournalFirstRecord;
    return kDosOk;
}

}  // namespace vm::data
