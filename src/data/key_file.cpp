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

namespace {

constexpr const char* kUnableToDelete = "UNABLE TO DELETE KEY";
constexpr const char* kAddKeyFailed = "ERROR IN ADDKEY ";
constexpr const char* kGetNodeFailed = "ERROR IN GETNODE";
constexpr const char* kPutNodeFailed = "ERROR IN PUTNODE";

}  // namespace

// ------------------------------------------------------------------ block I/O

void KeyFile::damaged(const char* what) const { platform::halt(kInvalidKeyFile, path_.empty() ? what : path_); }

KeyFile::Walk::Walk(KeyFile& kf) : kf_(kf) {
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

// ------------------------------------------------------------------- checking

int KeyFile::level_of(const Node& node) const {
    if (hdr_.depth == 1) return 1;
    // Up the parent links to the root; a parent not yet turned to a new node
    // is of the same level as the right one.
    uint32_t up = node.n == hdr_.root ? 0 : parent(node);
    int level = hdr_.depth;
    for (uint32_t at = node.n; at != hdr_.root; --level) {
        if (level <= 1 || up == 0) return 0;
        const Node* upper = in_memory(up);
        if (upper == nullptr) return 0;
        at = up;
        up = parent(*upper);
    }
    return level;
}

bool KeyFile::before_change(const Node& node, Node& out) const {
    uint32_t n = node.n;
    if (fresh(n))
        n = next(node) != 0 && !fresh(next(node)) ? next(node) : prev(node) != 0 && !fresh(prev(node)) ? prev(node) : 0;
    if (n == 0 || n >= blocks_) return false;
    size_t got = 0;
    out.n = n;
    return files().read_at(handle_, static_cast<uint64_t>(n) * kBlockSize, out.b, kBlockSize, got) == kDosOk &&
           got == kBlockSize;
}

void KeyFile::verify(const Node& node) const {
    const int entries = count(node);
    VM_ASSERT(entries <= cap_);
    VM_ASSERT(next(node) != node.n && prev(node) != node.n && parent(node) != node.n);
    VM_ASSERT(next(node) <= hdr_.node_count && prev(node) <= hdr_.node_count && parent(node) <= hdr_.node_count);
    if (entries == 0) return;  // an emptied or zeroed node
    const int level = level_of(node);
    if (level == 0) return;
    const bool leaf = level == 1;
    // The rules below relate what nodes hold, which the disk gave: a rule
    // the nodes break as memory holds them is the program's fault only when
    // they kept it as the disk held them before this change (a fresh node
    // by the node it was split from). Damage the disk held already is the
    // reading's to meet, as in every build: it halts with 38 where it must.
    Node disk_a, disk_b;
    auto inherited = [&](const Node& a, const Node* b, bool (KeyFile::*rule)(const Node&, const Node*) const) {
        if (!before_change(a, disk_a)) return false;
        if (b != nullptr && !before_change(*b, disk_b)) return false;
        return !(this->*rule)(disk_a, b != nullptr ? &disk_b : nullptr);
    };
    auto keeps = [&](bool now, const Node& a, const Node* b, bool (KeyFile::*rule)(const Node&, const Node*) const) {
        VM_ASSERT(now || inherited(a, b, rule));
    };
    // A leaf's entries ascend. (Above the leaves a stop may leave a value
    // risen before the entry it was raised for moved, and a later delete may
    // lower the entry after it: the upper values need not ascend.)
    if (leaf) keeps(leaf_ascends(node, nullptr), node, nullptr, &KeyFile::leaf_ascends);
    for (int i = 0; i < entries; ++i) VM_ASSERT(link(node, i) != 0);
    // Above the leaves: the node each child in memory names as its parent
    // holds it, and a leaf's highest is never above its entry. (Between
    // upper levels the entries rise from the bottom up, in one part of the
    // writes: for a moment an upper child may be higher than its entry,
    // but never the leaves under it.)
    if (!leaf) {
        keeps(links_in_range(node, nullptr), node, nullptr, &KeyFile::links_in_range);
        for (int i = 0; i < entries; ++i) {
            const Node* child = link(node, i) <= hdr_.node_count ? in_memory(link(node, i)) : nullptr;
            if (child == nullptr || count(*child) == 0) continue;
            if (level == 2) keeps(entry_covers(node, child), node, child, &KeyFile::entry_covers);
            // A fresh child goes out in its final form, naming its parent
            // at last: its image in the plan may still name another.
            const uint32_t named = parent(*child);
            const Node* holder = named == node.n ? &node : in_memory(named);
            if (holder != nullptr && !fresh(child->n))
                keeps(child_index(*holder, child->n) >= 0, *holder, child, &KeyFile::holds_child);
        }
    }
    // The parent in memory that holds a leaf carries a value no lower than
    // its highest.
    if (const Node* upper = leaf && parent(node) != 0 ? in_memory(parent(node)) : nullptr) {
        if (child_index(*upper, node.n) >= 0) keeps(entry_covers(*upper, &node), *upper, &node, &KeyFile::entry_covers);
    }
    // Along the leaf chain, where a neighbour in memory links back: its
    // entries come wholly before (or after) this leaf's.
    if (!leaf) return;
    if (const Node* nx = next(node) != 0 ? in_memory(next(node)) : nullptr) {
        if (prev(*nx) == node.n && count(*nx) > 0) keeps(chain_ascends(node, nx), node, nx, &KeyFile::chain_ascends);
    }
    if (const Node* pv = prev(node) != 0 ? in_memory(prev(node)) : nullptr) {
        if (next(*pv) == node.n && count(*pv) > 0)
            keeps(chain_ascends(*pv, &node), *pv, &node, &KeyFile::chain_ascends);
    }
}

// The rules verify checks, each on a node and (where it takes one) the node
// it relates to.
bool KeyFile::leaf_ascends(const Node& node, const Node*) const {
    for (int i = 0; i + 1 < count(node) && i + 1 < cap_; ++i)
        if (!ascends(value(node, i), link(node, i), value(node, i + 1), link(node, i + 1))) return false;
    return true;
}

bool KeyFile::links_in_range(const Node& node, const Node*) const {
    for (int i = 0; i < count(node) && i < cap_; ++i)
        if (link(node, i) > hdr_.node_count) return false;
    return true;
}

bool KeyFile::entry_covers(const Node& upper, const Node* child) const {
    const int i = child_index(upper, child->n);
    const int c = count(*child);
    return i < 0 || c == 0 || c > cap_ || cmp(value(*child, c - 1), value(upper, i)) <= 0;
}

bool KeyFile::holds_child(const Node& holder, const Node* child) const {
    return parent(*child) != holder.n || child_index(holder, child->n) >= 0;
}

bool KeyFile::chain_ascends(const Node& left, const Node* right) const {
    const int lc = count(left), rc = count(*right);
    if (lc == 0 || rc == 0 || lc > cap_ || rc > cap_ || next(left) != right->n) return true;
    return ascends(value(left, lc - 1), link(left, lc - 1), value(*right, 0), link(*right, 0));
}

void KeyFile::new_node(Node& out) {
    // Node numbers are handed out in order and never reused. A new node is
    // at the file's end or before it (over a block a stop left unused): a
    // node count beyond the file's length would put it far past the end.
    if (hdr_.node_count == UINT32_MAX || hdr_.node_count + uint64_t{1} > plan_end_) damaged(kPutNodeFailed);
    out.n = ++hdr_.node_count;
    if (out.n >= plan_end_) plan_end_ = out.n + uint64_t{1};
    std::memset(out.b, 0, kBlockSize);
}

// ------------------------------------------------------------------ planning

void KeyFile::begin_plan(KeyOrderState* watch) {
    plan_base_ = hdr_;
    plan_end_ = blocks_;
    in_early_ = false;
    early_with_first_step_ = false;
    entry_gone_step_ = 0;
    watch_ = watch;
    view_used_ = 0;
    early_.clear();
    fresh_.clear();
    count_.clear();
    steps_.assign(1, {});
}

void KeyFile::next_step() {
    if (!steps_.back().empty()) steps_.emplace_back();
}

void KeyFile::emit_header() {
    Block block;
    block.n = 0;
    encode_key_header(hdr_, block.b);
    steps_.back().push_back(block);
}

void KeyFile::raise_upward(const Node& node) {
    in_early_ = true;
    fix_upward(node);
    in_early_ = false;
}

void KeyFile::end_plan() {
    watch_ = nullptr;
    // Fresh nodes go out first, each once, in its final form; the images of
    // them stored along the way are dropped.
    for (size_t i = 0; i < view_used_; ++i) {
        const Node& viewed = view_[i];
        if (!fresh(viewed.n)) continue;
        Block block;
        block.n = viewed.n;
        std::memcpy(block.b, viewed.b, kBlockSize);
        fresh_.push_back(block);
    }
    auto drop_fresh = [this](std::vector<Block>& part) {
        part.erase(std::remove_if(part.begin(), part.end(),
                                  [this](const Block& block) { return block.n != 0 && fresh(block.n); }),
                   part.end());
    };
    if (!fresh_.empty()) {
        drop_fresh(early_);
        for (auto& step : steps_) drop_fresh(step);
    }
    steps_.erase(
        std::remove_if(steps_.begin(), steps_.end(), [](const std::vector<Block>& step) { return step.empty(); }),
        steps_.end());
    if (!fresh_.empty()) {
        // The header that counts them, and nothing else yet.
        KeyHeader counting = plan_base_;
        counting.node_count = hdr_.node_count;
        Block block;
        block.n = 0;
        encode_key_header(counting, block.b);
        count_.push_back(block);
    }
    // The header as the change leaves it, with the last step unless a step
    // already wrote it so.
    Block final_header;
    final_header.n = 0;
    encode_key_header(hdr_, final_header.b);
    const Block* last = nullptr;
    for (const auto& step : steps_)
        for (const Block& block : step)
            if (block.n == 0) last = &block;
    if (last == nullptr && !count_.empty()) last = &count_.back();
    uint8_t base[kBlockSize];
    encode_key_header(plan_base_, base);
    const uint8_t* on_disk = last != nullptr ? last->b : base;
    if (std::memcmp(on_disk, final_header.b, kBlockSize) != 0) {
        if (steps_.empty()) steps_.emplace_back();
        std::vector<Block>& step = steps_.back();
        bool replaced = false;
        for (Block& block : step) {
            if (block.n == 0) {
                block = final_header;
                replaced = true;
            }
        }
        if (!replaced) step.push_back(final_header);
    }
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

void KeyFile::insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    plan_insert(rec, val, watch);
    write_plan();
}

void KeyFile::remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    plan_remove(rec, val, watch);
    write_plan();
}

