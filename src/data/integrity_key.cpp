// The checker's reading of the key file: its header against the declaration,
// the tree walked level by level from the root (each level's chain, each
// node's links and entries), the leaves' entries against the data file's
// records, and the header's counts against what the walk found.
#include <memory>

#include "data/integrity_checker.h"
#include "data/key_node.h"
#include "data/read_ahead.h"

namespace vm::data::checking {

using platform::kDosOk;

// The nodes of one level in the order their parents' entries give them,
// the parent of each, and the value each one's parent entry gives it (k
// bytes a node; none is checked for the root).
struct KeyLevel {
    std::vector<uint32_t> nodes;
    std::vector<uint32_t> parents;
    std::vector<uint8_t> expect_max;
};

// A walk of the tree from the root. Blocks come through a read-ahead
// window: a key whose nodes lie in the order of their level is read in a
// few large reads. A node is visited once at most.
struct KeyWalk {
    KeyWalk(ReadOnlyFile& f, const KeyHeader& header, uint32_t node_count, uint32_t tree_levels, size_t k)
        : h(header),
          nodes(node_count),
          levels(tree_levels),
          window([&f](uint64_t at, uint8_t* buf, size_t n) { return f.read(at, buf, n); }),
          seen(static_cast<size_t>(node_count) + 1, 0),
          block(new uint8_t[kBlockSize]),
          prev_value(k) {}
    // Node n's block into `into`; false when the file does not hold it.
    bool read(uint32_t n, uint8_t* into) {
        const uint8_t* p = window.at(static_cast<uint64_t>(n) * kBlockSize, kBlockSize);
        if (p != nullptr) std::memcpy(into, p, kBlockSize);
        return p != nullptr;
    }

    const KeyHeader& h;
    const uint32_t nodes;   // node numbers in range: 1 to nodes
    const uint32_t levels;  // as the nodes tell them
    ReadAhead window;
    std::vector<uint8_t> seen;
    uint64_t blocks_read = 0;
    std::unique_ptr<uint8_t[]> block;  // the node at hand

