// Planning a remove: the entry taken from its leaf, emptied nodes unlinked
// from their level and their parent, the root collapsed as levels empty.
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

// --------------------------------------------------------------------- delete
//
// A delete takes the entry out of its leaf and, when that empties the leaf,
// the leaf out of the tree: first out of its level's chain, then out of its
// parent, and only then is its block zeroed, so that nothing ever leads to a
// zeroed block. Upper values fall only after the node below has fallen.

void KeyFile::plan_remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    const StepBudget budget(*this);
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