void KeyFile::start_commit() { files().start_commit(handle_); }

uint16_t KeyFile::commit() { return files().commit(handle_); }

// ------------------------------------------------------------ open and create

std::vector<uint8_t> KeyFile::new_image(const KeyDecl& decl) {
    KeyHeader hdr;
    hdr.flags = decl.flags;
    hdr.entry_size = static_cast<uint16_t>(decl.length() + kEntryLinkSize);
    hdr.capacity = static_cast<uint8_t>(node_capacity(hdr.entry_size));
    hdr.components = static_cast<uint8_t>(decl.components.size());
    std::vector<uint8_t> image(2 * kBlockSize, 0);  // the header and the empty root leaf
    encode_key_header(hdr, image.data());
    return image;
}

uint16_t KeyFile::create(const std::string& path, const KeyDecl& decl) {
    platform::Handle file = platform::kNoHandle;
    if (uint16_t err = files().create(path, file)) return err;
    const std::vector<uint8_t> image = new_image(decl);
    auto write_all = [&]() -> uint16_t {
        size_t put = 0;
        const uint16_t err = files().write_at(file, 0, image.data(), image.size(), put);
        if (err == kDosOk && put != image.size()) return platform::kDosWriteFault;
        return err;
    };
    uint16_t err = write_all();
    if (err == kDosOk) err = commit_rewriting(file, write_all);
    files().close(file);
    return err;
}

