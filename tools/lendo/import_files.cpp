/*
 * Gathers positional writes in a bounded set of memory pages, so that repeated small writes to the
 * same places reach the inner file service as fewer, page-sized ones. at_ maps a handle and page
 * index to a slot in pages_, whose slots are chained from least to most recently used and recycled
 * through free_. files_ keeps for each handle the length callers see and the extent the inner file
 * really has. Operations that depend on the file's own position or end first write out and forget
 * that handle's pages. Buffered bytes reach the file by eviction, by such an operation, or by
 * close or flush.
 */
#include "import_files.h"

#include <algorithm>
#include <cstring>

namespace lendo {

using vm::platform::FileInfo;
using vm::platform::Handle;
using vm::platform::kDosOk;
using vm::platform::Whence;

// The first buffered write to a handle asks the inner service for the size; length and on_disk
// start equal and part as writes extend the file in memory.
uint16_t StagedWrites::state_of(Handle h, FileState*& out) {
    auto it = files_.find(h);
    if (it == files_.end()) {
        FileInfo info;
        if (uint16_t e = inner().stat(h, info)) return e;
        it = files_.emplace(h, FileState{info.size, info.size}).first;
    }
    out = &it->second;
    return kDosOk;
}

// SIZE_MAX stands for no neighbour, so a missing neighbour means this page was an end of the chain
// and oldest_ or newest_ must move instead.
void StagedWrites::unlink_use(size_t i) {
    Page& p = pages_[i];
    if (p.older != SIZE_MAX) pages_[p.older].newer = p.newer;
    else oldest_ = p.newer;
    if (p.newer != SIZE_MAX) pages_[p.newer].older = p.older;
    else newest_ = p.older;
    p.older = p.newer = SIZE_MAX;
}

void StagedWrites::link_newest(size_t i) {
    Page& p = pages_[i];
    p.older = newest_;
    p.newer = SIZE_MAX;
    if (newest_ != SIZE_MAX) pages_[newest_].newer = i;
    newest_ = i;
    if (oldest_ == SIZE_MAX) oldest_ = i;
}

uint16_t StagedWrites::write_out(Page& p) {
    if (!p.dirty) return kDosOk;
    FileState& f = files_[p.h];
    const uint64_t start = p.index * kPageSize;
    // The last page is cut at the file's length, so its zero padding never lengthens the file:
    // with a length of two pages and 10 bytes, page 2 writes 10 bytes.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kPageSize, f.length - start));
    size_t put = 0;
    if (uint16_t e = inner().write_at(p.h, start, p.bytes.data(), len, put)) return e;
    if (put != len) return vm::platform::kDosWriteFault;
    p.dirty = false;
    // Pages may leave out of order, so the extent only grows; writing an early page after a later
    // one must not shrink it.
    f.on_disk = std::max(f.on_disk, start + len);
    return kDosOk;
}

// The least recently used page is written out and freed.
uint16_t StagedWrites::make_room() {
    if (oldest_ == SIZE_MAX) return kDosOk;
    const size_t i = oldest_;
    // On failure the page stays linked, mapped and dirty, so its data is not lost and the write
    // can be tried again.
    if (uint16_t e = write_out(pages_[i])) return e;
    unlink_use(i);
    // The key is built from the page's handle and must be erased before that handle is cleared.
    at_.erase(key(pages_[i].h, pages_[i].index));
    pages_[i].h = vm::platform::kNoHandle;
    free_.push_back(i);
    return kDosOk;
}

// The page of a file, read in from the file unless the file ends before it.
uint16_t StagedWrites::page_for_write(Handle h, uint64_t index, FileState& f, Page*& out) {
    auto it = at_.find(key(h, index));
    if (it != at_.end()) {
        // Relinking at the new end marks the page as just used; otherwise a busy page would be
        // evicted by age of loading.
        unlink_use(it->second);
        link_newest(it->second);
        out = &pages_[it->second];
        return kDosOk;
    }
    if (at_.size() >= max_pages_)
        if (uint16_t e = make_room()) return e;
    size_t i;
    if (!free_.empty()) {
        i = free_.back();
        free_.pop_back();
    } else {
        i = pages_.size();
        pages_.emplace_back();
        pages_[i].bytes.resize(kPageSize);
    }
    Page& p = pages_[i];
    // A recycled slot still holds another page's bytes. Whatever the file does not supply must
    // read as zeros.
    std::memset(p.bytes.data(), 0, kPageSize);
    const uint64_t start = index * kPageSize;
    // The limit is on_disk, not length: bytes between the two were never written to the inner file
    // and cannot be read from it.
    if (start < f.on_disk) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPageSize, f.on_disk - start));
        if (uint16_t e = inner().read_at(h, start, p.bytes.data(), want, got)) {
            // The slot is not yet in at_ or in the chain, so handing it back to free_ is all the
            // undoing needed.
            free_.push_back(i);
            return e;
        }
    }
    p.h = h;
    p.index = index;
    p.dirty = false;
    at_[key(h, index)] = i;
    link_newest(i);
    out = &p;
    return kDosOk;
}

