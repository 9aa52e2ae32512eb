#include "data/key_build.h"

#include <cstring>

#include "data/key_node.h"
#include "platform/le.h"

namespace vm::data {

using platform::files;
using platform::kDosInvalidData;
using platform::kDosOk;
using platform::put32;

namespace {

// Nodes of one level held before they go to the file in one write.
constexpr size_t kNodesPerWrite = 128;  // 64 KiB

}  // namespace

KeyBuilder::KeyBuilder(platform::Handle h, const KeyDecl& decl, uint32_t entries)
    : h_(h),
      k_(decl.length()),
      esize_(k_ + kEntryLinkSize),
      cap_(static_cast<int>(node_capacity(esize_))),
      entries_(entries),
      last_(esize_, 0) {
    hdr_.flags = decl.flags;
    hdr_.entry_size = static_cast<uint16_t>(esize_);
    hdr_.capacity = static_cast<uint8_t>(cap_);
    hdr_.components = static_cast<uint8_t>(decl.components.size());
    if (cap_ < 2) failed_ = kDosInvalidData;  // no tree can be built of nodes of one entry
    const uint64_t cap = cap_ < 2 ? 2 : static_cast<uint64_t>(cap_);
    // The levels from the leaves up: each as many nodes as the entries of
    // the level below fill, at least one.
    uint64_t nodes = entries == 0 ? 1 : (entries + cap - 1) / cap;
    base_.push_back(0);
    for (;;) {
        levels_.emplace_back();
        levels_.back().nodes = static_cast<uint32_t>(nodes);
        std::memset(levels_.back().node, 0, kBlockSize);
        base_.push_back(base_.back() + static_cast<uint32_t>(nodes));
        if (nodes == 1) break;
        nodes = (nodes + cap - 1) / cap;
    }
}

uint16_t KeyBuilder::fail(uint16_t e) {
    if (failed_ == kDosOk) failed_ = e;
    return failed_;
}

uint16_t KeyBuilder::add(uint32_t rec, const uint8_t* value) {
    if (failed_ != kDosOk) return failed_;
    if (rec == 0 || added_ == entries_) return fail(kDosInvalidData);
    if (added_ > 0) {
        const int order = std::memcmp(last_.data(), value, k_);
        if (order > 0 || (order == 0 && platform::get32(last_.data() + k_) >= rec)) return fail(kDosInvalidData);
    } else {
        hdr_.first_record = rec;
    }
    std::memcpy(last_.data(), value, k_);
    put32(last_.data() + k_, rec);
    ++added_;
    hdr_.last_record = rec;
    return put(0, rec, value);
}

// An entry into the node being filled at a level; a full node is closed
// at once, so that its entry goes up while its last value is at hand.
uint16_t KeyBuilder::put(size_t level, uint32_t link, const uint8_t* value) {
    Level& l = levels_[level];
    const int count = key_node::count(l.node);
    key_node::set_entry(l.node, esize_, count, link, value);
    key_node::set_count(l.node, count + 1);
    if (count + 1 < cap_) return kDosOk;
    return close_node(level);
}

// The node being filled gets its links and goes to the write buffer; its
// entry (its number, its last value) goes to the level above.
uint16_t KeyBuilder::close_node(size_t level) {
    Level& l = levels_[level];
    const uint32_t j = l.written;
    if (j >= l.nodes) return fail(kDosInvalidData);
    const bool top = level + 1 == levels_.size();
    key_node::set_next(l.node, j + 1 < l.nodes ? number(level, j + 1) : 0);
    key_node::set_prev(l.node, j > 0 ? number(level, j - 1) : 0);
    key_node::set_parent(l.node, top ? 0 : number(level + 1, j / static_cast<uint32_t>(cap_)));
    if (l.out.empty()) l.out_first = j;
    l.out.insert(l.out.end(), l.node, l.node + kBlockSize);
    ++l.written;
    const int count = key_node::count(l.node);
    uint8_t last_value[kBlockSize];
    if (count > 0) std::memcpy(last_value, key_node::value(l.node, esize_, count - 1), k_);
    std::memset(l.node, 0, kBlockSize);
    if (l.out.size() >= kNodesPerWrite * kBlockSize)
        if (uint16_t e = write_out(level)) return e;
    if (top || count == 0) return kDosOk;
    return put(level + 1, number(level, j), last_value);
}

uint16_t KeyBuilder::write_out(size_t level) {
    Level& l = levels_[level];
    if (l.out.empty()) return kDosOk;
    const uint64_t at = static_cast<uint64_t>(number(level, l.out_first)) * kBlockSize;
    size_t put = 0;
    const uint16_t e = files().write_at(h_, at, l.out.data(), l.out.size(), put);
    if (e != kDosOk) return fail(e);
    if (put != l.out.size()) return fail(platform::kDosWriteFault);
    l.out.clear();
    return kDosOk;
}

uint16_t KeyBuilder::finish() {
    if (failed_ != kDosOk) return failed_;
    if (added_ != entries_) return fail(kDosInvalidData);
    // From the leaves up, the node each level was filling (the lone empty
    // root leaf of an empty key among them); its entry goes up before the
    // level above is finished.
    for (size_t level = 0; level < levels_.size(); ++level) {
        Level& l = levels_[level];
        if (l.written < l.nodes)
            if (uint16_t e = close_node(level)) return e;
        if (l.written != l.nodes) return fail(kDosInvalidData);
        if (uint16_t e = write_out(level)) return e;
    }
    hdr_.root = node_count();
    hdr_.entry_count = entries_;
    hdr_.node_count = node_count();
    hdr_.last_leaf = levels_[0].nodes;
    hdr_.depth = depth();
    uint8_t block[kBlockSize];
    encode_key_header(hdr_, block);
    size_t put = 0;
    const uint16_t e = files().write_at(h_, 0, block, kBlockSize, put);
    if (e != kDosOk) return fail(e);
    if (put != kBlockSize) return fail(platform::kDosWriteFault);
    return kDosOk;
}

}  // namespace vm::data
