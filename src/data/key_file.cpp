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

// ---------------------------------------------------------------- node fields

uint32_t KeyFile::next(const Node& x) const { return get32(x.b + kn::kNext); }
uint32_t KeyFile::prev(const Node& x) const { return get32(x.b + kn::kPrevious); }
uint32_t KeyFile::parent(const Node& x) const { return get32(x.b + kn::kParent); }
void KeyFile::set_next(Node& x, uint32_t v) const { put32(x.b + kn::kNext, v); }
void KeyFile::set_prev(Node& x, uint32_t v) const { put32(x.b + kn::kPrevious, v); }
void KeyFile::set_parent(Node& x, uint32_t v) const { put32(x.b + kn::kParent, v); }
uint32_t KeyFile::link(const Node& x, int i) const { return get32(ent(x, i)); }

void KeyFile::set_entry(Node& x, int i, uint32_t lnk, const uint8_t* v) const {
    uint8_t* e = ent(x, i);
    put32(e, lnk);
    std::memmove(e + kEntryLinkSize, v, k_);
}

// Entries from i move one place right; the count grows. The caller has made
// sure there is room.
void KeyFile::insert_entry(Node& x, int i, uint32_t lnk, const uint8_t* v) const {
    const int c = count(x);
    VM_ASSERT(c < cap_ && i >= 0 && i <= c);
    uint8_t tmp[kMaxKeyLength];
    std::memcpy(tmp, v, k_);  // v may point into x
    std::memmove(ent(x, i + 1), ent(x, i), static_cast<size_t>(c - i) * esize_);
    set_entry(x, i, lnk, tmp);
    set_count(x, c + 1);
}

// Entries after i move one place left; the freed last slot is zeroed.
void KeyFile::remove_entry(Node& x, int i) const {
    const int c = count(x);
    VM_ASSERT(i >= 0 && i < c);
    std::memmove(ent(x, i), ent(x, i + 1), static_cast<size_t>(c - i - 1) * esize_);
    std::memset(ent(x, c - 1), 0, esize_);
    set_count(x, c - 1);
}

int KeyFile::child_index(const Node& x, uint32_t child) const {
    for (int i = 0; i < count(x); ++i)
        if (link(x, i) == child) return i;
    return -1;
}

int KeyFile::cmp(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, k_); }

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

const KeyFile::Node& KeyFile::fetch(uint32_t n, int level) {
    if (n == 0 || n > hdr_.node_count) damaged(kGetNodeFailed);
    if (n == hdr_.root && root_.n == n) return root_;
    // The last plan's own view comes first: it holds every block the plan
    // changed, as the plan left it.
    for (size_t i = 0; i < view_used_; ++i)
        if (view_[i].n == n) return view_[i];
    for (const Node& p : passing_)
        if (p.n == n) return p;
    CacheSet& set = cache_[n % kCacheSets];
    for (int w = 0; w < 2; ++w) {
        if (set.way[w].n == n) {
            set.recent = w;
            if (level > set.level[w]) set.level[w] = static_cast<uint8_t>(level);
            return set.way[w];
        }
    }
    // A node read takes an empty way, else the one holding the node of the
    // lower level, else the one used less recently. It does not take the
    // place of a node of a higher level: those are passed by every search
    // and stay. The node read then goes to the few kept in passing, which
    // serve a walk that comes back over the same leaves.
    int w = set.way[0].n == 0 ? 0 : set.way[1].n == 0 ? 1 : 1 - set.recent;
    if (set.way[0].n != 0 && set.way[1].n != 0 && set.level[0] != set.level[1]) w = set.level[0] < set.level[1] ? 0 : 1;
    const bool keep = set.way[w].n == 0 || set.level[w] <= level;
    if (!keep) next_passing_ = (next_passing_ + 1) % kPassing;
    Node& slot = keep ? set.way[w] : passing_[next_passing_];
    slot.n = 0;  // empty until the block is read and checked
    size_t got = 0;
    const uint16_t e = files().read_at(handle_, static_cast<uint64_t>(n) * kBlockSize, slot.b, kBlockSize, got);
    if (e != kDosOk || got != kBlockSize) {
        platform::set_dos_error(e);
        damaged(kGetNodeFailed);
    }
    // A node never holds more entries than fit.
    if (count(slot) > cap_) damaged(kGetNodeFailed);
    slot.n = n;
    if (keep) {
        set.recent = w;
        set.level[w] = static_cast<uint8_t>(level);
    }
    return slot;
}

const KeyFile::Node* KeyFile::in_memory(uint32_t n) const {
    if (n == 0) return nullptr;
    if (n == hdr_.root && root_.n == n) return &root_;
    for (size_t i = 0; i < view_used_; ++i)
        if (view_[i].n == n) return &view_[i];
    for (const Node& p : passing_)
        if (p.n == n) return &p;
    const CacheSet& set = cache_[n % kCacheSets];
    for (const Node& w : set.way)
        if (w.n == n) return &w;
    return nullptr;
}

bool KeyFile::place_agrees(const KeyPos& p) const {
    const Node* x = in_memory(p.node);
    if (x == nullptr) return true;
    if (p.index < 0 || p.index > count(*x)) return false;
    return p.rec == (p.index < count(*x) ? link(*x, p.index) : 0);
}

void KeyFile::clear_cache() {
    for (CacheSet& set : cache_) {
        set.way[0].n = 0;
        set.way[1].n = 0;
    }
    for (Node& p : passing_) p.n = 0;
    view_.clear();
    view_used_ = 0;
}

