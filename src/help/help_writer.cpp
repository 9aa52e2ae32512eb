/*
 * Assembles a help file in memory. Each accepted topic is compressed and appended to image_ as one
 * record, while its name and starting offset go into index_. finish then works on copies: it fills
 * in the index offset left as 0 by the constructor and appends the sorted index after the records.
 */
#include "help/help_writer.h"

#include <algorithm>

#include "help/run_length.h"
#include "platform/le.h"

namespace vm::help {

namespace {

// The limits the reader holds a record to, before anything is stored in a
// byte: the window and its cells, the fixed position, the links.
bool keeps_limits(Layout layout, const Topic& t) {
    if (t.layout != layout) return false;
    if (t.height < 1 || t.height > kMaxWindowRows || t.width < 1 || t.width > kMaxWindowCols) return false;
    if (t.cells() > kMaxCells) return false;
    if (t.text.size() != text_bytes(t.cells()) || t.flags.size() != static_cast<size_t>(t.cells())) return false;
    // A topic without a fixed position skips this test, because add_topic stores 0 for its row and
    // column whatever top and left hold.
    if (t.fixed && (t.top < 0 || t.top > kTopRowMask || t.left < 0 || t.left > UINT8_MAX)) return false;
    // One link code describes what follows the header, so a page record and link records exclude
    // each other.
    if (t.has_next_page && !t.links.empty()) return false;
    if (t.links.size() > static_cast<size_t>(kMaxLinks)) return false;
    for (const LinkRecord& l : t.links) {
        if (!link_fits(l, t.height, t.width)) return false;
    }
    return true;
}

// A link count is stored plus one: three links give 4. keeps_limits has already bounded the count.
uint8_t link_code(const Topic& t) {
    if (t.has_next_page) return kPageRecordCode;
    if (t.links.empty()) return kNoLinks;
    return static_cast<uint8_t>(t.links.size() + 1);
}

}  // namespace

HelpFileWriter::HelpFileWriter(Layout layout) : layout_(layout) {
    platform::append16(image_, layout == Layout::kCellPair ? kTagCellPair : kTagPlane);
    platform::append32(image_, 0);  // the index offset, set by finish
}

WriteResult HelpFileWriter::add_topic(const Topic& t) {
    if (!keeps_limits(layout_, t)) return WriteResult::kBrokenTopic;
    std::vector<uint8_t> flags = t.flags;
    flags.resize(flag_bytes(layout_, t.cells()), 0);  // the cell-pair padding byte
    const std::vector<uint8_t> text_block = compress_block(layout_, t.text);
    const std::vector<uint8_t> flag_block = compress_block(layout_, flags);
    // Both blocks are measured before index_ or image_ changes, so a refused topic leaves no
    // trace.
    if (text_block.size() > kMaxStoredBlock || flag_block.size() > kMaxStoredBlock) return WriteResult::kBlockTooLarge;

    // Taken before the header is appended, so the offset is that of the record's first byte.
    index_.push_back(IndexEntry{t.name, static_cast<uint32_t>(image_.size())});

    TopicHeader h;
    h.text_length = static_cast<uint16_t>(text_block.size());
    h.flag_length = static_cast<uint16_t>(flag_block.size());
    h.height = static_cast<uint8_t>(t.height);
    h.width = static_cast<uint8_t>(t.width);
    h.row_byte = t.fixed ? static_cast<uint8_t>(kFixedPositionBit | t.top) : 0;
    h.col = t.fixed ? static_cast<uint8_t>(t.left) : 0;
    h.link_code = link_code(t);
    // Kept as an offset because resize may move the buffer; data() is read again after it.
    size_t at = image_.size();
    image_.resize(at + kTopicHeaderSize);
    put_topic_header(image_.data() + at, h);

    if (t.has_next_page) {
        at = image_.size();
        image_.resize(at + kPageRecordSize);
        put_page_record(image_.data() + at, t.next_page);
    }
    for (const LinkRecord& l : t.links) {
        at = image_.size();
        image_.resize(at + kLinkRecordSize);
        put_link(image_.data() + at, l);
    }
    image_.insert(image_.end(), text_block.begin(), text_block.end());
    image_.insert(image_.end(), flag_block.begin(), flag_block.end());
    return WriteResult::kOk;
}

std::vector<uint8_t> HelpFileWriter::finish() {
    std::vector<uint8_t> out = image_;
    std::vector<IndexEntry> index = index_;
    std::sort(index.begin(), index.end(),
              [](const IndexEntry& a, const IndexEntry& b) { return compare_names(a.name, b.name) < 0; });
    // This must come before the loop: out still ends where the index will start.
    platform::put32(out.data() + file_header::kIndexOffset, static_cast<uint32_t>(out.size()));
    for (const IndexEntry& e : index) {
        out.insert(out.end(), e.name.begin(), e.name.end());
        platform::append32(out, e.offset);
    }
    return out;
}

}  // namespace vm::help