uint16_t KeyFile::open(const std::string& path, const KeyDecl& decl, bool read_only) {
    close();
    platform::Handle file = platform::kNoHandle;
    if (uint16_t err = files().open(path, read_only, file)) {
        platform::set_dos_error(err);
        return err == platform::kDosFileNotFound ? kKeyMustBeRebuilt : err;
    }
    // Only a plain file can be a key file; anything else is refused before
    // anything is read from it.
    platform::FileInfo info;
    if (uint16_t se = files().stat(file, info); se != kDosOk || !info.regular) {
        if (se != kDosOk) platform::set_dos_error(se);
        files().close(file);
        return kInvalidKeyFile;
    }
    uint8_t block[kBlockSize];
    size_t got = 0;
    uint16_t err = pending_ != nullptr ? pending_->read(LoanFile::kKey, file, 0, block, kBlockSize, got)
                                       : files().read_at(file, 0, block, kBlockSize, got);
    const KeyHeader hdr = decode_key_header(block);
    const size_t k = decl.length();
    bool ok = err == kDosOk && got == kBlockSize && hdr.entry_size == k + kEntryLinkSize;
    // Beyond the entry size: the capacity must be the one that fits a block,
    // and the depth a real one, or every later step would read garbage.
    ok = ok && hdr.capacity == node_capacity(hdr.entry_size) && hdr.capacity >= 2;
    ok = ok && hdr.depth >= 1 && hdr.depth <= kMaxDepth;
    // No more entries than the nodes can hold: a count beyond that is not a
    // count at all (all ones makes the key look empty to some readers).
    ok = ok && static_cast<uint64_t>(hdr.entry_count) <= static_cast<uint64_t>(hdr.node_count) * hdr.capacity;
    uint64_t end = 0;
    if (ok && files().seek(file, 0, platform::Whence::kEnd, end) != kDosOk) ok = false;
    if (pending_ != nullptr) end = pending_->size(LoanFile::kKey, end);
    if (!ok) {
        if (err != kDosOk) platform::set_dos_error(err);
        files().close(file);
        return kInvalidKeyFile;
    }
    handle_ = file;
    path_ = path;
    hdr_ = hdr;
    k_ = k;
    esize_ = hdr.entry_size;
    cap_ = hdr.capacity;
    blocks_ = end / kBlockSize;
    read_only_ = read_only;
    watch_ = nullptr;
    clear_cache();
    mapped_.map(handle_);
    // The root is read now and held while the file is open.
    root_.n = 0;
    Node root;
    load(hdr_.root, root);
    root_ = root;
    check_levels();
    return kDosOk;
}

// What a node's entries say of its level: of the entries naming a node of
// the file (probed), how many name a node whose parent is of this node's
// level, that is as many parent links below the root as this node. An
// upper node's children name it (or, for a moment after a stop, another
// node of its level that holds them or is to hold them); a leaf's entries
// name records, and a node whose number a record has is held by a node
// nearer the root than any leaf.
struct KeyFile::ChildCount {
    int probed = 0, named = 0;
};

bool KeyFile::readable_node(uint32_t node_no) const {
    return node_no != 0 && node_no <= hdr_.node_count && node_no < blocks_;
}

int KeyFile::below_root(uint32_t node_no) {
    for (int hops = 0; hops <= static_cast<int>(hdr_.depth); ++hops) {
        if (node_no == hdr_.root) return hops;
        if (!readable_node(node_no)) return -1;
        node_no = parent(fetch(node_no));
    }
    return -1;
}

KeyFile::ChildCount KeyFile::count_children(uint32_t node_no, int hops, int most, bool until_named) {
    const Node node = fetch(node_no);
    ChildCount c;
    for (int i = 0; i < count(node) && c.probed < most && !(until_named && c.named > 0); ++i) {
        const uint32_t child = link(node, i);
        if (child == node_no || !readable_node(child)) continue;
        ++c.probed;
        const uint32_t named = parent(fetch(child));
        if (named != 0 && below_root(named) == hops) ++c.named;
    }
    return c;
}

// The header's depth against the tree: down the first entries from the
// root, every level above the leaves has a child that names it (the first,
// in a sound file), and the first entries of the last level are not all
// such children (a leaf is never a parent). A depth one off would read
// record numbers as nodes, or nodes as records. Children are probed only
// until one names its node, and two at the last level: OPEN reads a node a
// level and two more in a sound file, not the children of every node on
// the way.
void KeyFile::check_levels() {
    const Walk walk(*this);
    uint32_t node_no = hdr_.root;
    int hops = 0;
    for (int level = hdr_.depth; level > 1; --level, ++hops) {
        const Node& node = fetch(node_no, level);
        if (count(node) == 0 || count_children(node_no, hops, count(node), true).named == 0) damaged(kGetNodeFailed);
        hop();
        node_no = link(fetch(node_no, level), 0);
        if (node_no == 0 || node_no > hdr_.node_count) damaged(kGetNodeFailed);
    }
    const ChildCount below = count_children(node_no, hops, 2, false);
    if (below.probed > 0 && below.named == below.probed) damaged(kGetNodeFailed);
}

void KeyFile::close() {
    mapped_.unmap();
    steps_.clear();
    early_.clear();
    fresh_.clear();
    count_.clear();
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    handle_ = platform::kNoHandle;
    root_.n = 0;
    clear_cache();
}

// --------------------------------------------------------------------- places

KeyPos KeyFile::past_end() {
    const Node& leaf = fetch(hdr_.last_leaf);
    return KeyPos{leaf.n, count(leaf), 0};
}

KeyPos KeyFile::entry_at(const KeyPos& pos, uint8_t* val) {
    if (pos.none()) return {};
    const Node& node = fetch(pos.node);
    if (pos.index < 0 || pos.index >= count(node)) return {};
    if (val != nullptr) std::memcpy(val, value(node, pos.index), k_);
    return KeyPos{node.n, pos.index, link(node, pos.index)};
}