void KeyFile::store(const Node& x) {
    if (x.n == 0 || x.n > hdr_.node_count) damaged(kPutNodeFailed);
    if constexpr (platform::kCheckInvariants) verify(x);
    if (x.n >= blocks_) blocks_ = static_cast<uint64_t>(x.n) + 1;
    if (x.n == hdr_.root) root_ = x;
    CacheSet& set = cache_[x.n % kCacheSets];
    for (int w = 0; w < 2; ++w) {
        if (set.way[w].n != x.n) continue;
        std::memcpy(set.way[w].b, x.b, kBlockSize);
        if (count(x) == 0) set.level[w] = 0;  // an emptied node leaves first
    }
    for (Node& p : passing_)
        if (p.n == x.n) p = x;
    bool seen = false;
    for (size_t i = 0; i < view_used_; ++i) {
        if (view_[i].n == x.n) {
            view_[i] = x;
            seen = true;
        }
    }
    if (!seen) {
        // The nodes of earlier plans are written over, not freed and made
        // again.
        if (view_used_ < view_.size()) view_[view_used_] = x;
        else view_.push_back(x);
        ++view_used_;
    }
    Block b;
    b.n = x.n;
    std::memcpy(b.b, x.b, kBlockSize);
    if (steps_.empty()) steps_.emplace_back();
    (in_early_ ? early_ : steps_.back()).push_back(b);
    if (watch_ != nullptr && watch_->at.node == x.n) watch_->reposition = true;
}

// ------------------------------------------------------------------- checking

int KeyFile::level_of(const Node& x) const {
    if (hdr_.depth == 1) return 1;
    // Up the parent links to the root; a parent not yet turned to a new node
    // is of the same level as the right one.
    uint32_t up = x.n == hdr_.root ? 0 : parent(x);
    int level = hdr_.depth;
    for (uint32_t at = x.n; at != hdr_.root; --level) {
        if (level <= 1 || up == 0) return 0;
        const Node* u = in_memory(up);
        if (u == nullptr) return 0;
        at = up;
        up = parent(*u);
    }
    return level;
}

void KeyFile::verify(const Node& x) const {
    const int c = count(x);
    VM_ASSERT(c <= cap_);
    VM_ASSERT(next(x) != x.n && prev(x) != x.n && parent(x) != x.n);
    VM_ASSERT(next(x) <= hdr_.node_count && prev(x) <= hdr_.node_count && parent(x) <= hdr_.node_count);
    if (c == 0) return;  // an emptied or zeroed node
    const int level = level_of(x);
    if (level == 0) return;
    const bool leaf = level == 1;
    // A leaf's entries ascend. (Above the leaves a stop may leave a value
    // risen before the entry it was raised for moved, and a later delete may
    // lower the entry after it: the upper values need not ascend.)
    if (leaf)
        for (int i = 0; i + 1 < c; ++i) VM_ASSERT(ascends(value(x, i), link(x, i), value(x, i + 1), link(x, i + 1)));
    for (int i = 0; i < c; ++i) VM_ASSERT(link(x, i) != 0);
    // Above the leaves: the node each child in memory names as its parent
    // holds it, and a leaf's highest is never above its entry. (Between
    // upper levels the entries rise from the bottom up, in one part of the
    // writes: for a moment an upper child may be higher than its entry,
    // but never the leaves under it.)
    if (!leaf) {
        for (int i = 0; i < c; ++i) {
            VM_ASSERT(link(x, i) <= hdr_.node_count);
            const Node* child = in_memory(link(x, i));
            if (child == nullptr || count(*child) == 0) continue;
            if (level == 2) VM_ASSERT(cmp(value(*child, count(*child) - 1), value(x, i)) <= 0);
            // A fresh child goes out in its final form, naming its parent
            // at last: its image in the plan may still name another.
            const uint32_t named = parent(*child);
            const Node* holder = named == x.n ? &x : in_memory(named);
            if (holder != nullptr && !fresh(child->n)) VM_ASSERT(child_index(*holder, child->n) >= 0);
        }
    }
    // The parent in memory that holds a leaf carries a value no lower than
    // its highest.
    if (const Node* u = leaf && parent(x) != 0 ? in_memory(parent(x)) : nullptr) {
        const int i = child_index(*u, x.n);
        if (i >= 0) VM_ASSERT(cmp(value(x, c - 1), value(*u, i)) <= 0);
    }
    // Along the leaf chain, where a neighbour in memory links back: its
    // entries come wholly before (or after) this leaf's.
    if (!leaf) return;
    if (const Node* nx = next(x) != 0 ? in_memory(next(x)) : nullptr) {
        if (prev(*nx) == x.n && count(*nx) > 0)
            VM_ASSERT(ascends(value(x, c - 1), link(x, c - 1), value(*nx, 0), link(*nx, 0)));
    }
    if (const Node* pv = prev(x) != 0 ? in_memory(prev(x)) : nullptr) {
        const int pc = count(*pv);
        if (next(*pv) == x.n && pc > 0) VM_ASSERT(ascends(value(*pv, pc - 1), link(*pv, pc - 1), value(x, 0), link(x, 0)));
    }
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
    Block b;
    b.n = 0;
    encode_key_header(hdr_, b.b);
    steps_.back().push_back(b);
}

void KeyFile::raise_upward(const Node& x) {
    in_early_ = true;
    fix_upward(x);
    in_early_ = false;
}