    // The leaf entries met so far, in key order.
    std::vector<uint8_t> prev_value;
    uint32_t prev_rec = 0;
    bool any_entry = false;
    uint32_t first_rec = 0, last_rec = 0, last_leaf = 0;
};

namespace {

std::string node_at(uint32_t n) { return "node " + num(n); }
std::string entry_at(uint32_t n, int e) { return node_at(n) + " entry " + num(e); }

// The levels of the tree, told by the nodes rather than the header: the
// header's depth, unless the first node of its last level holds nodes that
// name it as their parent (then it is no leaf, and the tree is deeper). A
// leaf's entries name records, and no node names a leaf as its parent.
uint32_t tree_levels(ReadOnlyFile& f, const KeyHeader& h, uint32_t nodes) {
    const size_t esize = h.entry_size;
    std::vector<uint8_t> b(kBlockSize), c(kBlockSize);
    auto read_node = [&](uint32_t n, std::vector<uint8_t>& into) {
        return n != 0 && n <= nodes &&
               f.read(static_cast<uint64_t>(n) * kBlockSize, into.data(), kBlockSize) == kBlockSize;
    };
    uint32_t node = h.root;
    for (uint32_t level = 1; level < h.depth; ++level) {
        if (!read_node(node, b) || key_node::count(b.data()) == 0) return h.depth;
        node = key_node::link(b.data(), esize, 0);
    }
    uint32_t levels = h.depth;
    while (levels < kMaxLevels && read_node(node, b)) {
        const int count = std::min<int>(key_node::count(b.data()), static_cast<int>(node_capacity(esize)));
        int probed = 0, named = 0;
        for (int e = 0; e < count; ++e) {
            const uint32_t child = key_node::link(b.data(), esize, e);
            if (child == node || !read_node(child, c)) continue;
            ++probed;
            if (key_node::parent(c.data()) == node) ++named;
        }
        if (probed == 0 || named != probed) break;
        ++levels;
        node = key_node::link(b.data(), esize, 0);
    }
    return levels;
}

}  // namespace

void Checker::check_key(const std::string& path) {
    ReadOnlyFile f;
    if (f.open(path, through, LoanFile::kKey) != kDosOk) {
        key_problem("file", "cannot be opened");
        return;
    }
    KeyHeader h;
    uint32_t nodes = 0;
    if (!check_key_header(f, h, nodes)) return;
    r.key_readable = true;
    KeyWalk w(f, h, nodes, tree_levels(f, h, nodes), k);
    walk_levels(w);
    check_key_counts(w);
    check_unreached(w);
    check_entries_per_record();
}

// Block 0 against the declaration and the file's length; false when the
// tree cannot be walked from it. nodes: the node numbers the file holds.
bool Checker::check_key_header(ReadOnlyFile& f, KeyHeader& h, uint32_t& nodes) {
    uint8_t block[kBlockSize];
    if (f.read(0, block, kBlockSize) != kBlockSize) {
        key_problem("header", "shorter than one block");
        return false;
    }
    h = decode_key_header(block);
    if (h.entry_size != esize) {
        key_problem("header", "entry size " + num(h.entry_size) + " is not " + num(esize));
        return false;
    }
    if (h.capacity != cap) {
        key_problem("header", "capacity " + num(h.capacity) + " is not " + num(cap));
        return false;
    }
    if (h.flags != key.flags) key_problem("header", "key flags " + num(h.flags) + " are not " + num(key.flags));
    if (h.components != key.components.size()) key_problem("header", "component count " + num(h.components));
    if (!all_zero(block + key_header_field::kDepth + 2, kBlockSize - key_header_field::kDepth - 2))
        key_problem("header", "reserved bytes are not zero");
    const uint64_t blocks = f.size() / kBlockSize;
    if (f.size() % kBlockSize != 0) key_problem("file", "length is not a whole number of blocks");
    if (blocks == 0 || h.node_count > blocks - 1)
        key_problem("header", "node count " + num(h.node_count) + " beyond the file's " + num(blocks ? blocks - 1 : 0));
    nodes = static_cast<uint32_t>(std::min<uint64_t>(h.node_count, blocks ? blocks - 1 : 0));
    if (h.root == 0 || h.root > nodes) {
        key_problem("header", "root " + num(h.root) + " out of range");
        return false;
    }
    if (h.depth == 0 || h.depth > kMaxLevels) {
        key_problem("header", "depth " + num(h.depth) + " out of range");
        return false;
    }
    return true;
}

// Level by level from the root, down to the level the nodes tell is the
// leaves'.
void Checker::walk_levels(KeyWalk& w) {
    KeyLevel level;
    level.nodes.push_back(w.h.root);
    level.parents.push_back(0);
    for (uint32_t depth = 1; !level.nodes.empty(); ++depth) {
        const bool leaf = depth == w.levels;
        r.depth = depth;
        KeyLevel below;
        walk_level(w, depth, level, below);
        if (leaf) {
            if (!below.nodes.empty()) key_problem("level " + num(depth), "leaves have children");
            break;
        }
        if (below.nodes.empty()) {
            key_problem("level " + num(depth), "no nodes below level " + num(depth) + " of " + num(w.h.depth));
            break;
        }
        level = std::move(below);
    }
    if (r.depth != w.h.depth) key_problem("header", "depth " + num(w.h.depth) + ", levels found " + num(r.depth));
}

// Each node of a level in its chain's order; the nodes its entries name
// above the leaves make the level below.
void Checker::walk_level(KeyWalk& w, uint32_t depth, const KeyLevel& level, KeyLevel& below) {
    const bool leaf = depth == w.levels;
    uint32_t chain_prev = 0;
    for (size_t i = 0; i < level.nodes.size(); ++i) {
        const uint32_t n = level.nodes[i];
        const uint8_t* b = reach_node(w, depth, n);
        if (b == nullptr) continue;
        leaf ? ++r.leaf_nodes : ++r.upper_nodes;
        if (!check_node_links(w, level, i, leaf, chain_prev)) continue;
        if (leaf) {
            leaf_entries(w, b, n);
            w.last_leaf = n;
        } else {
            upper_entries(b, n, below);
        }
    }
}

// Node n read into the walk's block, or null when it is out of range, was
// reached before or cannot be read.
const uint8_t* Checker::reach_node(KeyWalk& w, uint32_t depth, uint32_t n) {
    if (n == 0 || n > w.nodes) {
        key_problem("level " + num(depth), "entry names node " + num(n) + " out of range");
        return nullptr;
    }
    if (w.seen[n]) {
        key_problem(node_at(n), "reached twice");
        return nullptr;
    }
    w.seen[n] = 1;
    if (progress && ++w.blocks_read % kBlocksPerProgress == 0) progress(data_bytes + w.blocks_read * kBlockSize);
    if (!w.read(n, w.block.get())) {
        key_problem(node_at(n), "cannot be read");
        return nullptr;
    }
    return w.block.get();
}

// The node at place i of its level: its count, its parent and chain links,
// the bytes after its entries, and its highest value against its parent's
// entry. False when its count is above the capacity (its entries are not
// read then).
bool Checker::check_node_links(KeyWalk& w, const KeyLevel& level, size_t i, bool leaf, uint32_t& chain_prev) {
    const uint8_t* b = w.block.get();
    const uint32_t n = level.nodes[i];
    const int count = key_node::count(b);
    const uint32_t nx = key_node::next(b), pv = key_node::prev(b), par = key_node::parent(b);
    if (static_cast<size_t>(count) > cap) {
        key_problem(node_at(n), "count " + num(count) + " above the capacity");
        return false;
    }
    if (count == 0 && !(leaf && n == w.h.root)) key_problem(node_at(n), "is empty (a removed block still referenced)");
    if (par != level.parents[i]) key_problem(node_at(n), "parent " + num(par) + ", held by " + num(level.parents[i]));
    if (pv != chain_prev) key_problem(node_at(n), "previous " + num(pv) + ", expected " + num(chain_prev));
    const uint32_t want_next = i + 1 < level.nodes.size() ? level.nodes[i + 1] : 0;
    if (nx != want_next) key_problem(node_at(n), "next " + num(nx) + ", expected " + num(want_next));
    chain_prev = n;
    const size_t used = key_node::used_bytes(esize, count);
    if (!all_zero(b + used, kBlockSize - used)) key_problem(node_at(n), "bytes after the last entry are not zero");
    if (count > 0 && n != w.h.root) {
        if (std::memcmp(key_node::value(b, esize, count - 1), level.expect_max.data() + i * k, k) != 0)
            key_problem(node_at(n), "highest value differs from its parent's entry");
    }
    return true;
}

// Above the leaves: values ascending; each entry's child goes to the level
// below with the value it is to end with.
void Checker::upper_entries(const uint8_t* b, uint32_t n, KeyLevel& below) {
    const int count = key_node::count(b);
    for (int e = 0; e < count; ++e) {
        const uint8_t* v = key_node::value(b, esize, e);
        if (e > 0 && std::memcmp(v, key_node::value(b, esize, e - 1), k) < 0)
            key_problem(entry_at(n, e), "value below the entry before it");
        below.nodes.push_back(key_node::link(b, esize, e));
        below.parents.push_back(n);
        below.expect_max.insert(below.expect_max.end(), v, v + k);
    }
}

// The leaves: strictly ascending by value, then record number, across the
// whole level; values case-folded and, unless the key takes them, not
// blank; each entry against the record it names.
void Checker::leaf_entries(KeyWalk& w, const uint8_t* b, uint32_t n) {
    const int count = key_node::count(b);
    // A leaf's records lie anywhere in the data file: what the scan found
    // of each is asked for at once, before it is looked at.
    for (int e = 0; have_data && e < count; ++e) {
        const uint32_t lnk = key_node::link(b, esize, e);
        if (lnk == 0 || lnk > scan->used.size()) continue;
        __builtin_prefetch(&scan->used[lnk - 1]);
        __builtin_prefetch(&key_hash[lnk - 1]);
        __builtin_prefetch(&entries_for[lnk - 1], 1);
    }
    uint8_t folded[kBlockSize];
    for (int e = 0; e < count; ++e) {
        const uint32_t lnk = key_node::link(b, esize, e);
        const uint8_t* v = key_node::value(b, esize, e);
        ++r.entry_count;
        if (w.any_entry) {
            const int c = std::memcmp(w.prev_value.data(), v, k);
            if (c > 0 || (c == 0 && w.prev_rec >= lnk)) key_problem(entry_at(n, e), "out of key order");
        } else {
            w.first_rec = lnk;
        }
        w.any_entry = true;
        std::memcpy(w.prev_value.data(), v, k);
        w.prev_rec = lnk;
        w.last_rec = lnk;
        if (!(w.h.flags & kKeyBlanks) && key_value_blank(v, k)) key_problem(entry_at(n, e), "blank value in the key");
        std::memcpy(folded, v, k);
        fold_case(folded, k);
        if (std::memcmp(folded, v, k) != 0) key_problem(entry_at(n, e), "value not case-folded");
        if (have_data) match_record(n, e, lnk, v);
    }
}

// Leaf entry e of node n, naming record lnk with value v, against the slot
// the data file holds there.
void Checker::match_record(uint32_t n, int e, uint32_t lnk, const uint8_t* v) {
    const long ui = lnk == 0 || lnk > scan->slots ? -2 : used_index(lnk);
    const UsedSlot* u = ui >= 0 ? &scan->used[static_cast<size_t>(ui)] : nullptr;
    if (ui == -2) {
        key_problem(entry_at(n, e), "names record " + num(lnk) + " beyond the data file");
        r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
    } else if (u == nullptr) {
        key_problem(entry_at(n, e), "names record " + num(lnk) + ", a slot of zeros");
        r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
    } else if (u->kind == SlotKind::kDeleted && u->odd && (u->status & ~kStatusBits) != 0) {
        // Bits the format does not define: no delete wrote this byte, and
        // the key still lists the loan.
        key_problem(entry_at(n, e), "names record " + num(lnk) + ", whose status byte " + num(u->status) +
                                        " marks it deleted with bits the format does not define: a loan, kept");
        if (entries_for[static_cast<size_t>(ui)]++ == 0) r.named_odd.push_back(lnk);
    } else if (u->kind == SlotKind::kDeleted) {
        key_problem(entry_at(n, e), "names deleted record " + num(lnk));
        r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
    } else {
        const size_t i = static_cast<size_t>(ui);
        if (entries_for[i] < 255) ++entries_for[i];
        if (blank[i]) key_problem(entry_at(n, e), "names record " + num(lnk) + " whose key value is blank");
        else if (key_hash[i] != (hash_value(v, k) | 1))
            key_problem(entry_at(n, e), "value differs from record " + num(lnk));
    }
}

// The header's entry count, first and last record and last leaf against
// what the walk found.
void Checker::check_key_counts(const KeyWalk& w) {
    const KeyHeader& h = w.h;
    if (h.entry_count > static_cast<uint64_t>(w.nodes) * cap)
        key_problem("header",
                    "entry count " + num(h.entry_count) + " is more than its " + num(w.nodes) + " nodes can hold");
    else if (h.entry_count != r.entry_count)
        key_problem("header", "entry count " + num(h.entry_count) + ", entries found " + num(r.entry_count));
    const uint32_t first = w.any_entry ? w.first_rec : 0, last = w.any_entry ? w.last_rec : 0;
    if (h.first_record != first) key_problem("header", "first record " + num(h.first_record) + ", found " + num(first));
    if (h.last_record != last) key_problem("header", "last record " + num(h.last_record) + ", found " + num(last));
    if (w.last_leaf != 0 && h.last_leaf != w.last_leaf)
        key_problem("header", "last leaf " + num(h.last_leaf) + ", found " + num(w.last_leaf));
}

// Blocks no node refers to are removed ones: all zero.
void Checker::check_unreached(KeyWalk& w) {
    uint8_t* b = w.block.get();
    for (uint32_t n = 1; n <= w.nodes; ++n) {
        if (w.seen[n]) continue;
        if (!w.read(n, b)) {
            key_problem(node_at(n), "cannot be read");
            continue;
        }
        if (all_zero(b, kBlockSize)) ++r.zeroed_nodes;
        else key_problem(node_at(n), "not reachable from the root and not zeroed");
    }
}

// Every live record with a non-blank key value has exactly one entry.
void Checker::check_entries_per_record() {
    if (!have_data) return;
    for (size_t i = 0; i < scan->used.size(); ++i) {
        const UsedSlot& u = scan->used[i];
        if (u.kind != SlotKind::kLive || blank[i]) continue;
        if (entries_for[i] == 0) key_problem("record " + num(u.n), "has no key entry");
        else if (entries_for[i] > 1) key_problem("record " + num(u.n), "has " + num(entries_for[i]) + " key entries");
    }
}

}  // namespace vm::data::checking
