// Planning an insert: the entry placed in its leaf, leaves and upper nodes
// split as they fill, a new root when the old one splits.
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

// --------------------------------------------------------------------- insert
//
// Each path stores its nodes in the order the write order asks for, with
// next_step() where a commit must come between two writes; the comments say
// what each step does to the file as the disk may hold it. Fresh nodes are
// stored as they are made and go out first in their final form whatever
// step they were stored in.

void KeyFile::plan_insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    const StepBudget budget(*this);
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

// The nodes from the root down its last entries: the last leaf is the one
// the root's last entries lead to, level by level.
std::vector<uint32_t> KeyFile::last_path() {
    std::vector<uint32_t> path;  // the root first, the last leaf last
    uint32_t node_no = hdr_.root;
    for (int level = hdr_.depth; level >= 1; --level) {
        path.push_back(node_no);
        if (level == 1) break;
        const Node& node = fetch(node_no, level);
        if (count(node) == 0) damaged(kAddKeyFailed);  // an upper node is never empty
        node_no = link(node, count(node) - 1);
    }
    return path;
}

// The ancestors on the path from index `from` up take val as their last
// value. The values only rise, so this may reach the disk before anything
// else.
void KeyFile::raise_last_values(const std::vector<uint32_t>& path, size_t from, const uint8_t* val) {
    in_early_ = true;
    for (size_t j = from; j-- > 0;) {
        Node upper;
        load(path[j], upper);
        set_entry(upper, count(upper) - 1, link(upper, count(upper) - 1), val);
        store(upper);
    }
    in_early_ = false;
}

// The entry sorts after every entry: it goes at the end of the last leaf, and
// every ancestor's last entry takes its value. The last leaf is the one the
// root's last entries lead to, level by level; each node on that path is the
// last entry of the one above it.
KeyPos KeyFile::insert_past_end(uint32_t rec, const uint8_t* val) {
    const std::vector<uint32_t> path = last_path();
    auto raise_path = [&](size_t from) { raise_last_values(path, from, val); };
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
    name_new_root(top);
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

// The steps that put the new root made by make_root above the tree: the old
// root's block as stored names the new root as its parent (the rest of
// old_root's changes wait for their own step), then the header names the
// new root. A crash between the two leaves the old root the header's root,
// which the parent field of a root never overrules.
void KeyFile::name_new_root(const Node& old_root) {
    Node named;
    load(old_root.n, named);
    set_parent(named, parent(old_root));
    store(named);  // step: the old root names the new one as its parent
    next_step();
    emit_header();  // step: the new root is the root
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
    // name a new root that a crash kept the header from naming).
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
        name_new_root(upper);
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

}  // namespace vm::data