void KeyFile::end_plan() {
    watch_ = nullptr;
    // Fresh nodes go out first, each once, in its final form; the images of
    // them stored along the way are dropped.
    for (size_t i = 0; i < view_used_; ++i) {
        const Node& v = view_[i];
        if (!fresh(v.n)) continue;
        Block b;
        b.n = v.n;
        std::memcpy(b.b, v.b, kBlockSize);
        fresh_.push_back(b);
    }
    auto drop_fresh = [this](std::vector<Block>& part) {
        part.erase(std::remove_if(part.begin(), part.end(), [this](const Block& b) { return b.n != 0 && fresh(b.n); }),
                   part.end());
    };
    if (!fresh_.empty()) {
        drop_fresh(early_);
        for (auto& step : steps_) drop_fresh(step);
    }
    steps_.erase(std::remove_if(steps_.begin(), steps_.end(), [](const std::vector<Block>& step) { return step.empty(); }),
                 steps_.end());
    if (!fresh_.empty()) {
        // The header that counts them, and nothing else yet.
        KeyHeader c = plan_base_;
        c.node_count = hdr_.node_count;
        Block b;
        b.n = 0;
        encode_key_header(c, b.b);
        count_.push_back(b);
    }
    // The header as the change leaves it, with the last step unless a step
    // already wrote it so.
    Block final_header;
    final_header.n = 0;
    encode_key_header(hdr_, final_header.b);
    const Block* last = nullptr;
    for (const auto& step : steps_)
        for (const Block& b : step)
            if (b.n == 0) last = &b;
    if (last == nullptr && !count_.empty()) last = &count_.back();
    uint8_t base[kBlockSize];
    encode_key_header(plan_base_, base);
    const uint8_t* on_disk = last != nullptr ? last->b : base;
    if (std::memcmp(on_disk, final_header.b, kBlockSize) != 0) {
        if (steps_.empty()) steps_.emplace_back();
        std::vector<Block>& step = steps_.back();
        bool replaced = false;
        for (Block& b : step) {
            if (b.n == 0) {
                b = final_header;
                replaced = true;
            }
        }
        if (!replaced) step.push_back(final_header);
    }
}

void KeyFile::write_block(const Block& b) {
    size_t put = 0;
    const uint16_t e = files().write_at(handle_, static_cast<uint64_t>(b.n) * kBlockSize, b.b, kBlockSize, put);
    if (e != kDosOk || put != kBlockSize) {
        platform::set_dos_error(e);
        damaged(kPutNodeFailed);
    }
    // A block written again since the last commit replaces its copy; there
    // are a handful of them.
    for (Block& p : pending_) {
        if (p.n == b.n) {
            p = b;
            return;
        }
    }
    pending_.push_back(b);
}

void KeyFile::write_early() {
    for (const Block& b : early_) write_block(b);
    early_.clear();
}

void KeyFile::write_fresh() {
    for (const Block& b : fresh_) write_block(b);
    fresh_.clear();
}

void KeyFile::write_count() {
    for (const Block& b : count_) write_block(b);
    count_.clear();
}

void KeyFile::write_step(size_t i) {
    if (i >= steps_.size()) return;
    for (const Block& b : steps_[i]) write_block(b);
}

void KeyFile::end_writes() {
    early_.clear();
    fresh_.clear();
    count_.clear();
    steps_.clear();
    // Everything the plan changed is written now: reading goes back to the
    // cache and the file.
    view_used_ = 0;
}

void KeyFile::insert(uint32_t rec, const uint8_t* v, KeyOrderState* watch) {
    plan_insert(rec, v, watch);
    write_early();
    write_fresh();
    write_count();
    for (size_t i = 0; i < steps_.size(); ++i) write_step(i);
    end_writes();
}

void KeyFile::remove(uint32_t rec, const uint8_t* v, KeyOrderState* watch) {
    plan_remove(rec, v, watch);
    write_early();
    write_fresh();
    write_count();
    for (size_t i = 0; i < steps_.size(); ++i) write_step(i);
    end_writes();
}

uint16_t KeyFile::rewrite_pending() {
    for (const Block& b : pending_) {
        size_t put = 0;
        const uint16_t e = files().write_at(handle_, static_cast<uint64_t>(b.n) * kBlockSize, b.b, kBlockSize, put);
        if (e != kDosOk) return e;
        if (put != kBlockSize) return platform::kDosWriteFault;
    }
    return kDosOk;
}

void KeyFile::start_commit() {
    if (!pending_.empty()) files().start_commit(handle_);
}

uint16_t KeyFile::commit() {
    if (pending_.empty()) return kDosOk;
    const uint16_t e = commit_rewriting(handle_, [this] { return rewrite_pending(); });
    if (e == kDosOk) {
        pending_.clear();
    }
    return e;
}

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
    platform::Handle h = platform::kNoHandle;
    if (uint16_t e = files().create(path, h)) return e;
    const std::vector<uint8_t> image = new_image(decl);
    auto write_all = [&]() -> uint16_t {
        size_t put = 0;
        const uint16_t e = files().write_at(h, 0, image.data(), image.size(), put);
        if (e == kDosOk && put != image.size()) return platform::kDosWriteFault;
        return e;
    };
    uint16_t e = write_all();
    if (e == kDosOk) e = commit_rewriting(h, write_all);
    files().close(h);
    return e;
}

uint16_t KeyFile::open(const std::string& path, const KeyDecl& decl, bool read_only) {
    close();
    platform::Handle h = platform::kNoHandle;
    if (uint16_t e = files().open(path, read_only, h)) {
        platform::set_dos_error(e);
        return e == platform::kDosFileNotFound ? kKeyMustBeRebuilt : e;
    }
    // Only a plain file can be a key file; anything else is refused before
    // anything is read from it.
    platform::FileInfo info;
    if (uint16_t se = files().stat(h, info); se != kDosOk || !info.regular) {
        if (se != kDosOk) platform::set_dos_error(se);
        files().close(h);
        return kInvalidKeyFile;
    }
    uint8_t block[kBlockSize];
    size_t got = 0;
    uint16_t e = files().read_at(h, 0, block, kBlockSize, got);
    const KeyHeader hdr = decode_key_header(block);
    const size_t k = decl.length();
    bool ok = e == kDosOk && got == kBlockSize && hdr.entry_size == k + kEntryLinkSize;
    // Beyond the entry size: the capacity must be the one that fits a block,
    // and the depth a real one, or every later step would read garbage.
    ok = ok && hdr.capacity == node_capacity(hdr.entry_size) && hdr.capacity >= 2;
    ok = ok && hdr.depth >= 1 && hdr.depth <= kMaxDepth;
    // No more entries than the nodes can hold: a count beyond that is not a
    // count at all (all ones makes the key look empty to some readers).
    ok = ok && static_cast<uint64_t>(hdr.entry_count) <= static_cast<uint64_t>(hdr.node_count) * hdr.capacity;
    uint64_t end = 0;
    if (ok && files().seek(h, 0, platform::Whence::kEnd, end) != kDosOk) ok = false;
    if (!ok) {
        if (e != kDosOk) platform::set_dos_error(e);
        files().close(h);
        return kInvalidKeyFile;
    }
    handle_ = h;
    path_ = path;
    hdr_ = hdr;
    k_ = k;
    esize_ = hdr.entry_size;
    cap_ = hdr.capacity;
    blocks_ = end / kBlockSize;
    read_only_ = read_only;
    watch_ = nullptr;
    pending_.clear();
    clear_cache();
    // The root is read now and held while the file is open.
    root_.n = 0;
    Node r;
    load(hdr_.root, r);
    root_ = r;
    return kDosOk;
}

