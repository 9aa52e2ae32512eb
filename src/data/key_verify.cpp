// The invariant-checking build's checks of every node a plan stores, against
// the nodes around it as the disk held them before the change.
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
    // A leaf's entries ascend. (Above the leaves a crash may leave a value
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
    // at the file's end or before it (over a block a crash left unused): a
    // node count beyond the file's length would put it far past the end.
    if (hdr_.node_count == UINT32_MAX || hdr_.node_count + uint64_t{1} > plan_end_) damaged(kPutNodeFailed);
    out.n = ++hdr_.node_count;
    if (out.n >= plan_end_) plan_end_ = out.n + uint64_t{1};
    std::memset(out.b, 0, kBlockSize);
}

}  // namespace vm::data
