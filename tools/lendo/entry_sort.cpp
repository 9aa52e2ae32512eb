/*
 * Sorts fixed-size entries, each a key value followed by its record number, by comparing their
 * bytes. add gathers them in run_, and spill sorts a full run and appends it to the spill file.
 * each then sorts what is left in memory and hands it out directly, or through merge if runs were
 * spilled. All entries must be added before each is called, and each works once. An error in add
 * is kept in failed_ and given again by later calls.
 */
#include "entry_sort.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;
using vm::platform::kNoHandle;

namespace {

// Big-endian makes one memcmp over the whole entry order by value and then by number: 255 is 00 00
// 00 FF and 256 is 00 00 01 00. With the low byte first, 256 would sort before 255. esize() in the
// header adds the same 4.
constexpr size_t kRecordBytes = 4;         // the record number after the value, big-endian
constexpr size_t kPrefixBytes = 8;         // of an entry, compared as one number
constexpr size_t kReadBytes = 256 * 1024;  // read back from the spill file at a time, per run
constexpr size_t kMinRunEntries = 2;
constexpr mode_t kSpillMode = 0600;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint64_t prefix_of(const uint8_t* e, size_t n) {
    uint64_t v = 0;
    // The first byte lands in the highest bits, so comparing two numbers gives the order memcmp
    // would. Shorter entries are filled up with zeros, which changes no order since all entries of
    // a sorter have one length.
    for (size_t i = 0; i < kPrefixBytes; ++i) v = (v << 8) | (i < n ? e[i] : 0);
    return v;
}

// A file on the folder's disk without a name: O_TMPFILE where the system has
// it, else a new name removed at once.
uint16_t nameless_file(const std::string& folder, vm::platform::Handle& out) {
    const std::string dir = folder.empty() ? "." : folder;
#ifdef O_TMPFILE
    // If this fails for whatever reason, the named file below is tried.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kSpillMode);
    if (fd >= 0) {
        out = fd;
        return kDosOk;
    }
#endif
    // The process number keeps runs at the same time apart. A leftover of that name is removed
    // first, since O_EXCL refuses an existing file.
    const std::string path = dir + "/LENDO.SRT." + std::to_string(::getpid());
    ::unlink(path.c_str());
    const int named = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSpillMode);
    if (named < 0) return errno == ENOSPC ? vm::platform::kDosDiskFull : vm::platform::kDosAccessDenied;
    ::unlink(path.c_str());
    out = named;
    return kDosOk;
}

}  // namespace

// The run's memory covers the entries and their Refs. With a 26-byte key and a Ref of 16 bytes, an
// entry costs 46 bytes, so 16 MiB hold 364722 entries. However small run_bytes is, a run holds at
// least two.
EntrySorter::EntrySorter(size_t key_length, const std::string& folder, size_t run_bytes)
    : k_(key_length),
      folder_(folder),
      run_capacity_(std::max(kMinRunEntries, run_bytes / (key_length + kRecordBytes + sizeof(Ref)))) {}

EntrySorter::~EntrySorter() {
    if (spill_ != kNoHandle) files().close(spill_);
}

// An upper bound, as the last run stays in memory: 100 entries of a 26-byte key give 3000 bytes.
uint64_t EntrySorter::spill_bytes(uint64_t entries, size_t key_length) { return entries * (key_length + kRecordBytes); }

uint16_t EntrySorter::add(uint32_t rec, const uint8_t* value) {
    if (failed_ != kDosOk) return failed_;
    // A full run is spilled when a further entry arrives, not when it fills, so input that just
    // fits makes no file.
    if (run_.size() / esize() == run_capacity_)
        if ((failed_ = spill()) != kDosOk) return failed_;
    // Takes the whole run's room at once, so that growing does not copy it. The clear in spill
    // keeps that room for the next run.
    if (run_.capacity() == 0) run_.reserve(run_capacity_ * esize());
    const size_t at = run_.size();
    run_.resize(at + esize());
    uint8_t* e = run_.data() + at;
    std::memcpy(e, value, k_);
    put_be32(e + k_, rec);
    // Comparing with the entry before is enough to know whether the run is in order. Equal entries
    // leave it so.
    if (sorted_ && at > 0 && std::memcmp(e - esize(), e, esize()) > 0) sorted_ = false;
    ++count_;
    return kDosOk;
}

// The run's entries in key order, through refs_.
void EntrySorter::sort_run() {
    const size_t n = run_.size() / esize();
    refs_.resize(n);
    // The refs are needed even for a run already in order, because spill, each and merge reach the
    // entries through them.
    for (size_t i = 0; i < n; ++i)
        refs_[i] = Ref{prefix_of(run_.data() + i * esize(), esize()), static_cast<uint32_t>(i)};
    if (sorted_) return;
    const uint8_t* base = run_.data();
    const size_t es = esize();
    std::sort(refs_.begin(), refs_.end(), [base, es](const Ref& a, const Ref& b) {
        // Most of the work is on the prefixes alone; the entries' bytes are touched when these are
        // equal, and then from byte 8 on. An entry of up to 8 bytes lies wholly in its prefix, so
        // equal prefixes mean equal entries.
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (es <= kPrefixBytes) return false;
        return std::memcmp(base + a.at * es + kPrefixBytes, base + b.at * es + kPrefixBytes, es - kPrefixBytes) < 0;
    });
}