void KeyFile::close() {
    pending_.clear();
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
    const Node& l = fetch(hdr_.last_leaf);
    return KeyPos{l.n, count(l), 0};
}

KeyPos KeyFile::entry_at(const KeyPos& p, uint8_t* v) {
    if (p.none()) return {};
    const Node& x = fetch(p.node);
    if (p.index < 0 || p.index >= count(x)) return {};
    if (v != nullptr) std::memcpy(v, value(x, p.index), k_);
    return KeyPos{x.n, p.index, link(x, p.index)};
}

KeyPos KeyFile::first() {
    const Walk walk(*this);
    const Node* x = &fetch(hdr_.root, hdr_.depth);
    for (int level = hdr_.depth; level > 1; --level) {
        if (count(*x) == 0) damaged(kGetNodeFailed);  // an upper node is never empty
        x = &fetch(link(*x, 0), level - 1);
    }
    while (count(*x) == 0) {
        const uint32_t nx = next(*x);
        if (nx == 0) return {};
        hop();
        x = &fetch(nx);
    }
    return KeyPos{x->n, 0, link(*x, 0)};
}

KeyPos KeyFile::last() {
    const Walk walk(*this);
    const Node* x = &fetch(hdr_.last_leaf);
    while (count(*x) == 0) {
        const uint32_t pv = prev(*x);
        if (pv == 0) return {};
        hop();
        x = &fetch(pv);
    }
    return KeyPos{x->n, count(*x) - 1, link(*x, count(*x) - 1)};
}

// Stepping from leaf to leaf also checks that the entries still ascend
// across the step: a leaf chain that runs in a circle cannot, so reading in
// key order can never go round for ever, however many steps are taken.
bool KeyFile::ascends(const uint8_t* v1, uint32_t r1, const uint8_t* v2, uint32_t r2) const {
    const int c = cmp(v1, v2);
    return c < 0 || (c == 0 && r1 < r2);
}

KeyPos KeyFile::after(const KeyPos& p) {
    const Walk walk(*this);
    if (p.none()) return {};
    const Node* x = &fetch(p.node);
    if (p.index + 1 < count(*x)) return KeyPos{x->n, p.index + 1, link(*x, p.index + 1)};
    uint8_t ref[kMaxKeyLength];
    uint32_t ref_rec = 0;
    const bool have_ref = count(*x) > 0;
    if (have_ref) {
        std::memcpy(ref, value(*x, count(*x) - 1), k_);
        ref_rec = link(*x, count(*x) - 1);
    }
    for (;;) {
        const uint32_t nx = next(*x);
        if (nx == 0) return {};
        hop();
        x = &fetch(nx);
        if (count(*x) == 0) continue;
        if (have_ref && !ascends(ref, ref_rec, value(*x, 0), link(*x, 0))) damaged(kGetNodeFailed);
        return KeyPos{x->n, 0, link(*x, 0)};
    }
}

KeyPos KeyFile::before(const KeyPos& p) {
    const Walk walk(*this);
    if (p.none()) return {};
    const Node* x = &fetch(p.node);
    const int i = (p.index < count(*x) ? p.index : count(*x)) - 1;
    if (i >= 0) return KeyPos{x->n, i, link(*x, i)};
    uint8_t ref[kMaxKeyLength];
    uint32_t ref_rec = 0;
    const bool have_ref = count(*x) > 0;
    if (have_ref) {
        std::memcpy(ref, value(*x, 0), k_);
        ref_rec = link(*x, 0);
    }
    for (;;) {
        const uint32_t pv = prev(*x);
        if (pv == 0) return {};
        hop();
        x = &fetch(pv);
        const int c = count(*x);
        if (c == 0) continue;
        if (have_ref && !ascends(value(*x, c - 1), link(*x, c - 1), ref, ref_rec)) damaged(kGetNodeFailed);
        return KeyPos{x->n, c - 1, link(*x, c - 1)};
    }
}

// Descends by value: in a node above the leaves the first entry whose value
// is at least v leads down; a node whose entries are all smaller passes the
// search on to its right-hand neighbour. In the leaves the scan moves along
// the chain; with use_rec, equal values are passed over while their record
// number is smaller than rec.
//
// Upper entries hold only their child's highest value, so a run of entries
// with the value v may span many children, and passing over its entries one
// by one reads every leaf of the run. With use_rec such a run is bisected
// instead: among the children whose value is v, the first whose last entry
// is at or after (v, rec) holds the place, and each child's last entry is
// found down its right-hand edge, so the place is found in a number of node
// reads that grows with the square of the depth, not with the run. Where a
// bisection led to the place, the place is checked against the leaf chain
// (the entry before it must come before (v, rec)); when the chain and the
// upper levels disagree, as a stop may leave them for a while, the search is
// made again along the chain. Either way the place is the first entry at or
// after (v, rec) in the chain, the one the scan along the chain finds.
KeyPos KeyFile::locate(const uint8_t* v, uint32_t rec, bool use_rec, bool& past) {
    if (use_rec) {
        const uint64_t hops = hops_left_;
        bool sure = true;
        const KeyPos p = descend(v, rec, true, true, past, sure);
        if (sure) return p;
        hops_left_ = hops;
    }
    bool sure = true;
    return descend(v, rec, use_rec, false, past, sure);
}