KeyPos KeyFile::first() {
    const Walk walk(*this);
    const Node* node = &fetch(hdr_.root, hdr_.depth);
    for (int level = hdr_.depth; level > 1; --level) {
        if (count(*node) == 0) damaged(kGetNodeFailed);  // an upper node is never empty
        node = &fetch(link(*node, 0), level - 1);
    }
    while (count(*node) == 0) {
        const uint32_t nx = next(*node);
        if (nx == 0) return {};
        hop();
        node = &fetch(nx);
    }
    return KeyPos{node->n, 0, link(*node, 0)};
}

KeyPos KeyFile::last() {
    const Walk walk(*this);
    const Node* node = &fetch(hdr_.last_leaf);
    while (count(*node) == 0) {
        const uint32_t pv = prev(*node);
        if (pv == 0) return {};
        hop();
        node = &fetch(pv);
    }
    return KeyPos{node->n, count(*node) - 1, link(*node, count(*node) - 1)};
}

// Stepping from leaf to leaf also checks that the entries still ascend
// across the step: a leaf chain that runs in a circle cannot, so reading in
// key order can never go round for ever, however many steps are taken.
bool KeyFile::ascends(const uint8_t* v1, uint32_t r1, const uint8_t* v2, uint32_t r2) const {
    const int order = cmp(v1, v2);
    return order < 0 || (order == 0 && r1 < r2);
}

KeyPos KeyFile::after(const KeyPos& pos) {
    const Walk walk(*this);
    if (pos.none()) return {};
    const Node* node = &fetch(pos.node);
    if (pos.index + 1 < count(*node)) return KeyPos{node->n, pos.index + 1, link(*node, pos.index + 1)};
    // The next leaf must begin after both ends of this one: after its last
    // entry, as the order says, and after its first, so that a chain that
    // runs back into itself through a leaf out of order is caught too (the
    // first entries of the leaves read in turn only ever rise).
    uint8_t ref[kMaxKeyLength], first[kMaxKeyLength];
    uint32_t ref_rec = 0, first_rec = 0;
    const bool have_ref = count(*node) > 0;
    if (have_ref) {
        std::memcpy(ref, value(*node, count(*node) - 1), k_);
        ref_rec = link(*node, count(*node) - 1);
        std::memcpy(first, value(*node, 0), k_);
        first_rec = link(*node, 0);
    }
    for (;;) {
        const uint32_t nx = next(*node);
        if (nx == 0) return {};
        hop();
        node = &fetch(nx);
        if (count(*node) == 0) continue;
        if (have_ref && (!ascends(ref, ref_rec, value(*node, 0), link(*node, 0)) ||
                         !ascends(first, first_rec, value(*node, 0), link(*node, 0))))
            damaged(kGetNodeFailed);
        return KeyPos{node->n, 0, link(*node, 0)};
    }
}

KeyPos KeyFile::before(const KeyPos& pos) {
    const Walk walk(*this);
    if (pos.none()) return {};
    const Node* node = &fetch(pos.node);
    const int i = (pos.index < count(*node) ? pos.index : count(*node)) - 1;
    if (i >= 0) return KeyPos{node->n, i, link(*node, i)};
    // The leaf before must end before both ends of this one (as in after).
    uint8_t ref[kMaxKeyLength], last[kMaxKeyLength];
    uint32_t ref_rec = 0, last_rec = 0;
    const bool have_ref = count(*node) > 0;
    if (have_ref) {
        std::memcpy(ref, value(*node, 0), k_);
        ref_rec = link(*node, 0);
        std::memcpy(last, value(*node, count(*node) - 1), k_);
        last_rec = link(*node, count(*node) - 1);
    }
    for (;;) {
        const uint32_t pv = prev(*node);
        if (pv == 0) return {};
        hop();
        node = &fetch(pv);
        const int entries = count(*node);
        if (entries == 0) continue;
        if (have_ref && (!ascends(value(*node, entries - 1), link(*node, entries - 1), ref, ref_rec) ||
                         !ascends(value(*node, entries - 1), link(*node, entries - 1), last, last_rec)))
            damaged(kGetNodeFailed);
        return KeyPos{node->n, entries - 1, link(*node, entries - 1)};
    }
}

// Descends by value: in a node above the leaves the first entry whose value
// is at least val leads down; a node whose entries are all smaller passes the
// search on to its right-hand neighbour. In the leaves the scan moves along
// the chain; with use_rec, equal values are passed over while their record
// number is smaller than rec.
//
// Upper entries hold only their child's highest value, so a run of entries
// with the value val may span many children, and passing over its entries one
// by one reads every leaf of the run. With use_rec such a run is bisected
// instead: among the children whose value is val, the first whose last entry
// is at or after (val, rec) holds the place, and each child's last entry is
// found down its right-hand edge, so the place is found in a number of node
// reads that grows with the square of the depth, not with the run. Where a
// bisection led to the place, the place is checked against the leaf chain
// (the entry before it must come before (val, rec)); when the chain and the
// upper levels disagree, as a stop may leave them for a while, the search is
// made again along the chain. Either way the place is the first entry at or
// after (val, rec) in the chain, the one the scan along the chain finds.
KeyPos KeyFile::locate(const uint8_t* val, uint32_t rec, bool use_rec, bool& past) {
    if (use_rec) {
        const uint64_t hops = hops_left_;
        bool sure = true;
        const KeyPos pos = descend(val, rec, true, true, past, sure);
        if (sure) return pos;
        hops_left_ = hops;
    }
    bool sure = true;
    return descend(val, rec, use_rec, false, past, sure);
}

bool KeyFile::at_or_after(const uint8_t* v1, uint32_t r1, const uint8_t* val, uint32_t rec) const {
    const int order = cmp(v1, val);
    return order > 0 || (order == 0 && r1 >= rec);
}

