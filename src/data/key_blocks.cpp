// The key file's blocks: reads through the mapping and the pending writes,
// the node cache, each block checked as it is read, and the writes of a plan.
#include "data/key_file.h"

#include <algorithm>
#include <cstring>

#include "data/commit.h"
#include "data/error_codes.h"
#include "platform/le.h"
#include "platform/check.h"
#include "platform/failure.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;
using platform::get32, platform::put32;

// ------------------------------------------------------------------ block I/O

void KeyFile::damaged(const char* what) const { platform::halt(kInvalidKeyFile, path_.empty() ? what : path_); }

KeyFile::StepBudget::StepBudget(KeyFile& kf) : kf_(kf) {
    if (kf_.walk_depth_++ == 0) kf_.hops_left_ = kf_.blocks_ + 2;
}

void KeyFile::hop() {
    // No walk along a chain visits more nodes than the file holds: more steps
    // mean the chain runs in a circle.
    if (hops_left_ == 0) damaged(kGetNodeFailed);
    --hops_left_;
}

const KeyFile::Node& KeyFile::fetch(uint32_t node_no, int level) {
    if (node_no == 0 || node_no > hdr_.node_count) damaged(kGetNodeFailed);
    if (node_no == hdr_.root && root_.n == node_no) return root_;
    // The last plan's own view comes first: it holds every block the plan
    // changed, as the plan left it.
    for (size_t i = 0; i < view_used_; ++i)
        if (view_[i].n == node_no) return view_[i];
    for (const Node& kept : passing_)
        if (kept.n == node_no) return kept;
    CacheSet& set = cache_[node_no % kCacheSets];
    for (int way = 0; way < 2; ++way) {
        if (set.way[way].n == node_no) {
            set.recent = way;
            if (level > set.level[way]) set.level[way] = static_cast<uint8_t>(level);
            return set.way[way];
        }
    }
    // A node read takes an empty way, else the one holding the node of the
    // lower level, else the one used less recently. It does not take the
    // place of a node of a higher level: those are passed by every search
    // and stay. The node read then goes to the few kept in passing, which
    // serve a walk that comes back over the same leaves.
    int way = set.way[0].n == 0 ? 0 : set.way[1].n == 0 ? 1 : 1 - set.recent;
    if (set.way[0].n != 0 && set.way[1].n != 0 && set.level[0] != set.level[1])
        way = set.level[0] < set.level[1] ? 0 : 1;
    const bool keep = set.way[way].n == 0 || set.level[way] <= level;
    if (!keep) next_passing_ = (next_passing_ + 1) % kPassing;
    Node& slot = keep ? set.way[way] : passing_[next_passing_];
    slot.n = 0;  // empty until the block is read and checked
    size_t got = 0;
    const uint16_t err = read_block(static_cast<uint64_t>(node_no) * kBlockSize, slot.b, got);
    if (err != kDosOk || got != kBlockSize) {
        platform::set_dos_error(err);
        damaged(kGetNodeFailed);
    }
    // What a block read from the disk holds is checked before anything
    // uses it: a node never holds more entries than fit, its links name
    // nodes of the file other than itself, and every entry names a record
    // or a node (both are numbered from 1).
    if (!sound_block(node_no, slot)) damaged(kGetNodeFailed);
    slot.n = node_no;
    if (keep) {
        set.recent = way;
        set.level[way] = static_cast<uint8_t>(level);
    }
    return slot;
}

bool KeyFile::sound_block(uint32_t node_no, const Node& node) const {
    const int entries = count(node);
    if (entries > cap_) return false;
    for (const uint32_t linked : {next(node), prev(node), parent(node)})
        if (linked == node_no || linked > hdr_.node_count) return false;
    for (int i = 0; i < entries; ++i)
        if (link(node, i) == 0) return false;
    return true;
}