bool KeyFile::at_or_after(const uint8_t* v1, uint32_t r1, const uint8_t* v, uint32_t rec) const {
    const int c = cmp(v1, v);
    return c > 0 || (c == 0 && r1 >= rec);
}

// The last entry of the subtree under node n, which stands `levels` levels
// above the leaves: its value, its record number and its leaf. False when
// the right-hand edge meets an empty node.
bool KeyFile::last_under(uint32_t n, int levels, uint8_t* v, uint32_t& rec, uint32_t& leaf) {
    const Node* x = &fetch(n, levels + 1);
    for (; levels > 0; --levels) {
        if (count(*x) == 0) return false;
        x = &fetch(link(*x, count(*x) - 1), levels);
    }
    const int c = count(*x);
    if (c == 0) return false;
    std::memcpy(v, value(*x, c - 1), k_);
    rec = link(*x, c - 1);
    leaf = x->n;
    return true;
}

KeyPos KeyFile::descend(const uint8_t* v, uint32_t rec, bool use_rec, bool bisect, bool& past, bool& sure) {
    past = false;
    sure = true;
    bool bisected = false;
    const Node* x = &fetch(hdr_.root, hdr_.depth);
    for (int level = hdr_.depth; level > 1; --level) {
        int i = 0;
        for (;;) {
            i = 0;
            while (i < count(*x) && cmp(value(*x, i), v) < 0) ++i;
            if (i < count(*x)) break;
            const uint32_t nx = next(*x);
            if (nx == 0) {
                past = true;
                return past_end();
            }
            hop();
            x = &fetch(nx, level);
        }
        int b = i + 1;
        if (bisect && cmp(value(*x, i), v) == 0)
            while (b < count(*x) && cmp(value(*x, b), v) == 0) ++b;
        if (b - i < 2) {
            x = &fetch(link(*x, i), level - 1);
            continue;
        }
        // Children i to b - 1 all end with the value v.
        bisected = true;
        const Node u = *x;  // the probes below fetch other nodes
        int lo = i, hi = b;
        uint32_t below = 0;  // the last leaf of the last child found before (v, rec)
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            uint8_t lv[kMaxKeyLength];
            uint32_t lr = 0, leaf = 0;
            if (!last_under(link(u, mid), level - 2, lv, lr, leaf)) {
                sure = false;
                return {};
            }
            if (at_or_after(lv, lr, v, rec)) {
                hi = mid;
            } else {
                lo = mid + 1;
                below = leaf;
            }
        }
        if (lo == count(u)) {
            // Every entry under this node comes before (v, rec): the scan
            // goes on along the chain from its last leaf.
            x = &fetch(below);
            break;
        }
        x = &fetch(link(u, lo), level - 1);
    }
    const uint32_t start = x->n;
    for (;;) {
        for (int i = 0; i < count(*x); ++i) {
            const int c = cmp(value(*x, i), v);
            if (c > 0 || (c == 0 && (!use_rec || link(*x, i) >= rec))) {
                const KeyPos p{x->n, i, link(*x, i)};
                if (bisected && i == 0 && x->n == start) sure = chain_agrees(p, v, rec);
                return p;
            }
        }
        const uint32_t nx = next(*x);
        if (nx == 0) {
            past = true;
            return past_end();
        }
        hop();
        x = &fetch(nx);
    }
}

// Whether the entry before p in the leaf chain (p is the first of its leaf)
// comes before (v, rec), and that leaf's next is p's leaf.
bool KeyFile::chain_agrees(const KeyPos& p, const uint8_t* v, uint32_t rec) {
    const uint32_t pv = prev(fetch(p.node));
    if (pv == 0) return false;
    const Node& q = fetch(pv);
    const int c = count(q);
    return next(q) == p.node && c > 0 && !at_or_after(value(q, c - 1), link(q, c - 1), v, rec);
}

KeyPos KeyFile::find_value(const uint8_t* v, FindResult& result) {
    const Walk walk(*this);
    bool past = false;
    const KeyPos p = locate(v, 0, false, past);
    if (past) {
        result = kPastEnd;
        return p;
    }
    const Node& x = fetch(p.node);
    result = cmp(value(x, p.index), v) == 0 ? kFoundEqual : kFoundGreater;
    return p;
}

KeyPos KeyFile::find_entry(const uint8_t* v, uint32_t rec, bool& exact) {
    const Walk walk(*this);
    bool past = false;
    const KeyPos p = locate(v, rec, true, past);
    exact = false;
    if (past) return p;
    const Node& x = fetch(p.node);
    exact = link(x, p.index) == rec && cmp(value(x, p.index), v) == 0;
    return p;
}

bool KeyFile::exists(const uint8_t* v) {
    FindResult r;
    find_value(v, r);
    return r == kFoundEqual;
}

// --------------------------------------------------------------------- insert
//
// Each path stores its nodes in the order the write order asks for, with
// next_step() where a commit must come between two writes; the comments say
// what each step does to the file as the disk may hold it. Fresh nodes are
// stored as they are made and go out first in their final form whatever
// step they were stored in.

void KeyFile::plan_insert(uint32_t rec, const uint8_t* v, KeyOrderState* watch) {
    const Walk walk(*this);
    begin_plan(watch);
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(v, k_)) {
        end_plan();
        return;
    }
    bool past = false;
    const KeyPos at = locate(v, rec, true, past);
    ++hdr_.entry_count;
    const KeyPos placed = past ? insert_past_end(rec, v) : insert_in_leaf(at, rec, v);
    // The first record is the new entry's whenever it became entry 0 of the
    // leftmost leaf.
    Node x;
    load(placed.node, x);
    if (placed.index == 0 && prev(x) == 0) hdr_.first_record = rec;
    end_plan();
}