// The last entry of the subtree under node node_no, which stands `levels` levels
// above the leaves: its value, its record number and its leaf. False when
// the right-hand edge meets an empty node.
bool KeyFile::last_under(uint32_t node_no, int levels, uint8_t* val, uint32_t& rec, uint32_t& leaf) {
    const Node* node = &fetch(node_no, levels + 1);
    for (; levels > 0; --levels) {
        if (count(*node) == 0) return false;
        node = &fetch(link(*node, count(*node) - 1), levels);
    }
    const int entries = count(*node);
    if (entries == 0) return false;
    std::memcpy(val, value(*node, entries - 1), k_);
    rec = link(*node, entries - 1);
    leaf = node->n;
    return true;
}

KeyPos KeyFile::descend(const uint8_t* val, uint32_t rec, bool use_rec, bool bisect, bool& past, bool& sure) {
    past = false;
    sure = true;
    bool bisected = false;
    const Node* node = &fetch(hdr_.root, hdr_.depth);
    for (int level = hdr_.depth; level > 1; --level) {
        int i = 0;
        for (;;) {
            i = 0;
            while (i < count(*node) && cmp(value(*node, i), val) < 0) ++i;
            if (i < count(*node)) break;
            const uint32_t nx = next(*node);
            if (nx == 0) {
                past = true;
                return past_end();
            }
            hop();
            node = &fetch(nx, level);
        }
        int run_end = i + 1;
        if (bisect && cmp(value(*node, i), val) == 0)
            while (run_end < count(*node) && cmp(value(*node, run_end), val) == 0) ++run_end;
        if (run_end - i < 2) {
            node = &fetch(link(*node, i), level - 1);
            continue;
        }
        // Children i to run_end - 1 all end with the value val.
        bisected = true;
        const Node upper = *node;  // the probes below fetch other nodes
        int lo = i, hi = run_end;
        uint32_t below = 0;  // the last leaf of the last child found before (val, rec)
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            uint8_t lv[kMaxKeyLength];
            uint32_t lr = 0, leaf = 0;
            if (!last_under(link(upper, mid), level - 2, lv, lr, leaf)) {
                sure = false;
                return {};
            }
            if (at_or_after(lv, lr, val, rec)) {
                hi = mid;
            } else {
                lo = mid + 1;
                below = leaf;
            }
        }
        if (lo == count(upper)) {
            // Every entry under this node comes before (val, rec): the scan
            // goes on along the chain from its last leaf.
            node = &fetch(below);
            break;
        }
        node = &fetch(link(upper, lo), level - 1);
    }
    const uint32_t start = node->n;
    for (;;) {
        for (int i = 0; i < count(*node); ++i) {
            const int order = cmp(value(*node, i), val);
            if (order > 0 || (order == 0 && (!use_rec || link(*node, i) >= rec))) {
                const KeyPos pos{node->n, i, link(*node, i)};
                if (bisected && i == 0 && node->n == start) sure = chain_agrees(pos, val, rec);
                return pos;
            }
        }
        const uint32_t nx = next(*node);
        if (nx == 0) {
            past = true;
            return past_end();
        }
        hop();
        node = &fetch(nx);
    }
}

// Whether the entry before pos in the leaf chain (pos is the first of its
// leaf) comes before (val, rec), and that leaf's next is pos's leaf.
bool KeyFile::chain_agrees(const KeyPos& pos, const uint8_t* val, uint32_t rec) {
    const uint32_t pv = prev(fetch(pos.node));
    if (pv == 0) return false;
    const Node& left = fetch(pv);
    const int entries = count(left);
    return next(left) == pos.node && entries > 0 &&
           !at_or_after(value(left, entries - 1), link(left, entries - 1), val, rec);
}

KeyPos KeyFile::find_value(const uint8_t* val, FindResult& result) {
    const Walk walk(*this);
    bool past = false;
    const KeyPos pos = locate(val, 0, false, past);
    if (past) {
        result = kPastEnd;
        return pos;
    }
    const Node& node = fetch(pos.node);
    result = cmp(value(node, pos.index), val) == 0 ? kFoundEqual : kFoundGreater;
    return pos;
}

KeyPos KeyFile::find_entry(const uint8_t* val, uint32_t rec, bool& exact) {
    const Walk walk(*this);
    bool past = false;
    const KeyPos pos = locate(val, rec, true, past);
    exact = false;
    if (past) return pos;
    const Node& node = fetch(pos.node);
    exact = link(node, pos.index) == rec && cmp(value(node, pos.index), val) == 0;
    return pos;
}

bool KeyFile::exists(const uint8_t* val) {
    FindResult result;
    find_value(val, result);
    return result == kFoundEqual;
}

// --------------------------------------------------------------------- insert
//
// Each path stores its nodes in the order the write order asks for, with
// next_step() where a commit must come between two writes; the comments say
// what each step does to the file as the disk may hold it. Fresh nodes are
// stored as they are made and go out first in their final form whatever
// step they were stored in.

void KeyFile::plan_insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    const Walk walk(*this);
    begin_plan(watch);
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(val, k_)) {
        end_plan();
        return;
    }
    bool past = false;
    const KeyPos at = locate(val, rec, true, past);
    ++hdr_.entry_count;
    const KeyPos placed = past ? insert_past_end(rec, val) : insert_in_leaf(at, rec, val);
    // The first record is the new entry's whenever it became entry 0 of the
    // leftmost leaf.
    Node leaf;
    load(placed.node, leaf);
    if (placed.index == 0 && prev(leaf) == 0) hdr_.first_record = rec;
    end_plan();
}