const KeyFile::Node* KeyFile::in_memory(uint32_t node_no) const {
    if (node_no == 0) return nullptr;
    if (node_no == hdr_.root && root_.n == node_no) return &root_;
    for (size_t i = 0; i < view_used_; ++i)
        if (view_[i].n == node_no) return &view_[i];
    for (const Node& kept : passing_)
        if (kept.n == node_no) return &kept;
    const CacheSet& set = cache_[node_no % kCacheSets];
    for (const Node& way : set.way)
        if (way.n == node_no) return &way;
    return nullptr;
}

bool KeyFile::place_agrees(const KeyPos& pos) const {
    const Node* node = in_memory(pos.node);
    if (node == nullptr) return true;
    if (pos.index < 0 || pos.index > count(*node)) return false;
    return pos.rec == (pos.index < count(*node) ? link(*node, pos.index) : 0);
}

void KeyFile::clear_cache() {
    for (CacheSet& set : cache_) {
        set.way[0].n = 0;
        set.way[1].n = 0;
    }
    for (Node& kept : passing_) kept.n = 0;
    view_.clear();
    view_used_ = 0;
}

void KeyFile::store(const Node& node) {
    if (node.n == 0 || node.n > hdr_.node_count) damaged(kPutNodeFailed);
    if constexpr (platform::kCheckInvariants) verify(node);
    if (node.n >= blocks_) blocks_ = static_cast<uint64_t>(node.n) + 1;
    if (node.n == hdr_.root) root_ = node;
    CacheSet& set = cache_[node.n % kCacheSets];
    for (int way = 0; way < 2; ++way) {
        if (set.way[way].n != node.n) continue;
        std::memcpy(set.way[way].b, node.b, kBlockSize);
        if (count(node) == 0) set.level[way] = 0;  // an emptied node leaves first
    }
    for (Node& kept : passing_)
        if (kept.n == node.n) kept = node;
    bool seen = false;
    for (size_t i = 0; i < view_used_; ++i) {
        if (view_[i].n == node.n) {
            view_[i] = node;
            seen = true;
        }
    }
    if (!seen) {
        // The nodes of earlier plans are written over, not freed and made
        // again.
        if (view_used_ < view_.size()) view_[view_used_] = node;
        else view_.push_back(node);
        ++view_used_;
    }
    Block block;
    block.n = node.n;
    std::memcpy(block.b, node.b, kBlockSize);
    if (steps_.empty()) steps_.emplace_back();
    (in_early_ ? early_ : steps_.back()).push_back(block);
    if (watch_ != nullptr && watch_->at.node == node.n) watch_->reposition = true;
}

uint16_t KeyFile::read_block(uint64_t offset, uint8_t* buf, size_t& got) {
    const uint16_t e = mapped_.read(handle_, offset, buf, kBlockSize, got);
    if (e == kDosOk && pending_ != nullptr) pending_->lay_over(LoanFile::kKey, offset, buf, kBlockSize, got);
    return e;
}

void KeyFile::write_block(const Block& block) {
    const uint64_t at = static_cast<uint64_t>(block.n) * kBlockSize;
    if (pending_ != nullptr) {
        pending_->stage(LoanFile::kKey, at, block.b, kBlockSize);
        return;
    }
    size_t put = 0;
    const uint16_t err = files().write_at(handle_, at, block.b, kBlockSize, put);
    if (err != kDosOk || put != kBlockSize) {
        platform::set_dos_error(err);
        damaged(kPutNodeFailed);
    }
}

void KeyFile::write_plan() {
    for (const Block& block : early_) write_block(block);
    for (const Block& block : fresh_) write_block(block);
    for (const Block& block : count_) write_block(block);
    for (const auto& step : steps_)
        for (const Block& block : step) write_block(block);
    end_writes();
}

void KeyFile::end_writes() {
    early_.clear();
    fresh_.clear();
    count_.clear();
    steps_.clear();
    // Everything the plan changed is handed on now: reading goes back to
    // the cache and the file (through the pending writes).
    view_used_ = 0;
}

void KeyFile::start_commit() { files().start_commit(handle_); }

uint16_t KeyFile::commit() { return files().commit(handle_); }

}  // namespace vm::data