// The entry sorts after every entry: it goes at the end of the last leaf, and
// every ancestor's last entry takes its value. The last leaf is the one the
// root's last entries lead to, level by level; each node on that path is the
// last entry of the one above it.
KeyPos KeyFile::insert_past_end(uint32_t rec, const uint8_t* v) {
    std::vector<uint32_t> path;  // the root first, the last leaf last
    uint32_t n = hdr_.root;
    for (int level = hdr_.depth; level >= 1; --level) {
        path.push_back(n);
        if (level == 1) break;
        const Node& x = fetch(n, level);
        if (count(x) == 0) damaged(kAddKeyFailed);  // an upper node is never empty
        n = link(x, count(x) - 1);
    }
    // The ancestors from index `from` up take v as their last value. The
    // values only rise, so this may reach the disk before anything else.
    auto raise_path = [&](size_t from) {
        in_early_ = true;
        for (size_t j = from; j-- > 0;) {
            Node u;
            load(path[j], u);
            set_entry(u, count(u) - 1, link(u, count(u) - 1), v);
            store(u);
        }
        in_early_ = false;
    };
    Node l;
    load(path.back(), l);
    hdr_.last_record = rec;
    if (count(l) < cap_) {
        raise_path(path.size() - 1);
        append_entry(l, rec, v);
        store(l);  // step: the entry appears
        return KeyPos{l.n, count(l) - 1, rec};
    }
    // A full last leaf gets a new right-hand neighbour holding only the
    // entry; a full node above it likewise, level by level, until a node has
    // room for the entry of the new one below it, or the root itself is full
    // and a new root above it holds the old root and its new neighbour.
    Node added;
    new_node(added);
    append_entry(added, rec, v);
    set_prev(added, l.n);
    set_next(l, added.n);
    hdr_.last_leaf = added.n;
    std::vector<Node> lefts{l};  // each old last node, its next now the new one
    Node child = added;
    for (size_t j = path.size() - 1; j-- > 0;) {
        Node u;
        load(path[j], u);
        if (child_index(u, lefts.back().n) != count(u) - 1) damaged(kAddKeyFailed);
        if (count(u) < cap_) {
            raise_path(j);
            append_entry(u, child.n, v);
            set_parent(child, u.n);
            store(child);
            store(u);  // step: the new nodes come into the tree
            next_step();
            for (const Node& x : lefts) store(x);  // step: each level's chain reaches them
            return KeyPos{added.n, 0, rec};
        }
        Node u2;
        new_node(u2);
        append_entry(u2, child.n, v);
        set_prev(u2, u.n);
        set_next(u2, next(u));
        set_parent(u2, j > 0 ? path[j - 1] : 0);
        set_parent(child, u2.n);
        set_next(u, u2.n);
        store(child);
        lefts.push_back(u);
        child = u2;
    }
    // Every node on the path was full: a new root over the old one and its
    // new right-hand neighbour.
    Node& top = lefts.back();
    make_root(top, child);
    store(child);
    Node named;
    load(top.n, named);
    set_parent(named, parent(top));
    store(named);    // step: the old root names the new one as its parent
    next_step();
    emit_header();   // step: the new root is the root
    next_step();
    for (const Node& x : lefts) store(x);  // step: each level's chain reaches the new nodes
    return KeyPos{added.n, 0, rec};
}

// A new root above two nodes of the old top level; the tree grows by a level.
// The root's block is fresh; the header changes in memory only.
void KeyFile::make_root(Node& left, Node& right) {
    if (hdr_.depth >= kMaxDepth) damaged(kAddKeyFailed);
    Node r;
    new_node(r);
    append_entry(r, left.n, value(left, count(left) - 1));
    append_entry(r, right.n, value(right, count(right) - 1));
    set_parent(left, r.n);
    set_parent(right, r.n);
    hdr_.root = r.n;
    ++hdr_.depth;
    store(r);
}

// The node's highest value changed: its entry in the parent takes it, and so
// on upward while that entry is the last of its node.
void KeyFile::fix_upward(const Node& x) {
    if (count(x) == 0) return;
    uint8_t v[kMaxKeyLength];
    std::memcpy(v, value(x, count(x) - 1), k_);
    uint32_t child = x.n;
    uint32_t p = parent(x);
    for (int guard = 0; p != 0; ++guard) {
        if (guard > static_cast<int>(hdr_.depth)) damaged(kGetNodeFailed);
        Node u;
        load(p, u);
        const int i = child_index(u, child);
        if (i < 0) damaged(kGetNodeFailed);
        set_entry(u, i, child, v);
        store(u);
        if (i != count(u) - 1) break;
        child = u.n;
        p = parent(u);
    }
}

void KeyFile::set_parent_of(uint32_t child, uint32_t p) {
    Node c;
    load(child, c);
    set_parent(c, p);
    store(c);
}

KeyPos KeyFile::insert_in_leaf(const KeyPos& at, uint32_t rec, const uint8_t* v) {
    Node l;
    load(at.node, l);
    const int d = at.index;
    if (count(l) < cap_) {
        insert_entry(l, d, rec, v);
        store(l);  // step: the entry appears
        return KeyPos{l.n, d, rec};
    }
    // A full leaf passes an entry to its neighbour on the left when that one
    // has room: the new entry itself when it belongs at the front, otherwise
    // the leaf's first entry. The neighbour's entries above take its new
    // highest value first (it only rises).
    if (prev(l) != 0) {
        Node p;
        load(prev(l), p);
        if (count(p) < cap_) {
            if (d == 0) {
                append_entry(p, rec, v);
                raise_upward(p);
                store(p);  // step: the entry appears at the end of the neighbour
                return KeyPos{p.n, count(p) - 1, rec};
            }
            append_entry(p, link(l, 0), value(l, 0));
            std::memmove(ent(l, 0), ent(l, 1), static_cast<size_t>(d - 1) * esize_);
            set_entry(l, d - 1, rec, v);
            raise_upward(p);
            early_with_first_step_ = true;  // only the second step needs the values risen
            store(l);  // step: the leaf gives up its first entry and takes the new one
            next_step();
            store(p);  // step: the neighbour takes the first entry: it is never there twice
            return KeyPos{l.n, d - 1, rec};
        }
    }
    return split_leaf(l, d, rec, v);
}