// The entry sorts after every entry: it goes at the end of the last leaf, and
// every ancestor's last entry takes its value. The last leaf is the one the
// root's last entries lead to, level by level; each node on that path is the
// last entry of the one above it.
KeyPos KeyFile::insert_past_end(uint32_t rec, const uint8_t* val) {
    std::vector<uint32_t> path;  // the root first, the last leaf last
    uint32_t node_no = hdr_.root;
    for (int level = hdr_.depth; level >= 1; --level) {
        path.push_back(node_no);
        if (level == 1) break;
        const Node& node = fetch(node_no, level);
        if (count(node) == 0) damaged(kAddKeyFailed);  // an upper node is never empty
        node_no = link(node, count(node) - 1);
    }
    // The ancestors from index `from` up take val as their last value. The
    // values only rise, so this may reach the disk before anything else.
    auto raise_path = [&](size_t from) {
        in_early_ = true;
        for (size_t j = from; j-- > 0;) {
            Node upper;
            load(path[j], upper);
            set_entry(upper, count(upper) - 1, link(upper, count(upper) - 1), val);
            store(upper);
        }
        in_early_ = false;
    };
    Node leaf;
    load(path.back(), leaf);
    hdr_.last_record = rec;
    if (count(leaf) < cap_) {
        raise_path(path.size() - 1);
        append_entry(leaf, rec, val);
        store(leaf);  // step: the entry appears
        return KeyPos{leaf.n, count(leaf) - 1, rec};
    }
    // A full last leaf gets a new right-hand neighbour holding only the
    // entry; a full node above it likewise, level by level, until a node has
    // room for the entry of the new one below it, or the root itself is full
    // and a new root above it holds the old root and its new neighbour.
    Node added;
    new_node(added);
    append_entry(added, rec, val);
    set_prev(added, leaf.n);
    set_next(leaf, added.n);
    hdr_.last_leaf = added.n;
    std::vector<Node> lefts{leaf};  // each old last node, its next now the new one
    Node child = added;
    for (size_t j = path.size() - 1; j-- > 0;) {
        Node upper;
        load(path[j], upper);
        if (child_index(upper, lefts.back().n) != count(upper) - 1) damaged(kAddKeyFailed);
        if (count(upper) < cap_) {
            raise_path(j);
            append_entry(upper, child.n, val);
            set_parent(child, upper.n);
            store(child);
            store(upper);  // step: the new nodes come into the tree
            next_step();
            for (const Node& left : lefts) store(left);  // step: each level's chain reaches them
            return KeyPos{added.n, 0, rec};
        }
        Node added_upper;
        new_node(added_upper);
        append_entry(added_upper, child.n, val);
        set_prev(added_upper, upper.n);
        set_next(added_upper, next(upper));
        set_parent(added_upper, j > 0 ? path[j - 1] : 0);
        set_parent(child, added_upper.n);
        set_next(upper, added_upper.n);
        store(child);
        lefts.push_back(upper);
        child = added_upper;
    }
    // Every node on the path was full: a new root over the old one and its
    // new right-hand neighbour.
    Node& top = lefts.back();
    make_root(top, child);
    store(child);
    Node named;
    load(top.n, named);
    set_parent(named, parent(top));
    store(named);  // step: the old root names the new one as its parent
    next_step();
    emit_header();  // step: the new root is the root
    next_step();
    for (const Node& left : lefts) store(left);  // step: each level's chain reaches the new nodes
    return KeyPos{added.n, 0, rec};
}

// A new root above two nodes of the old top level; the tree grows by a level.
// The root's block is fresh; the header changes in memory only.
void KeyFile::make_root(Node& left, Node& right) {
    if (hdr_.depth >= kMaxDepth) damaged(kAddKeyFailed);
    Node root;
    new_node(root);
    append_entry(root, left.n, value(left, count(left) - 1));
    append_entry(root, right.n, value(right, count(right) - 1));
    set_parent(left, root.n);
    set_parent(right, root.n);
    hdr_.root = root.n;
    ++hdr_.depth;
    store(root);
}

// The node's highest value changed: its entry in the parent takes it, and so
// on upward while that entry is the last of its node.
void KeyFile::fix_upward(const Node& node) {
    if (count(node) == 0) return;
    uint8_t highest[kMaxKeyLength];
    std::memcpy(highest, value(node, count(node) - 1), k_);
    uint32_t child = node.n;
    uint32_t upper_no = parent(node);
    for (int guard = 0; upper_no != 0; ++guard) {
        if (guard > static_cast<int>(hdr_.depth)) damaged(kGetNodeFailed);
        Node upper;
        load(upper_no, upper);
        const int i = child_index(upper, child);
        if (i < 0) damaged(kGetNodeFailed);
        set_entry(upper, i, child, highest);
        store(upper);
        if (i != count(upper) - 1) break;
        child = upper.n;
        upper_no = parent(upper);
    }
}

void KeyFile::set_parent_of(uint32_t child, uint32_t parent_no) {
    Node node;
    load(child, node);
    set_parent(node, parent_no);
    store(node);
}

KeyPos KeyFile::insert_in_leaf(const KeyPos& at, uint32_t rec, const uint8_t* val) {
    Node leaf;
    load(at.node, leaf);
    const int d = at.index;
    if (count(leaf) < cap_) {
        insert_entry(leaf, d, rec, val);
        store(leaf);  // step: the entry appears
        return KeyPos{leaf.n, d, rec};
    }
    // A full leaf passes an entry to its neighbour on the left when that one
    // has room: the new entry itself when it belongs at the front, otherwise
    // the leaf's first entry. The neighbour's entries above take its new
    // highest value first (it only rises).
    if (prev(leaf) != 0) {
        Node left;
        load(prev(leaf), left);
        if (count(left) < cap_) {
            if (d == 0) {
                append_entry(left, rec, val);
                raise_upward(left);
                store(left);  // step: the entry appears at the end of the neighbour
                return KeyPos{left.n, count(left) - 1, rec};
            }
            append_entry(left, link(leaf, 0), value(leaf, 0));
            std::memmove(ent(leaf, 0), ent(leaf, 1), static_cast<size_t>(d - 1) * esize_);
            set_entry(leaf, d - 1, rec, val);
            raise_upward(left);
            early_with_first_step_ = true;  // only the second step needs the values risen
            store(leaf);                    // step: the leaf gives up its first entry and takes the new one
            next_step();
            store(left);  // step: the neighbour takes the first entry: it is never there twice
            return KeyPos{leaf.n, d - 1, rec};
        }
    }
    return split_leaf(leaf, d, rec, val);
}

