#include "data/key_file.h"

#include <cstring>

#include "data/error_codes.h"
#include "platform/le.h"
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
    uint8_t tmp[kMaxKeyLength];
    std::memcpy(tmp, v, k_);  // v may point into x
    std::memmove(ent(x, i + 1), ent(x, i), static_cast<size_t>(c - i) * esize_);
    set_entry(x, i, lnk, tmp);
    set_count(x, c + 1);
}

// Entries after i move one place left; the freed last slot is zeroed.
void KeyFile::remove_entry(Node& x, int i) const {
    const int c = count(x);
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

void KeyFile::damaged(const char* what) const { halt(kInvalidKeyFile, path_.empty() ? what : path_); }

void KeyFile::begin_walk() { hops_left_ = blocks_ + 2; }

void KeyFile::hop() {
    // No walk along a chain visits more nodes than the file holds: more steps
    // mean the chain runs in a circle.
    if (hops_left_ == 0) damaged(kGetNodeFailed);
    --hops_left_;
}

const KeyFile::Node& KeyFile::fetch(uint32_t n) {
    if (n == 0 || n > hdr_.node_count) damaged(kGetNodeFailed);
    if (n == hdr_.root && root_.n == n) return root_;
    CacheSet& set = cache_[n % kCacheSets];
    for (int w = 0; w < 2; ++w) {
        if (set.way[w].n == n) {
            set.recent = w;
            return set.way[w];
        }
    }
    const int w = 1 - set.recent;
    Node& slot = set.way[w];
    slot.n = 0;  // empty until the block is read and checked
    size_t got = 0;
    const uint16_t e = files().read_at(handle_, static_cast<uint64_t>(n) * kBlockSize, slot.b, kBlockSize, got);
    if (e != kDosOk || got != kBlockSize) {
        set_dos_error(e);
        damaged(kGetNodeFailed);
    }
    // A node never holds more entries than fit.
    if (count(slot) > cap_) damaged(kGetNodeFailed);
    slot.n = n;
    set.recent = w;
    return slot;
}

void KeyFile::clear_cache() {
    for (CacheSet& set : cache_) {
        set.way[0].n = 0;
        set.way[1].n = 0;
    }
}

void KeyFile::store(const Node& x) {
    if (x.n == 0 || x.n > hdr_.node_count) damaged(kPutNodeFailed);
    size_t put = 0;
    const uint16_t e = files().write_at(handle_, static_cast<uint64_t>(x.n) * kBlockSize, x.b, kBlockSize, put);
    if (e != kDosOk || put != kBlockSize) {
        set_dos_error(e);
        damaged(kPutNodeFailed);
    }
    changed_ = true;
    if (x.n >= blocks_) blocks_ = static_cast<uint64_t>(x.n) + 1;
    if (x.n == hdr_.root) root_ = x;
    CacheSet& set = cache_[x.n % kCacheSets];
    for (Node& w : set.way)
        if (w.n == x.n) std::memcpy(w.b, x.b, kBlockSize);
    if (watch_ != nullptr && watch_->at.node == x.n) watch_->reposition = true;
}

void KeyFile::new_node(Node& out) {
    // Node numbers are handed out in order and never reused.
    if (hdr_.node_count == UINT32_MAX) damaged(kPutNodeFailed);
    out.n = ++hdr_.node_count;
    std::memset(out.b, 0, kBlockSize);
}

void KeyFile::write_header() {
    uint8_t block[kBlockSize];
    encode_key_header(hdr_, block);
    size_t put = 0;
    const uint16_t e = files().write_at(handle_, 0, block, kBlockSize, put);
    if (e != kDosOk || put != kBlockSize) {
        set_dos_error(e);
        damaged(kPutNodeFailed);
    }
    changed_ = true;
}

void KeyFile::start_commit() {
    if (changed_) files().start_commit(handle_);
}

uint16_t KeyFile::commit() {
    if (!changed_) return kDosOk;
    const uint16_t e = files().commit(handle_);
    if (e == kDosOk) changed_ = false;
    return e;
}

// ------------------------------------------------------------ open and create

uint16_t KeyFile::create(const std::string& path, const KeyDecl& decl) {
    platform::Handle h = platform::kNoHandle;
    if (uint16_t e = files().create(path, h)) return e;
    KeyHeader hdr;
    hdr.flags = decl.flags;
    hdr.entry_size = static_cast<uint16_t>(decl.length() + kEntryLinkSize);
    hdr.capacity = static_cast<uint8_t>(node_capacity(hdr.entry_size));
    hdr.components = static_cast<uint8_t>(decl.components.size());
    uint8_t image[2 * kBlockSize] = {};  // the header and the empty root leaf
    encode_key_header(hdr, image);
    size_t put = 0;
    uint16_t e = files().write_at(h, 0, image, sizeof image, put);
    if (e == kDosOk && put != sizeof image) e = platform::kDosWriteFault;
    if (e == kDosOk) e = files().commit(h);
    files().close(h);
    return e;
}

uint16_t KeyFile::open(const std::string& path, const KeyDecl& decl, bool read_only) {
    close();
    platform::Handle h = platform::kNoHandle;
    if (uint16_t e = files().open(path, read_only, h)) {
        set_dos_error(e);
        return e == platform::kDosFileNotFound ? kKeyMustBeRebuilt : e;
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
    uint64_t end = 0;
    if (ok && files().seek(h, 0, platform::Whence::kEnd, end) != kDosOk) ok = false;
    if (!ok) {
        if (e != kDosOk) set_dos_error(e);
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
    changed_ = false;
    watch_ = nullptr;
    clear_cache();
    // The root is read now and held while the file is open.
    root_.n = 0;
    Node r;
    load(hdr_.root, r);
    root_ = r;
    return kDosOk;
}

void KeyFile::close() {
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
    const Node* x = &fetch(hdr_.root);
    for (int level = hdr_.depth; level > 1; --level) {
        if (count(*x) == 0) damaged(kGetNodeFailed);  // an upper node is never empty
        x = &fetch(link(*x, 0));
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
KeyPos KeyFile::locate(const uint8_t* v, uint32_t rec, bool use_rec, bool& past) {
    past = false;
    const Node* x = &fetch(hdr_.root);
    for (int level = hdr_.depth; level > 1; --level) {
        for (;;) {
            int i = 0;
            while (i < count(*x) && cmp(value(*x, i), v) < 0) ++i;
            if (i < count(*x)) {
                x = &fetch(link(*x, i));
                break;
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
    for (;;) {
        for (int i = 0; i < count(*x); ++i) {
            const int c = cmp(value(*x, i), v);
            if (c > 0 || (c == 0 && (!use_rec || link(*x, i) >= rec))) return KeyPos{x->n, i, link(*x, i)};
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

KeyPos KeyFile::find_value(const uint8_t* v, FindResult& result) {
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

void KeyFile::insert(uint32_t rec, const uint8_t* v, Position* watch) {
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(v, k_)) return;
    bool past = false;
    const KeyPos at = locate(v, rec, true, past);
    ++hdr_.entry_count;
    watch_ = watch;
    const KeyPos placed = past ? insert_past_end(rec, v) : insert_in_leaf(at, rec, v);
    watch_ = nullptr;
    // The first record is the new entry's whenever it became entry 0 of the
    // leftmost leaf.
    Node x;
    load(placed.node, x);
    if (placed.index == 0 && prev(x) == 0) hdr_.first_record = rec;
    write_header();
}

// The entry sorts after every entry: it goes at the end of the last leaf, and
// every ancestor's last entry takes its value.
KeyPos KeyFile::insert_past_end(uint32_t rec, const uint8_t* v) {
    Node l;
    load(hdr_.last_leaf, l);
    hdr_.last_record = rec;
    if (count(l) < cap_) {
        append_entry(l, rec, v);
        store(l);
        set_ancestors_last(l, v);
        return KeyPos{l.n, count(l) - 1, rec};
    }
    // A full last leaf gets a new right-hand neighbour holding only the entry.
    Node added;
    new_node(added);
    append_entry(added, rec, v);
    set_prev(added, l.n);
    set_parent(added, parent(l));
    set_next(l, added.n);
    hdr_.last_leaf = added.n;
    store(l);
    append_upper(parent(l), l, added, v, 0);
    return KeyPos{added.n, 0, rec};
}

// The node `left` (full) has got the new right-hand neighbour `added` whose
// only entry has value v; its entry (added, v) goes at the end of `left`'s
// parent un, which in turn may need a right-hand neighbour of its own.
void KeyFile::append_upper(uint32_t un, Node& left, Node& added, const uint8_t* v, int guard) {
    if (guard > static_cast<int>(hdr_.depth)) damaged(kAddKeyFailed);
    if (un == 0) {
        new_root(left, added);
        return;
    }
    Node u;
    load(un, u);
    if (child_index(u, left.n) != count(u) - 1) damaged(kAddKeyFailed);
    if (count(u) < cap_) {
        append_entry(u, added.n, v);
        set_parent(added, u.n);
        store(added);
        store(u);
        set_ancestors_last(u, v);
        return;
    }
    Node u2;
    new_node(u2);
    append_entry(u2, added.n, v);
    set_prev(u2, u.n);
    set_next(u2, next(u));
    set_parent(u2, parent(u));
    set_next(u, u2.n);
    set_parent(added, u2.n);
    store(added);
    store(u);
    append_upper(parent(u), u, u2, v, guard + 1);
}

// A new root above two nodes of the old top level; the tree grows by a level.
void KeyFile::new_root(Node& left, Node& right) {
    if (hdr_.depth >= kMaxDepth) damaged(kAddKeyFailed);
    Node r;
    new_node(r);
    append_entry(r, left.n, value(left, count(left) - 1));
    append_entry(r, right.n, value(right, count(right) - 1));
    set_parent(left, r.n);
    set_parent(right, r.n);
    store(left);
    store(right);
    hdr_.root = r.n;
    ++hdr_.depth;
    store(r);
}

// Going up through the parent fields, each ancestor's last entry (which leads
// to the node we came from) takes the value v.
void KeyFile::set_ancestors_last(const Node& x, const uint8_t* v) {
    uint32_t child = x.n;
    uint32_t p = parent(x);
    for (int guard = 0; p != 0; ++guard) {
        if (guard > static_cast<int>(hdr_.depth)) damaged(kAddKeyFailed);
        Node u;
        load(p, u);
        const int last = count(u) - 1;
        if (last < 0 || link(u, last) != child) damaged(kAddKeyFailed);
        set_entry(u, last, child, v);
        store(u);
        child = u.n;
        p = parent(u);
    }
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
        store(l);
        return KeyPos{l.n, d, rec};
    }
    // A full leaf passes an entry to its neighbour on the left when that one
    // has room: the new entry itself when it belongs at the front, otherwise
    // the leaf's first entry.
    if (prev(l) != 0) {
        Node p;
        load(prev(l), p);
        if (count(p) < cap_) {
            KeyPos placed;
            if (d == 0) {
                append_entry(p, rec, v);
                store(p);
                placed = KeyPos{p.n, count(p) - 1, rec};
            } else {
                append_entry(p, link(l, 0), value(l, 0));
                std::memmove(ent(l, 0), ent(l, 1), static_cast<size_t>(d - 1) * esize_);
                set_entry(l, d - 1, rec, v);
                store(p);
                store(l);
                placed = KeyPos{l.n, d - 1, rec};
            }
            fix_upward(p);
            return placed;
        }
    }
    return split_leaf(l, d, rec, v);
}

// A new node chained immediately to the left of x on x's level, under x's
// parent: its previous is x's old previous, its next is x, and the old
// previous (written at once) and x (written by the caller) name it.
void KeyFile::new_node_left_of(Node& x, Node& out) {
    new_node(out);
    set_prev(out, prev(x));
    set_next(out, x.n);
    set_parent(out, parent(x));
    if (prev(x) != 0) {
        Node pv;
        load(prev(x), pv);
        set_next(pv, out.n);
        store(pv);
    }
    set_prev(x, out.n);
}

// Splits a full leaf: a new node chained immediately to its left takes the
// first h = capacity / 2 entries; the new entry goes where it belongs.
KeyPos KeyFile::split_leaf(Node& l, int d, uint32_t rec, const uint8_t* v) {
    const int h = cap_ / 2;
    Node n;
    new_node_left_of(l, n);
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
    if (parent(l) == 0) {
        new_root(n, l);
    } else {
        store(n);
        store(l);
        insert_upper(parent(l), l.n, n.n, value(n, count(n) - 1), 0);
    }
    return placed;
}

// The upper node un takes the entry (child, v) directly in front of its
// entry for `before`.
void KeyFile::insert_upper(uint32_t un, uint32_t before, uint32_t child, const uint8_t* v, int guard) {
    if (guard > static_cast<int>(hdr_.depth)) damaged(kAddKeyFailed);
    Node u;
    load(un, u);
    const int i = child_index(u, before);
    if (i < 0) damaged(kAddKeyFailed);
    uint8_t val[kMaxKeyLength];
    std::memcpy(val, v, k_);
    if (count(u) < cap_) {
        insert_entry(u, i, child, val);
        store(u);
        return;
    }
    if (prev(u) != 0) {
        Node p;
        load(prev(u), p);
        if (count(p) < cap_) {
            if (i == 0) {
                append_entry(p, child, val);
                store(p);
                set_parent_of(child, p.n);
            } else {
                const uint32_t moved = link(u, 0);
                append_entry(p, moved, value(u, 0));
                std::memmove(ent(u, 0), ent(u, 1), static_cast<size_t>(i - 1) * esize_);
                set_entry(u, i - 1, child, val);
                store(p);
                store(u);
                set_parent_of(moved, p.n);
            }
            fix_upward(p);
            return;
        }
    }
    split_upper(u, i, child, val, guard);
}

// Splits a full upper node: only one entry moves to the new left-hand node,
// the incoming one when it belongs at the front, otherwise the node's first.
void KeyFile::split_upper(Node& u, int i, uint32_t child, const uint8_t* v, int guard) {
    Node u2;
    new_node_left_of(u, u2);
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
    const bool was_root = parent(u) == 0;
    if (was_root) {
        new_root(u2, u);
    } else {
        store(u2);
        store(u);
    }
    set_parent_of(moved, u2.n);
    if (!was_root) insert_upper(parent(u), u.n, u2.n, value(u2, 0), guard + 1);
}

// --------------------------------------------------------------------- delete

void KeyFile::remove(uint32_t rec, const uint8_t* v, Position* watch) {
    if (!(hdr_.flags & kKeyBlanks) && key_value_blank(v, k_)) return;
    bool exact = false;
    const KeyPos at = find_entry(v, rec, exact);
    if (!exact) halt(kKeyMustBeRebuilt, kUnableToDelete);
    Node l;
    load(at.node, l);
    const int d = at.index;
    const int c = count(l);
    const bool is_root = l.n == hdr_.root;
    if (hdr_.entry_count > 0) --hdr_.entry_count;

    // The last leaf and the first and last record are worked out from the
    // neighbours before anything is removed.
    uint32_t new_last_leaf = hdr_.last_leaf;
    if (l.n == hdr_.last_leaf && c == 1 && prev(l) != 0) new_last_leaf = prev(l);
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
        const uint32_t up = parent(l);
        unlink_and_zero(l);
        remove_from_parent(up, l.n);
    } else if (c == 1) {
        // The emptied root leaf is written back as an all-zero block.
        std::memset(l.b, 0, kBlockSize);
        store(l);
        hdr_.last_record = 0;
        hdr_.first_record = 0;
    } else {
        remove_entry(l, d);
        store(l);
        if (d == c - 1) fix_upward(l);
    }
    hdr_.last_leaf = new_last_leaf;
    collapse_root();

    if (watch != nullptr) {
        if (hdr_.last_record != old_last && hdr_.last_record == watch->at.rec) watch->at_end = true;
        if (hdr_.first_record != old_first && hdr_.first_record == watch->at.rec) watch->at_start = true;
    }
    write_header();
}

// Takes a node out of its level: its neighbours are chained to each other and
// its block is overwritten with zeros. The number is never handed out again.
void KeyFile::unlink_and_zero(Node& x) {
    const uint32_t pv = prev(x);
    const uint32_t nx = next(x);
    if (pv != 0) {
        Node p;
        load(pv, p);
        set_next(p, nx);
        store(p);
    }
    if (nx != 0) {
        Node n;
        load(nx, n);
        set_prev(n, pv);
        store(n);
    }
    std::memset(x.b, 0, kBlockSize);
    store(x);
}

// Deletes the parent's entry for a removed child; a parent left without
// entries is removed the same way.
void KeyFile::remove_from_parent(uint32_t un, uint32_t child) {
    for (int guard = 0;; ++guard) {
        if (guard > static_cast<int>(hdr_.depth) || un == 0) damaged(kGetNodeFailed);
        Node u;
        load(un, u);
        const int i = child_index(u, child);
        if (i < 0) damaged(kGetNodeFailed);
        const int c = count(u);
        if (c > 1) {
            remove_entry(u, i);
            store(u);
            if (i == c - 1) fix_upward(u);
            return;
        }
        // The root above the leaves would be left with no entries.
        if (u.n == hdr_.root) halt(kKeyMustBeRebuilt, kUnableToDelete);
        const uint32_t up = parent(u);
        unlink_and_zero(u);
        child = u.n;
        un = up;
    }
}

// A root above the leaves with a single child gives way to that child.
void KeyFile::collapse_root() {
    while (hdr_.depth >= 2) {
        Node r;
        load(hdr_.root, r);
        if (count(r) != 1) return;
        const uint32_t child = link(r, 0);
        std::memset(r.b, 0, kBlockSize);
        store(r);
        Node c;
        load(child, c);
        set_next(c, 0);
        set_prev(c, 0);
        set_parent(c, 0);
        hdr_.root = c.n;
        --hdr_.depth;
        store(c);
    }
}

}  // namespace vm::data