uint16_t StagedWrites::write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) {
    put = 0;
    FileState* f = nullptr;
    if (uint16_t e = state_of(h, f)) return e;
    const auto* src = static_cast<const uint8_t*>(buf);
    while (put < n) {
        const uint64_t at = offset + put;
        const uint64_t index = at / kPageSize;
        const size_t in_page = static_cast<size_t>(at % kPageSize);
        // A write is split at page borders: 20 bytes starting 5 before a border become parts of 5
        // and 15.
        const size_t part = std::min(n - put, kPageSize - in_page);
        Page* p = nullptr;
        if (uint16_t e = page_for_write(h, index, *f, p)) return e;
        std::memcpy(p->bytes.data() + in_page, src + put, part);
        p->dirty = true;
        put += part;
        // Updated after each part, because a later part may evict this page and write_out measures
        // it by length.
        f->length = std::max(f->length, at + part);
    }
    return kDosOk;
}

uint16_t StagedWrites::read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    auto fs = files_.find(h);
    // A handle without buffered state goes straight through, and reading does not start buffering
    // for it.
    if (fs == files_.end()) return inner().read_at(h, offset, buf, n, got);
    const FileState& f = fs->second;
    if (offset >= f.length) return kDosOk;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, f.length - offset));
    auto* dst = static_cast<uint8_t*>(buf);
    while (got < want) {
        const uint64_t at = offset + got;
        const uint64_t index = at / kPageSize;
        const size_t in_page = static_cast<size_t>(at % kPageSize);
        const size_t part = std::min(want - got, kPageSize - in_page);
        // A read copies from a kept page but neither loads pages nor changes their order of use.
        auto it = at_.find(key(h, index));
        if (it != at_.end()) {
            std::memcpy(dst + got, pages_[it->second].bytes.data() + in_page, part);
        } else {
            // Not kept: the file holds it, or (beyond what it holds) nothing
            // was written there, which reads as zeros.
            size_t from_file = 0;
            if (at < f.on_disk) {
                const size_t ask = static_cast<size_t>(std::min<uint64_t>(part, f.on_disk - at));
                if (uint16_t e = inner().read_at(h, at, dst + got, ask, from_file)) return e;
            }
            std::memset(dst + got + from_file, 0, part - from_file);
        }
        got += part;
    }
    return kDosOk;
}

// Writes out and releases the handle's pages, then forgets its sizes, so the next buffered write
// asks for the size afresh. An error does not stop the loop: the remaining pages are still
// written, every slot is freed, and the first error is returned.
uint16_t StagedWrites::drop_file(Handle h) {
    if (files_.find(h) == files_.end()) return kDosOk;
    std::vector<size_t> mine;
    for (const auto& [k, i] : at_)
        if (pages_[i].h == h) mine.push_back(i);
    // at_ is not relied on for file order; ascending page indexes make the file grow from front to
    // back.
    std::sort(mine.begin(), mine.end(), [&](size_t a, size_t b) { return pages_[a].index < pages_[b].index; });
    uint16_t first_error = kDosOk;
    for (size_t i : mine) {
        if (uint16_t e = write_out(pages_[i]); e != kDosOk && first_error == kDosOk) first_error = e;
        unlink_use(i);
        at_.erase(key(h, pages_[i].index));
        pages_[i].h = vm::platform::kNoHandle;
        free_.push_back(i);
    }
    files_.erase(h);
    return first_error;
}

uint16_t StagedWrites::flush() {
    std::vector<Handle> handles;
    // The handles are copied first because drop_file erases from files_, which would upset a loop
    // over it.
    for (const auto& [h, f] : files_) handles.push_back(h);
    std::sort(handles.begin(), handles.end());
    uint16_t first_error = kDosOk;
    for (Handle h : handles)
        if (uint16_t e = drop_file(h); e != kDosOk && first_error == kDosOk) first_error = e;
    return first_error;
}

uint16_t StagedWrites::read(Handle h, void* buf, size_t n, size_t& got) {
    // The inner read works from the file's own position and knows nothing of kept pages, so they
    // must be on disk first.
    if (uint16_t e = drop_file(h)) {
        got = 0;
        return e;
    }
    return inner().read(h, buf, n, got);
}

uint16_t StagedWrites::write(Handle h, const void* buf, size_t n, size_t& put) {
    // Pages kept across a direct write would hold old bytes and could later overwrite the new
    // ones.
    if (uint16_t e = drop_file(h)) {
        put = 0;
        return e;
    }
    return inner().write(h, buf, n, put);
}

uint16_t StagedWrites::seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) {
    // Only a seek from the end depends on the size, which the inner file may not have reached yet.
    if (whence == Whence::kEnd) {
        if (uint16_t e = drop_file(h)) {
            pos = 0;
            return e;
        }
    }
    return inner().seek(h, offset, whence, pos);
}

uint16_t StagedWrites::stat(Handle h, FileInfo& out) {
    if (uint16_t e = inner().stat(h, out)) return e;
    auto it = files_.find(h);
    // The inner size lacks growth still held in memory, so the tracked length replaces it.
    if (it != files_.end()) out.size = it->second.length;
    return kDosOk;
}

uint16_t StagedWrites::close(Handle h) {
    const uint16_t e = drop_file(h);
    const uint16_t c = inner().close(h);
    // The handle is closed even when writing out failed, and the write error takes precedence over
    // the close error.
    return e != kDosOk ? e : c;
}

}  // namespace lendo