// Splits a full leaf: a new node chained immediately to its left takes the
// first h = capacity / 2 entries; the new entry goes where it belongs. The
// leaf gives up those entries first (for a moment they are in no chain, so
// never twice in one), then the parent learns of the new node, and only then
// do the chain links lead to it: until then no insert can reach the new node
// through its neighbours, nor find the leaf's old neighbour out of order.
KeyPos KeyFile::split_leaf(Node& leaf, int d, uint32_t rec, const uint8_t* val) {
    const int h = cap_ / 2;
    Node added;
    new_node(added);
    const uint32_t pv = prev(leaf);
    set_prev(added, pv);
    set_next(added, leaf.n);
    set_parent(added, parent(leaf));
    const int entries = count(leaf);
    std::memcpy(ent(added, 0), ent(leaf, 0), static_cast<size_t>(h) * esize_);
    set_count(added, h);
    std::memmove(ent(leaf, 0), ent(leaf, h), static_cast<size_t>(entries - h) * esize_);
    std::memset(ent(leaf, entries - h), 0, static_cast<size_t>(h) * esize_);
    set_count(leaf, entries - h);
    KeyPos placed;
    if (d <= h) {
        insert_entry(added, d, rec, val);
        placed = KeyPos{added.n, d, rec};
    } else {
        insert_entry(leaf, d - h, rec, val);
        placed = KeyPos{leaf.n, d - h, rec};
    }
    // The header says which node is the root (its parent field may already
    // name a new root that a stop kept the header from naming).
    const bool was_root = leaf.n == hdr_.root;
    if (was_root) make_root(added, leaf);
    store(added);
    store(leaf);  // step: the leaf gives up the entries the new node holds
    next_step();
    if (was_root) {
        emit_header();  // step: the new root is the root
    } else {
        publish(parent(leaf), leaf.n, added.n, value(added, count(added) - 1), 0);
    }
    next_step();
    set_prev(leaf, added.n);
    store(leaf);  // step: the chain runs through the new node, both ways
    if (pv != 0) {
        Node left;
        load(pv, left);
        set_next(left, added.n);
        store(left);
    }
    return placed;
}

// The upper node upper_no takes the entry (child, val) directly in front of its
// entry for `before`; child is a fresh node of the level below.
void KeyFile::publish(uint32_t upper_no, uint32_t before, uint32_t child, const uint8_t* val, int guard) {
    if (guard > static_cast<int>(hdr_.depth)) damaged(kAddKeyFailed);
    Node upper;
    load(upper_no, upper);
    const int i = child_index(upper, before);
    if (i < 0) damaged(kAddKeyFailed);
    uint8_t val_copy[kMaxKeyLength];
    std::memcpy(val_copy, val, k_);
    if (count(upper) < cap_) {
        insert_entry(upper, i, child, val_copy);
        store(upper);  // step: the child comes into the tree
        return;
    }
    if (prev(upper) != 0) {
        Node left;
        load(prev(upper), left);
        if (count(left) < cap_) {
            if (i == 0) {
                append_entry(left, child, val_copy);
                raise_upward(left);
                store(left);  // step: the child comes into the tree at the end of the neighbour
                set_parent_of(child, left.n);
                return;
            }
            const uint32_t moved = link(upper, 0);
            append_entry(left, moved, value(upper, 0));
            std::memmove(ent(upper, 0), ent(upper, 1), static_cast<size_t>(i - 1) * esize_);
            set_entry(upper, i - 1, child, val_copy);
            raise_upward(left);
            store(left);  // step: the neighbour takes upper's first child as well
            next_step();
            set_parent_of(moved, left.n);  // step: that child names the neighbour
            next_step();
            store(upper);  // step: upper gives it up and takes the new child
            return;
        }
    }
    split_upper(upper, i, child, val_copy, guard);
}

// Splits a full upper node: only one entry moves to the new left-hand node,
// the incoming one when it belongs at the front, otherwise the node's first.
void KeyFile::split_upper(Node& upper, int i, uint32_t child, const uint8_t* val, int guard) {
    Node added;
    new_node(added);
    const uint32_t pv = prev(upper);
    set_prev(added, pv);
    set_next(added, upper.n);
    set_parent(added, parent(upper));
    set_prev(upper, added.n);
    uint32_t moved;
    if (i == 0) {
        append_entry(added, child, val);
        moved = child;
    } else {
        moved = link(upper, 0);
        append_entry(added, moved, value(upper, 0));
        std::memmove(ent(upper, 0), ent(upper, 1), static_cast<size_t>(i - 1) * esize_);
        set_entry(upper, i - 1, child, val);
    }
    // The new node comes into the tree before upper gives the moved child up,
    // so a search always finds that child's subtree: through the parent, or
    // for a root through the new root, which the old root names as its
    // parent before the header names the new root.
    const bool was_root = upper.n == hdr_.root;
    store(added);
    if (was_root) {
        make_root(added, upper);
        store(added);
        Node named;
        load(upper.n, named);
        set_parent(named, parent(upper));
        store(named);  // step: the old root names the new one as its parent
        next_step();
        emit_header();  // step: the new root is the root
    } else {
        publish(parent(upper), upper.n, added.n, value(added, 0), guard + 1);
    }
    next_step();
    set_parent_of(moved, added.n);  // step: the moved child names the new node (nothing when it is fresh)
    next_step();
    store(upper);  // step: upper gives the moved child up
    if (!was_root && pv != 0) {
        next_step();
        Node left;
        load(pv, left);
        set_next(left, added.n);
        store(left);  // step: the level's chain runs through the new node
    }
    next_step();
}

// --------------------------------------------------------------------- delete
//
// A delete takes the entry out of its leaf and, when that empties the leaf,
// the leaf out of the tree: first out of its level's chain, then out of its
// parent, and only then is its block zeroed, so that nothing ever leads to a
// zeroed block. Upper values fall only after the node below has fallen.

