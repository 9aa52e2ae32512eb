// Places in key order: the first and last entries, the steps forward and
// back, and the descent to a key value (and record number).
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

// --------------------------------------------------------------------- places

KeyPos KeyFile::past_end() {
    const Node& leaf = fetch(hdr_.last_leaf);
    return KeyPos{leaf.n, count(leaf), 0};
}

size_t KeyFile::records_from(const KeyPos& pos, uint32_t* out, size_t n) const {
    const Node* leaf = in_memory(pos.node);
    if (leaf == nullptr || pos.index < 0) return 0;
    size_t got = 0;
    for (int i = pos.index; i < count(*leaf) && got < n; ++i) out[got++] = link(*leaf, i);
    return got;
}

KeyPos KeyFile::entry_at(const KeyPos& pos, uint8_t* val) {
    if (pos.none()) return {};
    const Node& node = fetch(pos.node);
    if (pos.index < 0 || pos.index >= count(node)) return {};
    if (val != nullptr) std::memcpy(val, value(node, pos.index), k_);
    return KeyPos{node.n, pos.index, link(node, pos.index)};
}

KeyPos KeyFile::first() {
    const StepBudget budget(*this);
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
    const StepBudget budget(*this);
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
    const StepBudget budget(*this);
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
    const StepBudget budget(*this);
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
// upper levels disagree, as a crash may leave them for a while, the search is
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
    const StepBudget budget(*this);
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
    const StepBudget budget(*this);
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

}  // namespace vm::data