uint16_t EntrySorter::spill() {
    if (spill_ == kNoHandle)
        if (uint16_t e = nameless_file(folder_, spill_)) return e;
    sort_run();
    Run run{spilled_, refs_.size()};
    std::vector<uint8_t> out;
    out.reserve(kReadBytes);
    // The extra round at refs_.size() writes what is left in out. Blocks hold whole entries: at 30
    // bytes each, 8738 of them make 262140 bytes.
    for (size_t i = 0; i <= refs_.size(); ++i) {
        if (i == refs_.size() || out.size() + esize() > kReadBytes) {
            size_t put = 0;
            const uint16_t e = files().write_at(spill_, spilled_, out.data(), out.size(), put);
            if (e != kDosOk) return e;
            if (put != out.size()) return vm::platform::kDosWriteFault;
            spilled_ += put;
            out.clear();
        }
        if (i < refs_.size()) {
            const uint8_t* e = run_.data() + static_cast<size_t>(refs_[i].at) * esize();
            out.insert(out.end(), e, e + esize());
        }
    }
    // Recorded once all its bytes are written, so that runs_ lists complete runs.
    runs_.push_back(run);
    run_.clear();
    refs_.clear();
    sorted_ = true;
    return kDosOk;
}

uint16_t EntrySorter::each(const Visit& visit) {
    if (failed_ != kDosOk) return failed_;
    // A second call is refused with an error.
    if (visited_) return vm::platform::kDosInvalidFunction;
    visited_ = true;
    sort_run();
    if (runs_.empty()) {
        for (const Ref& r : refs_) {
            const uint8_t* e = run_.data() + static_cast<size_t>(r.at) * esize();
            if (uint16_t v = visit(get_be32(e + k_), e)) return v;
        }
        return kDosOk;
    }
    return merge(visit);
}

// The spilled runs and the one in memory, merged: each source's next entry
// in a heap ordered by the entries.
uint16_t EntrySorter::merge(const Visit& visit) {
    struct Source {
        const Run* run = nullptr;  // null: the run in memory
        uint64_t next = 0;         // entries taken so far
        std::vector<uint8_t> buf;
        size_t at = 0, held = 0;  // in buf, bytes
        const uint8_t* entry = nullptr;
    };
    const size_t es = esize();
    // One more than the spilled runs: the last keeps a null run and stands for the memory. The
    // vector must not grow afterwards, as the heap points into it.
    std::vector<Source> sources(runs_.size() + 1);
    for (size_t i = 0; i < runs_.size(); ++i) sources[i].run = &runs_[i];
    // Steps a source to its next entry; entry null at its end.
    auto step = [&](Source& s) -> uint16_t {
        s.entry = nullptr;
        if (s.run == nullptr) {
            if (s.next < refs_.size()) s.entry = run_.data() + static_cast<size_t>(refs_[s.next].at) * es;
            ++s.next;
            return kDosOk;
        }
        if (s.next == s.run->entries) return kDosOk;
        // Reads are whole entries, so the buffer runs out exactly at an entry's end. The size is
        // the block rounded down to entries, or what remains of the run if less.
        if (s.at + es > s.held) {
            const uint64_t left = (s.run->entries - s.next) * es;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kReadBytes / es * es));
            s.buf.resize(want);
            size_t got = 0;
            const uint16_t e = files().read_at(spill_, s.run->offset + s.next * es, s.buf.data(), want, got);
            if (e != kDosOk) return e;
            if (got != want) return vm::platform::kDosReadFault;
            s.at = 0;
            s.held = got;
        }
        s.entry = s.buf.data() + s.at;
        s.at += es;
        ++s.next;
        return kDosOk;
    };
    // The standard heap puts the greatest in front, so the comparison is turned round to bring up
    // the smallest entry.
    auto later = [es](const Source* a, const Source* b) { return std::memcmp(a->entry, b->entry, es) > 0; };
    std::vector<Source*> heap;
    for (Source& s : sources) {
        if (uint16_t e = step(s)) return e;
        if (s.entry != nullptr) heap.push_back(&s);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Source* s = heap.back();
        // visit comes before step, which may refill the buffer the entry lies in. The value
        // pointer is thus good only during the call.
        if (uint16_t v = visit(get_be32(s->entry + k_), s->entry)) return v;
        if (uint16_t e = step(*s)) return e;
        // pop_heap has moved the source to the back; with a new entry it is sifted in again, at
        // its end it is dropped.
        if (s->entry != nullptr) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    return kDosOk;
}

}  // namespace lendo
