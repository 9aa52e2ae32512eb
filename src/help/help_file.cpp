/*
 * Reads a help file through the platform's file service, keeping one open handle between calls. A
 * caller opens the file, calls load for the layout and the index, then passes that layout and an
 * entry's offset to read_topic. Both readers seek first, so neither depends on where the last call
 * left the file position. Within a topic the records are read one after another, so the order of
 * the reads is the order on disk.
 */
#include "help/help_file.h"

#include <algorithm>

#include "help/run_length.h"

namespace vm::help {

using platform::files;

namespace {

// Index bytes read per call while loading.
constexpr size_t kIndexChunk = kIndexEntrySize * 512;

}  // namespace

HelpFile::~HelpFile() { close(); }

uint16_t HelpFile::open(const std::string& path) {
    close();
    platform::Handle h = platform::kNoHandle;
    const uint16_t err = files().open(path, true, h);
    // The previous file is already closed here, so a failed open leaves none open.
    if (err == 0) handle_ = h;
    return err;
}

void HelpFile::close() {
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    handle_ = platform::kNoHandle;
}

// A short read fails just as an error code does, so a record cut off by the end of the file is
// refused.
bool HelpFile::read_exact(void* buf, size_t n) {
    size_t got = 0;
    return files().read(handle_, buf, n, got) == 0 && got == n;
}

LoadResult HelpFile::load(FileHeader& header, std::vector<IndexEntry>& index) {
    index.clear();
    uint8_t head[kFileHeaderSize];
    uint64_t pos = 0;
    size_t got = 0;
    if (files().seek(handle_, 0, platform::Whence::kSet, pos) != 0) return LoadResult::kShortHeader;
    if (files().read(handle_, head, sizeof head, got) != 0) return LoadResult::kShortHeader;
    const LoadResult r = parse_header(head, got, header);
    if (r != LoadResult::kOk) return r;
    // From here on a failed seek or read still gives kOk: the index holds the entries read so far,
    // possibly none.
    if (files().seek(handle_, header.index_offset, platform::Whence::kSet, pos) != 0) return LoadResult::kOk;
    // Entries may straddle two reads: the bytes of an unfinished entry are
    // carried over to the front of the buffer.
    std::vector<uint8_t> buf(kIndexChunk);
    size_t carried = 0;
    for (;;) {
        got = 0;
        if (files().read(handle_, buf.data() + carried, buf.size() - carried, got) != 0 || got == 0) break;
        const size_t have = carried + got;
        // Rounds down to whole entries: of 100 bytes, 96 are parsed as 8 entries and 4 are
        // carried. Fewer than 12 bytes are ever carried, so the next read has room.
        const size_t whole = have / kIndexEntrySize * kIndexEntrySize;
        if (!parse_index(buf.data(), whole, index)) {
            index.clear();
            return LoadResult::kNoMemory;
        }
        carried = have - whole;
        std::copy(buf.begin() + static_cast<std::ptrdiff_t>(whole), buf.begin() + static_cast<std::ptrdiff_t>(have),
                  buf.begin());
    }
    return LoadResult::kOk;
}

// The record does not hold its own name, so out.name stays zeroed. On kBroken, out may be partly
// filled.
TopicResult HelpFile::read_topic(Layout layout, uint32_t offset, Topic& out) {
    out = Topic{};
    out.layout = layout;
    uint64_t pos = 0;
    if (files().seek(handle_, offset, platform::Whence::kSet, pos) != 0) return TopicResult::kBroken;

    uint8_t head[kTopicHeaderSize];
    if (!read_exact(head, sizeof head)) return TopicResult::kBroken;
    const TopicHeader h = parse_topic_header(head);
    if (check_topic_header(h, out) != TopicResult::kOk) return TopicResult::kBroken;

    if (h.link_code == kPageRecordCode) {
        uint8_t page[kPageRecordSize];
        if (!read_exact(page, sizeof page)) return TopicResult::kBroken;
        out.has_next_page = true;
        out.next_page = parse_page_record(page);
    } else if (h.link_code > kPageRecordCode) {
        const size_t count = h.link_code - 1u;  // at most 254
        std::vector<uint8_t> recs(count * kLinkRecordSize);
        if (!read_exact(recs.data(), recs.size())) return TopicResult::kBroken;
        for (size_t k = 0; k < count; ++k) {
            const LinkRecord l = parse_link(recs.data() + k * kLinkRecordSize);
            if (!link_fits(l, out.height, out.width)) return TopicResult::kBroken;
            out.links.push_back(l);
        }
    }

    // Each block is read whole and must expand to exactly its size.
    std::vector<uint8_t> stored(kMaxStoredBlock);
    const size_t want_text = text_bytes(out.cells());
    const size_t want_flags = flag_bytes(layout, out.cells());
    size_t produced = 0;

    // check_topic_header has held both stored lengths to kMaxStoredBlock, the size of this buffer.
    if (!read_exact(stored.data(), h.text_length)) return TopicResult::kBroken;
    out.text.assign(want_text, 0);
    if (!expand_block(layout, stored.data(), h.text_length, out.text.data(), want_text, produced) ||
        produced != want_text) {
        return TopicResult::kBroken;
    }

    if (!read_exact(stored.data(), h.flag_length)) return TopicResult::kBroken;
    out.flags.assign(want_flags, 0);
    if (!expand_block(layout, stored.data(), h.flag_length, out.flags.data(), want_flags, produced) ||
        produced != want_flags) {
        return TopicResult::kBroken;
    }
    // Drops the cell-pair padding: a 3 x 5 window expands to 16 flag bytes and keeps 15.
    out.flags.resize(static_cast<size_t>(out.cells()));
    return TopicResult::kOk;
}

}  // namespace vm::help