// Splits a full leaf: a new node chained immediately to its left takes the
// first h = capacity / 2 entries; the new entry goes where it belongs. The
// leaf gives up those entries first (for a moment they are in no chain, so
// never twice in one), then the parent learns of the new node, and only then
// do the chain links lead to it: until then no insert can reach the new node
// through its neighbours, nor find the leaf's old neighbour out of order.
KeyPos KeyFile::split_leaf(Node& l, int d, uint32_t rec, const uint8_t* v) {
    const int h = cap_ / 2;
    Node n;
    new_node(n);
    const uint32_t pv = prev(l);
    set_prev(n, pv);
    set_next(n, l.n);
    set_parent(n, parent(l));
    const int c = count(l);
    std::memcpy(ent(n, 0), ent(l, 0), static_cast<size_t>(h) * esize_);
    set_count(n, h);
    std::memmove(ent(l, 0), ent(l, h), static_cast<size_t>(c - h) * esize_);
    std::memset(ent(l, c - h), 0, static_cast<size_t>(h) * esize_);
    set_count(l, c - h);
    KeyPos placed;
    if (d <= h) {
        insert_entry(n, d, rec, v);
        placed = KeyPos{n.n, d, rec};
    } else {
        insert_entry(l, d - h, rec, v);
        placed = KeyPos{l.n, d - h, rec};
    }
    // The header says which node is the root (its parent field may already
    // name a new root that a stop kept the header from naming).
    const bool was_root = l.n == hdr_.root;
    if (was_root) make_root(n, l);
    store(n);
    store(l);  // step: the leaf gives up the entries the new node holds
    next_step();
    if (was_root) {
        emit_header();  // step: the new root is the root
    } else {
        publish(parent(l), l.n, n.n, value(n, count(n) - 1), 0);
    }
    next_step();
    set_prev(l, n.n);
    store(l);  // step: the chain runs through the new node, both ways
    if (pv != 0) {
        Node p;
        load(pv, p);
        set_next(p, n.n);
        store(p);
    }
    return placed;
}

// The upper node un takes the entry (child, v) directly in front of its
// entry for `before`; child is a fresh node of the level below.
void KeyFile::publish(uint32_t un, uint32_t before, uint32_t child, const uint8_t* v, int guard) {
    if (guard > static_cast<int>(hdr_.depth)) damaged(kAddKeyFailed);
    Node u;
    load(un, u);
    const int i = child_index(u, before);
    if (i < 0) damaged(kAddKeyFailed);
    uint8_t val[kMaxKeyLength];
    std::memcpy(val, v, k_);
    if (count(u) < cap_) {
        insert_entry(u, i, child, val);
        store(u);  // step: the child comes into the tree
        return;
    }
    if (prev(u) != 0) {
        Node p;
        load(prev(u), p);
        if (count(p) < cap_) {
            if (i == 0) {
                append_entry(p, child, val);
                raise_upward(p);
                store(p);  // step: the child comes into the tree at the end of the neighbour
                set_parent_of(child, p.n);
                return;
            }
            const uint32_t moved = link(u, 0);
            append_entry(p, moved, value(u, 0));
            std::memmove(ent(u, 0), ent(u, 1), static_cast<size_t>(i - 1) * esize_);
            set_entry(u, i - 1, child, val);
            raise_upward(p);
            store(p);  // step: the neighbour takes u's first child as well
            next_step();
            set_parent_of(moved, p.n);  // step: that child names the neighbour
            next_step();
            store(u);  // step: u gives it up and takes the new child
            return;
        }
    }
    split_upper(u, i, child, val, guard);
}

// Splits a full upper node: only one entry moves to the new left-hand node,
// the incoming one when it belongs at the front, otherwise the node's first.
void KeyFile::split_upper(Node& u, int i, uint32_t child, const uint8_t* v, int guard) {
    Node u2;
    new_node(u2);
    const uint32_t pv = prev(u);
    set_prev(u2, pv);
    set_next(u2, u.n);
    set_parent(u2, parent(u));
    set_prev(u, u2.n);
    uint32_t moved;
    if (i == 0) {
        append_entry(u2, child, v);
        moved = child;
    } else {
        moved = link(u, 0);
        append_entry(u2, moved, value(u, 0));
        std::memmove(ent(u, 0), ent(u, 1), static_cast<size_t>(i - 1) * esize_);
        set_entry(u, i - 1, child, v);
    }
    // The new node comes into the tree before u gives the moved child up,
    // so a search always finds that child's subtree: through the parent, or
    // for a root through the new root, which the old root names as its
    // parent before the header names the new root.
    const bool was_root = u.n == hdr_.root;
    store(u2);
    if (was_root) {
        make_root(u2, u);
        store(u2);
        Node named;
        load(u.n, named);
        set_parent(named, parent(u));
        store(named);  // step: the old root names the new one as its parent
        next_step();
        emit_header();  // step: the new root is the root
    } else {
        publish(parent(u), u.n, u2.n, value(u2, 0), guard + 1);
    }
    next_step();
    set_parent_of(moved, u2.n);  // step: the moved child names the new node (nothing when it is fresh)
    next_step();
    store(u);  // step: u gives the moved child up
    if (!was_root && pv != 0) {
        next_step();
        Node p;
        load(pv, p);
        set_next(p, u2.n);
        store(p);  // step: the level's chain runs through the new node
    }
    next_step();
}

// --------------------------------------------------------------------- delete
//
// A delete takes the entry out of its leaf and, when that empties the leaf,
// the leaf out of the tree: first out of its level's chain, then out of its
// parent, and only then is its block zeroed, so that nothing ever leads to a
// zeroed block. Upper values fall only after the node below has fallen.