void KeyFile::plan_remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    const Walk walk(*this);
    begin_plan(nullptr);
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(val, k_)) {
        end_plan();
        return;
    }
    bool exact = false;
    const KeyPos at = find_entry(val, rec, exact);
    if (!exact) platform::halt(kKeyMustBeRebuilt, kUnableToDelete);
    Node leaf;
    load(at.node, leaf);
    const int removed = at.index;
    const int entries = count(leaf);
    const bool is_root = leaf.n == hdr_.root;
    if (hdr_.entry_count > 0) --hdr_.entry_count;

    // The last leaf and the first and last record are worked out from the
    // neighbours before anything is removed.
    if (leaf.n == hdr_.last_leaf && entries == 1 && prev(leaf) != 0) hdr_.last_leaf = prev(leaf);
    const KeyPos before_it = before(at);
    const KeyPos after_it = after(at);
    const uint32_t old_last = hdr_.last_record;
    const uint32_t old_first = hdr_.first_record;
    if (rec == hdr_.last_record) hdr_.last_record = before_it.rec;
    if (rec == hdr_.first_record) hdr_.first_record = after_it.rec;

    // A position in this leaf at or after the deleted entry moves with the
    // entries. One waiting to be found again is left to that.
    if (watch != nullptr && !watch->reposition && watch->at.node == leaf.n && watch->at.index >= removed) {
        const int watched = watch->at.index;
        if (entries == 1 && !is_root) {
            if (!after_it.none()) {
                watch->at = after_it;
                watch->stay_forward = true;
            } else if (!before_it.none()) {
                watch->at = before_it;
                watch->stay_backward = true;
            } else {
                watch->at = KeyPos{};
            }
        } else if (watched == 0) {
            // The entry that moves into the first slot is read next.
            watch->at = KeyPos{leaf.n, 0, entries > 1 ? link(leaf, 1) : 0};
            watch->stay_forward = true;
        } else {
            // One slot back; the entry now there is read by PREVIOUS.
            const int old_index = watched > removed ? watched : watched - 1;  // its index before the removal
            watch->at = KeyPos{leaf.n, watched - 1, old_index < entries ? link(leaf, old_index) : 0};
            watch->stay_backward = true;
        }
    }

    if (entries == 1 && !is_root) {
        remove_leaf(leaf);
    } else if (entries == 1) {
        // The emptied root leaf is written back as an all-zero block.
        hdr_.last_record = 0;
        hdr_.first_record = 0;
        std::memset(leaf.b, 0, kBlockSize);
        store(leaf);  // step: the entry goes
        entry_gone_step_ = steps_.size() - 1;
    } else {
        remove_entry(leaf, removed);
        store(leaf);  // step: the entry goes
        entry_gone_step_ = steps_.size() - 1;
        if (removed == entries - 1) {
            next_step();
            fix_upward(leaf);  // step: the values above fall to the leaf's new highest
        }
    }
    collapse_root();

    if (watch != nullptr) {
        if (hdr_.last_record != old_last && hdr_.last_record == watch->at.rec) watch->at_end = true;
        if (hdr_.first_record != old_first && hdr_.first_record == watch->at.rec) watch->at_start = true;
    }
    end_plan();
}

// Takes a node out of its level's chain: its neighbours are chained to each
// other. Its own block is left as it is.
void KeyFile::unlink(uint32_t node_no) {
    Node node;
    load(node_no, node);
    const uint32_t pv = prev(node);
    const uint32_t nx = next(node);
    if (pv != 0) {
        Node left;
        load(pv, left);
        set_next(left, nx);
        store(left);
    }
    if (nx != 0) {
        Node right;
        load(nx, right);
        set_prev(right, pv);
        store(right);
    }
}

// Removes a leaf whose only entry goes, with every ancestor left without
// entries by it: out of their chains (with the header's new last leaf), then
// out of the first ancestor that keeps other entries, then their blocks are
// zeroed. The numbers are never handed out again.
void KeyFile::remove_leaf(const Node& leaf) {
    std::vector<uint32_t> gone{leaf.n};
    uint32_t child = leaf.n;
    uint32_t upper_no = parent(leaf);
    Node upper;
    int i = -1;
    for (int guard = 0;; ++guard) {
        if (guard > static_cast<int>(hdr_.depth) || upper_no == 0) damaged(kGetNodeFailed);
        load(upper_no, upper);
        i = child_index(upper, child);
        if (i < 0) damaged(kGetNodeFailed);
        if (count(upper) > 1) break;
        // The root above the leaves would be left with no entries.
        if (upper.n == hdr_.root) platform::halt(kKeyMustBeRebuilt, kUnableToDelete);
        gone.push_back(upper.n);
        child = upper.n;
        upper_no = parent(upper);
    }
    for (uint32_t node_no : gone) unlink(node_no);
    emit_header();  // step: the emptied nodes leave their chains; the last leaf moves
    next_step();
    const int entries = count(upper);
    remove_entry(upper, i);
    store(upper);                          // step: the first ancestor that keeps entries lets go of them
    entry_gone_step_ = steps_.size() - 1;  // the entry cannot be reached either way now
    next_step();
    if (i == entries - 1) fix_upward(upper);  // step: the values above fall, and the blocks are zeroed
    for (uint32_t node_no : gone) {
        Node zeroed;
        zeroed.n = node_no;
        std::memset(zeroed.b, 0, kBlockSize);
        store(zeroed);
    }
}

// A root above the leaves with a single child gives way to that child: the
// header names the child as the root, then the child drops its links, then
// the old root's block is zeroed.
void KeyFile::collapse_root() {
    std::vector<uint32_t> olds;
    while (hdr_.depth >= 2) {
        const Node& root = fetch(hdr_.root);
        if (count(root) != 1) break;
        olds.push_back(root.n);
        hdr_.root = link(root, 0);
        --hdr_.depth;
        root_.n = 0;  // the copy is of the old root
    }
    if (olds.empty()) return;
    emit_header();  // with the step before: the child is the root
    next_step();
    Node new_root;
    load(hdr_.root, new_root);
    set_next(new_root, 0);
    set_prev(new_root, 0);
    set_parent(new_root, 0);
    store(new_root);  // step: the new root drops its links
    next_step();
    for (uint32_t old : olds) {
        Node zeroed;
        zeroed.n = old;
        std::memset(zeroed.b, 0, kBlockSize);
        store(zeroed);  // step: the old roots' blocks are zeroed
    }
}

}  // namespace vm::data