void KeyFile::plan_remove(uint32_t rec, const uint8_t* v, KeyOrderState* watch) {
    const Walk walk(*this);
    begin_plan(nullptr);
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(v, k_)) {
        end_plan();
        return;
    }
    bool exact = false;
    const KeyPos at = find_entry(v, rec, exact);
    if (!exact) platform::halt(kKeyMustBeRebuilt, kUnableToDelete);
    Node l;
    load(at.node, l);
    const int d = at.index;
    const int c = count(l);
    const bool is_root = l.n == hdr_.root;
    if (hdr_.entry_count > 0) --hdr_.entry_count;

    // The last leaf and the first and last record are worked out from the
    // neighbours before anything is removed.
    if (l.n == hdr_.last_leaf && c == 1 && prev(l) != 0) hdr_.last_leaf = prev(l);
    const KeyPos before_it = before(at);
    const KeyPos after_it = after(at);
    const uint32_t old_last = hdr_.last_record;
    const uint32_t old_first = hdr_.first_record;
    if (rec == hdr_.last_record) hdr_.last_record = before_it.rec;
    if (rec == hdr_.first_record) hdr_.first_record = after_it.rec;

    // A position in this leaf at or after the deleted entry moves with the
    // entries. One waiting to be found again is left to that.
    if (watch != nullptr && !watch->reposition && watch->at.node == l.n && watch->at.index >= d) {
        const int p = watch->at.index;
        if (c == 1 && !is_root) {
            if (!after_it.none()) {
                watch->at = after_it;
                watch->stay_forward = true;
            } else if (!before_it.none()) {
                watch->at = before_it;
                watch->stay_backward = true;
            } else {
                watch->at = KeyPos{};
            }
        } else if (p == 0) {
            // The entry that moves into the first slot is read next.
            watch->at = KeyPos{l.n, 0, c > 1 ? link(l, 1) : 0};
            watch->stay_forward = true;
        } else {
            // One slot back; the entry now there is read by PREVIOUS.
            const int q = p > d ? p : p - 1;  // its index before the removal
            watch->at = KeyPos{l.n, p - 1, q < c ? link(l, q) : 0};
            watch->stay_backward = true;
        }
    }

    if (c == 1 && !is_root) {
        remove_leaf(l);
    } else if (c == 1) {
        // The emptied root leaf is written back as an all-zero block.
        hdr_.last_record = 0;
        hdr_.first_record = 0;
        std::memset(l.b, 0, kBlockSize);
        store(l);  // step: the entry goes
        entry_gone_step_ = steps_.size() - 1;
    } else {
        remove_entry(l, d);
        store(l);  // step: the entry goes
        entry_gone_step_ = steps_.size() - 1;
        if (d == c - 1) {
            next_step();
            fix_upward(l);  // step: the values above fall to the leaf's new highest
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
void KeyFile::unlink(uint32_t n) {
    Node x;
    load(n, x);
    const uint32_t pv = prev(x);
    const uint32_t nx = next(x);
    if (pv != 0) {
        Node p;
        load(pv, p);
        set_next(p, nx);
        store(p);
    }
    if (nx != 0) {
        Node q;
        load(nx, q);
        set_prev(q, pv);
        store(q);
    }
}

// Removes a leaf whose only entry goes, with every ancestor left without
// entries by it: out of their chains (with the header's new last leaf), then
// out of the first ancestor that keeps other entries, then their blocks are
// zeroed. The numbers are never handed out again.
void KeyFile::remove_leaf(const Node& leaf) {
    std::vector<uint32_t> gone{leaf.n};
    uint32_t child = leaf.n;
    uint32_t un = parent(leaf);
    Node u;
    int i = -1;
    for (int guard = 0;; ++guard) {
        if (guard > static_cast<int>(hdr_.depth) || un == 0) damaged(kGetNodeFailed);
        load(un, u);
        i = child_index(u, child);
        if (i < 0) damaged(kGetNodeFailed);
        if (count(u) > 1) break;
        // The root above the leaves would be left with no entries.
        if (u.n == hdr_.root) platform::halt(kKeyMustBeRebuilt, kUnableToDelete);
        gone.push_back(u.n);
        child = u.n;
        un = parent(u);
    }
    for (uint32_t g : gone) unlink(g);
    emit_header();  // step: the emptied nodes leave their chains; the last leaf moves
    next_step();
    const int c = count(u);
    remove_entry(u, i);
    store(u);  // step: the first ancestor that keeps entries lets go of them
    entry_gone_step_ = steps_.size() - 1;  // the entry cannot be reached either way now
    next_step();
    if (i == c - 1) fix_upward(u);  // step: the values above fall, and the blocks are zeroed
    for (uint32_t g : gone) {
        Node z;
        z.n = g;
        std::memset(z.b, 0, kBlockSize);
        store(z);
    }
}

// A root above the leaves with a single child gives way to that child: the
// header names the child as the root, then the child drops its links, then
// the old root's block is zeroed.
void KeyFile::collapse_root() {
    std::vector<uint32_t> olds;
    while (hdr_.depth >= 2) {
        const Node& r = fetch(hdr_.root);
        if (count(r) != 1) break;
        olds.push_back(r.n);
        hdr_.root = link(r, 0);
        --hdr_.depth;
        root_.n = 0;  // the copy is of the old root
    }
    if (olds.empty()) return;
    emit_header();  // with the step before: the child is the root
    next_step();
    Node c;
    load(hdr_.root, c);
    set_next(c, 0);
    set_prev(c, 0);
    set_parent(c, 0);
    store(c);  // step: the new root drops its links
    next_step();
    for (uint32_t o : olds) {
        Node z;
        z.n = o;
        std::memset(z.b, 0, kBlockSize);
        store(z);  // step: the old roots' blocks are zeroed
    }
}

}  // namespace vm::data
