/*
 * Keeps records in numbered slots, indexes their folded keys in a tree of nodes with up to 14
 * entries, and walks that tree to read in key order. Node and record number 0 mean none. An upper
 * entry holds the largest value under its child, and the nodes of a level are chained by next and
 * prev. Inserts and deletes receive a Watch on the reading position: an insert only flags it, a
 * delete moves it, and a later move in key order searches again when flagged. Reading in key order
 * needs set() or set_key() first.
 */
#include "support/data/data_model.h"

#include <algorithm>

namespace vm::test {

namespace {
// Splitting a full leaf moves this many entries, 7 of 14, to the new left leaf.
constexpr int kH = MTree::kCap / 2;
// std::string compares char as signed or not depending on traits; compare
// unsigned bytes explicitly.
int ucmp(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
}  // namespace

// Node 0 stays unused so that 0 can serve as the null link; node 1 is the first root, an empty
// leaf.
MTree::MTree() { nodes.resize(2); }

uint32_t MTree::add_node() {
    // Growth can move the nodes, so a reference to a node or its e taken earlier must be taken
    // again after this call.
    nodes.emplace_back();
    return static_cast<uint32_t>(nodes.size() - 1);
}

void MTree::touch(uint32_t n) {
    // w_ is set only while insert() runs. Upper nodes may be passed too, but the watched position
    // lies in a leaf, so they do not match.
    if (w_ != nullptr && w_->at->node == n) *w_->reposition = true;
}

// Parent links and child entries must agree, since callers index with the result directly.
int MTree::child_index(uint32_t u, uint32_t child) const {
    const auto& e = nodes[u].e;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].link == child) return static_cast<int>(i);
    return -1;
}

MPlace MTree::first() const {
    uint32_t n = root;
    for (int l = depth; l > 1; --l) n = nodes[n].e[0].link;
    while (nodes[n].e.empty()) {
        if (nodes[n].next == 0) return {};
        n = nodes[n].next;
    }
    return {n, 0, nodes[n].e[0].link};
}

MPlace MTree::last() const {
    uint32_t n = last_leaf;
    while (nodes[n].e.empty()) {
        if (nodes[n].prev == 0) return {};
        n = nodes[n].prev;
    }
    const int i = static_cast<int>(nodes[n].e.size()) - 1;
    return {n, i, nodes[n].e[i].link};
}

// Reads the record number again from the tree, because p.rec may be old after entries have
// shifted.
MPlace MTree::at(MPlace p) const {
    if (p.none()) return {};
    const auto& e = nodes[p.node].e;
    if (p.index < 0 || p.index >= static_cast<int>(e.size())) return {};
    return {p.node, p.index, e[p.index].link};
}

MPlace MTree::after(MPlace p) const {
    if (p.none()) return {};
    uint32_t n = p.node;
    if (p.index + 1 < static_cast<int>(nodes[n].e.size())) return {n, p.index + 1, nodes[n].e[p.index + 1].link};
    for (n = nodes[n].next; n != 0; n = nodes[n].next)
        if (!nodes[n].e.empty()) return {n, 0, nodes[n].e[0].link};
    return {};
}

MPlace MTree::before(MPlace p) const {
    if (p.none()) return {};
    uint32_t n = p.node;
    // The clamp lets a position beyond the end step back to the last entry: with 5 entries, index
    // 9 gives 4.
    const int i = std::min(p.index, static_cast<int>(nodes[n].e.size())) - 1;
    if (i >= 0) return {n, i, nodes[n].e[i].link};
    for (n = nodes[n].prev; n != 0; n = nodes[n].prev) {
        const int c = static_cast<int>(nodes[n].e.size());
        if (c > 0) return {n, c - 1, nodes[n].e[c - 1].link};
    }
    return {};
}

// Goes down by the first upper entry not below v, which leads to the leftmost leaf that can hold
// v. With use_rec, entries of equal value are ordered by record number; without it the first of
// them is taken.
MPlace MTree::locate(const std::string& v, uint32_t r, bool use_rec, bool& past) const {
    past = false;
    uint32_t n = root;
    for (int l = depth; l > 1; --l) {
        for (;;) {
            const auto& e = nodes[n].e;
            auto it = std::find_if(e.begin(), e.end(), [&](const MEntry& x) { return ucmp(x.v, v) >= 0; });
            if (it != e.end()) {
                n = it->link;
                break;
            }
            if (nodes[n].next == 0) {
                past = true;
                // One past the last entry, with record 0: the place where an append belongs, not a
                // readable entry.
                return {last_leaf, static_cast<int>(nodes[last_leaf].e.size()), 0};
            }
            n = nodes[n].next;
        }
    }
    for (;;) {
        const auto& e = nodes[n].e;
        for (size_t i = 0; i < e.size(); ++i) {
            const int c = ucmp(e[i].v, v);
            if (c > 0 || (c == 0 && (!use_rec || e[i].link >= r))) return {n, static_cast<int>(i), e[i].link};
        }
        if (nodes[n].next == 0) {
            past = true;
            return {last_leaf, static_cast<int>(nodes[last_leaf].e.size()), 0};
        }
        // Equal values can run over several leaves. If A fills a leaf with records 1 to 14 and
        // record 15 has A too, the descent lands in the first leaf and the search for 15 continues
        // here.
        n = nodes[n].next;
    }
}

MPlace MTree::find_value(const std::string& v, int& result) const {
    bool past = false;
    const MPlace p = locate(v, 0, false, past);
    result = past ? 4 : ucmp(nodes[p.node].e[p.index].v, v) == 0 ? 1 : 2;
    return p;
}

MPlace MTree::find_entry(const std::string& v, uint32_t r, bool& exact) const {
    bool past = false;
    const MPlace p = locate(v, r, true, past);
    // The == also catches a difference in length, which ucmp() ignores.
    exact = !past && nodes[p.node].e[p.index].link == r && nodes[p.node].e[p.index].v == v;
    return p;
}

// Upward value upkeep.
void MTree::fix_up(uint32_t n) {
    while (nodes[n].parent != 0) {
        const uint32_t u = nodes[n].parent;
        const int i = child_index(u, n);
        nodes[u].e[i].v = nodes[n].e.back().v;
        // The parent's largest value changes only through its last child, so the climb can stop
        // here.
        if (i != static_cast<int>(nodes[u].e.size()) - 1) return;
        n = u;
    }
}

// Serves appends at the right edge, where n must be the last child at each level, so each
// ancestor's last entry can be overwritten without a search.
void MTree::set_last_up(uint32_t n, const std::string& v) {
    while (nodes[n].parent != 0) {
        const uint32_t u = nodes[n].parent;
        nodes[u].e.back() = {v, n};
        n = u;
    }
}

void MTree::new_root(uint32_t left, uint32_t right) {
    const uint32_t r = add_node();
    nodes[r].e = {{nodes[left].e.back().v, left}, {nodes[right].e.back().v, right}};
    // Both halves may come from an old root with parent 0; without these links later upkeep would
    // stop below the new root.
    nodes[left].parent = nodes[right].parent = r;
    touch(left);
    touch(right);
    root = r;
    ++depth;
}

// Adds a node at the right end of a level. A full node is not halved: the new one starts with a
// single entry, so ascending inserts leave full nodes behind.
void MTree::append_upper(uint32_t u, uint32_t left, uint32_t added, const std::string& v) {
    // Parent 0 means that left was the root, so the tree grows by a level.
    if (u == 0) {
        new_root(left, added);
        return;
    }
    if (static_cast<int>(nodes[u].e.size()) < kCap) {
        nodes[u].e.push_back({v, added});
        nodes[added].parent = u;
        set_last_up(u, v);
        return;
    }
    const uint32_t u2 = add_node();
    nodes[u2].e = {{v, added}};
    nodes[u2].prev = u;
    nodes[u2].next = nodes[u].next;
    // Provisional: the call below changes it if the parent is full as well or a new root is made.
    nodes[u2].parent = nodes[u].parent;
    nodes[u].next = u2;
    nodes[added].parent = u2;
    append_upper(nodes[u].parent, u, u2, v);
}

// Enters child just left of before. The last entry of u stays last, so the value its own parent
// holds for u remains right in each branch.
void MTree::put_upper(uint32_t u, uint32_t before, uint32_t child, const std::string& v) {
    const int i = child_index(u, before);
    auto& e = nodes[u].e;
    if (static_cast<int>(e.size()) < kCap) {
        e.insert(e.begin() + i, {v, child});
        return;
    }
    // The left neighbour may belong to another parent; prev links the whole level.
    const uint32_t pv = nodes[u].prev;
    if (pv != 0 && static_cast<int>(nodes[pv].e.size()) < kCap) {
        if (i == 0) {
            nodes[pv].e.push_back({v, child});
            nodes[child].parent = pv;
            touch(child);
        } else {
            const MEntry moved = e[0];
            nodes[pv].e.push_back(moved);
            e.erase(e.begin());
            // Removing entry 0 shifted the rest down by one, hence i - 1.
            e.insert(e.begin() + (i - 1), {v, child});
            nodes[moved.link].parent = pv;
            touch(moved.link);
        }
        // The neighbour got a new largest value, which its ancestors must learn.
        fix_up(pv);
        return;
    }
    // One entry moves to a new node on the left.
    const uint32_t u2 = add_node();
    nodes[u2].prev = nodes[u].prev;
    nodes[u2].next = u;
    nodes[u2].parent = nodes[u].parent;
    if (nodes[u].prev != 0) nodes[nodes[u].prev].next = u2;
    nodes[u].prev = u2;
    // Taken anew because add_node() may have moved the nodes, leaving e invalid.
    auto& f = nodes[u].e;
    MEntry moved;
    if (i == 0) {
        moved = {v, child};
    } else {
        moved = f[0];
        f.erase(f.begin());
        f.insert(f.begin() + (i - 1), {v, child});
    }
    nodes[u2].e = {moved};
    nodes[moved.link].parent = u2;
    touch(moved.link);
    if (nodes[u].parent == 0) new_root(u2, u);
    else put_upper(nodes[u].parent, u, u2, nodes[u2].e.back().v);
}

// Finds the place by value and then record number, and fills a leaf, its left neighbour or a new
// leaf. Each leaf rewritten on the way goes through touch(), so a position in it is searched again
// by the next move.
void MTree::insert(uint32_t r, const std::string& v, const Watch* w) {
    w_ = w;
    bool past = false;
    const MPlace at = locate(v, r, true, past);
    ++count;
    MPlace placed;
    if (past) {
        const uint32_t l = last_leaf;
        last_rec = r;
        // Marked even if the entry goes to a new leaf, since the next link of l changes then.
        touch(l);
        if (static_cast<int>(nodes[l].e.size()) < kCap) {
            nodes[l].e.push_back({v, r});
            set_last_up(l, v);
            placed = {l, static_cast<int>(nodes[l].e.size()) - 1, r};
        } else {
            // The 15th ascending key ends up here: node 1 keeps 14 entries, node 2 gets one, and
            // node 3 becomes the root.
            const uint32_t a = add_node();
            nodes[a].e = {{v, r}};
            nodes[a].prev = l;
            nodes[a].parent = nodes[l].parent;
            nodes[l].next = a;
            last_leaf = a;
            append_upper(nodes[l].parent, l, a, v);
            placed = {a, 0, r};
        }
    } else {
        const uint32_t l = at.node;
        const int d = at.index;
        auto& e = nodes[l].e;
        const uint32_t pv = nodes[l].prev;
        if (static_cast<int>(e.size()) < kCap) {
            touch(l);
            // The new entry goes before an existing one, so the leaf's largest value and the upper
            // levels are unchanged.
            e.insert(e.begin() + d, {v, r});
            placed = {l, d, r};
        } else if (pv != 0 && static_cast<int>(nodes[pv].e.size()) < kCap) {
            touch(pv);
            // The new entry sorts between the two leaves and fits at the end of the left one,
            // leaving l unchanged.
            if (d == 0) {
                nodes[pv].e.push_back({v, r});
                placed = {pv, static_cast<int>(nodes[pv].e.size()) - 1, r};
            } else {
                touch(l);
                // The smallest entry moves left to make room. With d = 5 the new entry then lands
                // at index 4.
                nodes[pv].e.push_back(e[0]);
                e.erase(e.begin());
                e.insert(e.begin() + (d - 1), {v, r});
                placed = {l, d - 1, r};
            }
            fix_up(pv);
        } else {
            touch(l);
            const uint32_t n = add_node();
            auto& le = nodes[l].e;
            nodes[n].prev = nodes[l].prev;
            nodes[n].next = l;
            nodes[n].parent = nodes[l].parent;
            if (nodes[l].prev != 0) {
                nodes[nodes[l].prev].next = n;
                touch(nodes[l].prev);
            }
            nodes[l].prev = n;
            nodes[n].e.assign(le.begin(), le.begin() + kH);
            le.erase(le.begin(), le.begin() + kH);
            // With d = 7 the entry ends the new leaf, giving 8 and 7 entries; with d = 8 it goes
            // to index 1 of the old leaf.
            if (d <= kH) {
                nodes[n].e.insert(nodes[n].e.begin() + d, {v, r});
                placed = {n, d, r};
            } else {
                le.insert(le.begin() + (d - kH), {v, r});
                placed = {l, d - kH, r};
            }
            // The old leaf keeps its largest value, so its parent entry stands and only the new
            // leaf needs one.
            if (nodes[l].parent == 0) new_root(n, l);
            else put_upper(nodes[l].parent, l, n, nodes[n].e.back().v);
        }
    }
    // Nothing precedes index 0 of a leaf without a left neighbour, so r is now first in key order.
    if (placed.index == 0 && nodes[placed.node].prev == 0) first_rec = r;
    w_ = nullptr;
}

void MTree::unlink(uint32_t n) {
    const uint32_t p = nodes[n].prev, x = nodes[n].next;
    if (p != 0) nodes[p].next = x;
    if (x != 0) nodes[x].prev = p;
    // The node number is not used again, as add_node() only appends.
    nodes[n] = MNode{};
    nodes[n].zeroed = true;
}

// Removes the entry for child and, where that was the only one, the node itself, continuing
// upwards. False means that the root would be left without entries.
bool MTree::drop_from_parent(uint32_t u, uint32_t child) {
    for (;;) {
        const int i = child_index(u, child);
        auto& e = nodes[u].e;
        if (e.size() > 1) {
            const bool was_last = i == static_cast<int>(e.size()) - 1;
            e.erase(e.begin() + i);
            if (was_last) fix_up(u);
            return true;
        }
        if (u == root) return false;
        // Must be read before unlink(), which clears the parent link.
        const uint32_t up = nodes[u].parent;
        unlink(u);
        child = u;
        u = up;
    }
}

bool MTree::remove(uint32_t r, const std::string& v, const Watch* w) {
    bool exact = false;
    const MPlace at = find_entry(v, r, exact);
    if (!exact) return false;
    const uint32_t l = at.node;
    const int d = at.index;
    const int c = static_cast<int>(nodes[l].e.size());
    const bool is_root = l == root;
    if (count > 0) --count;
    uint32_t new_last_leaf = last_leaf;
    if (l == last_leaf && c == 1 && nodes[l].prev != 0) new_last_leaf = nodes[l].prev;
    // Neighbours are found before anything is erased; they supply the new first or last record and
    // the new reading position.
    const MPlace b = before(at), a = after(at);
    const uint32_t old_last = last_rec, old_first = first_rec;
    if (r == last_rec) last_rec = b.rec;
    if (r == first_rec) first_rec = a.rec;
    // A position already flagged will be searched again, and one before index d or in another leaf
    // does not shift.
    if (w != nullptr && !*w->reposition && w->at->node == l && w->at->index >= d) {
        MPlace& p = *w->at;
        // This leaf will disappear, so the position goes to the following entry, or else the
        // preceding one. The stay flag makes the next move in that direction return that entry
        // instead of stepping over it.
        if (c == 1 && !is_root) {
            if (!a.none()) {
                p = a;
                *w->stay_forward = true;
            } else if (!b.none()) {
                p = b;
                *w->stay_backward = true;
            } else {
                p = {};
            }
        } else if (p.index == 0) {
            // The entry after the deleted one slides into index 0, so next() must return it
            // without stepping.
            p = {l, 0, c > 1 ? nodes[l].e[1].link : 0};
            *w->stay_forward = true;
        } else {
            // Picks from the entries before the erase. With d = 3, a position at 5 becomes 4 and
            // keeps its record; a position at 3 becomes 2 and takes the preceding record.
            const int q = p.index > d ? p.index : p.index - 1;
            p = {l, p.index - 1, q < c ? nodes[l].e[q].link : 0};
            *w->stay_backward = true;
        }
    }
    if (c == 1 && !is_root) {
        const uint32_t up = nodes[l].parent;
        unlink(l);
        if (!drop_from_parent(up, l)) return false;
    } else if (c == 1) {
        // An empty root leaf stays in use, so the tree has a node to insert into.
        nodes[l] = MNode{};
        last_rec = first_rec = 0;
    } else {
        nodes[l].e.erase(nodes[l].e.begin() + d);
        if (d == c - 1) fix_up(l);
    }
    last_leaf = new_last_leaf;
    // A root with one child adds nothing, so the child takes over. Its parent must become 0, as
    // upkeep stops there.
    while (depth >= 2 && nodes[root].e.size() == 1) {
        const uint32_t child = nodes[root].e[0].link;
        nodes[root] = MNode{};
        nodes[root].zeroed = true;
        nodes[child].next = nodes[child].prev = nodes[child].parent = 0;
        root = child;
        --depth;
    }
    if (w != nullptr) {
        // Flags change only if this deletion gave a new end and the position sits on it. In an
        // emptied tree both are record 0, so both flags are set.
        if (last_rec != old_last && last_rec == w->at->rec) *w->at_end = true;
        if (first_rec != old_first && first_rec == w->at->rec) *w->at_start = true;
    }
    return true;
}

// ------------------------------------------------------------------ storage

std::string StorageModel::key_of(const std::string& rec) {
    std::string v = rec.substr(0, 30);
    for (char& ch : v)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
    return v;
}

// True for an empty string as well. Records with blank keys are kept out of the tree, so reading
// in key order does not meet them.
bool StorageModel::blank(const std::string& v) { return v.find_first_not_of(' ') == std::string::npos; }

MTree::Watch StorageModel::watch() { return {&pos, &reposition, &stay_f, &stay_b, &at_start, &at_end}; }

void StorageModel::recompute_ends() {
    if (!ordered) return;
    // No position is chosen yet, so neither end can be reached.
    if (restart) {
        at_end = at_start = false;
        return;
    }
    at_end = pos.rec == tree.last_rec;
    at_start = pos.rec == tree.first_rec;
}

bool StorageModel::read(uint32_t n) {
    // A record number outside the slots means a damaged tree; a deleted record merely returns
    // false, and callers can skip it.
    if (n == 0 || n >= slots.size()) {
        halted = true;
        return false;
    }
    const Slot& s = slots[n];
    if (s.status & 0x10) return false;
    area = s.rec;
    current = n;
    valid = true;
    cur_status = s.status;
    cur_link = s.link;
    // The key under which the tree holds this record; put() and del() need it to find the entry
    // after area has been edited.
    saved = key_of(area);
    return true;
}

int StorageModel::add() {
    uint32_t n;
    if (free_head != 0) {
        n = free_head;
        // A deleted slot's link names the next free slot, so it must be read before the slot is
        // overwritten.
        free_head = slots[n].link;
        --deleted;
        slots[n] = {0x01, 0, area};
    } else {
        slots.push_back({0x01, 0, area});
        n = static_cast<uint32_t>(slots.size() - 1);
    }
    if (n > last_live) last_live = n;
    if (first_live == 0 || n < first_live) first_live = n;
    current = n;
    valid = true;
    cur_status = 0x01;
    cur_link = 0;
    saved = key_of(area);
    if (!blank(saved)) {
        const MTree::Watch w = watch();
        tree.insert(n, saved, ordered ? &w : nullptr);
    }
    recompute_ends();
    return 0;
}

int StorageModel::put() {
    if (!open || !valid) return 33;
    cur_status = static_cast<uint8_t>((cur_status | 0x04) & ~0x40);
    slots[current] = {cur_status, cur_link, area};
    const std::string v = key_of(area);
    // An unchanged key leaves the tree and the reading position alone. Otherwise the old entry
    // goes first, and either step is left out for a blank key.
    if (v != saved) {
        const MTree::Watch w = watch();
        if (!blank(saved) && !tree.remove(current, saved, ordered ? &w : nullptr)) halted = true;
        if (!blank(v)) tree.insert(current, v, ordered ? &w : nullptr);
        recompute_ends();
        saved = v;
    }
    return 0;
}

int StorageModel::del() {
    if (!open || !valid) return 33;
    const uint32_t n = current;
    slots[n].status = static_cast<uint8_t>((cur_status | 0x10) & ~0x40);
    // Pushed on the front of the free list, so add() reuses the latest deleted slot first.
    slots[n].link = free_head;
    free_head = n;
    ++deleted;
    if (n == last_live) {
        // Passes over slots deleted earlier; 0 is left when no live record remains.
        uint32_t m = n - 1;
        while (m > 0 && (slots[m].status & 0x10)) --m;
        last_live = m;
    }
    if (n == first_live) {
        uint32_t m = n + 1;
        while (m < slots.size() && (slots[m].status & 0x10)) ++m;
        first_live = m < slots.size() ? m : 0;
    }
    if (!blank(saved)) {
        const MTree::Watch w = watch();
        if (!tree.remove(n, saved, ordered ? &w : nullptr)) halted = true;
    }
    valid = false;
    return 0;
}

int StorageModel::get(uint32_t n) {
    valid = false;
    // Checked before read(), which would halt on a number out of range.
    if (live() == 0 || n == 0 || n >= slots.size()) return 35;
    if (!read(n)) return 35;
    return 0;
}

int StorageModel::set() {
    ordered = true;
    at_start = at_end = stay_f = stay_b = restart = reposition = false;
    if (tree.count == 0) {
        at_start = at_end = stay_f = stay_b = true;
        pos = {};
    } else {
        // The position is left open: next() will start at the first entry and previous() at the
        // last.
        restart = stay_f = stay_b = true;
    }
    set_done = true;
    return 0;
}

int StorageModel::set_key() {
    ordered = true;
    at_start = at_end = stay_f = stay_b = restart = reposition = false;
    if (tree.count == 0) {
        at_start = at_end = stay_f = stay_b = true;
        pos = {};
        set_done = true;
        return 0;
    }
    pe_value = key_of(area);
    int r = 0;
    const MPlace at = tree.find_value(pe_value, r);
    if (r == 1) {
        pos = at;
        // On an exact key both directions return this record first.
        stay_f = stay_b = true;
    } else if (r == 2) {
        pos = at;
        // The entry found lies beyond the key, so next() returns it while previous() steps back
        // from it.
        stay_f = true;
        stay_b = false;
        if (at.rec == tree.first_rec) at_start = true;
    } else {
        pos = tree.last();
        at_end = true;
        stay_b = true;
    }
    // pe_value stays the key asked for, even if this record has a greater one; refind() then falls
    // back to the value search.
    pe_rec = pos.rec;
    set_done = true;
    return 0;
}

// Finds the position again after an insert flagged it. Kind 0 comes from next(), 1 from
// previous(), 2 from skip().
void StorageModel::refind(int kind) {
    bool exact = false;
    MPlace at = tree.find_entry(pe_value, pe_rec, exact);
    if (!exact && set_done) {
        int r = 0;
        at = tree.find_value(pe_value, r);
    }
    pos = at;
    // Without an exact match the place found is already the following entry, so next() must return
    // it. After an ordinary read that is found exactly, it has to step on.
    if (kind == 0 && (set_done || !exact)) stay_f = true;
    if (kind == 1) {
        if (set_done && exact) stay_b = true;
        else if (!exact) stay_b = false;
    }
    // If set_done holds, next() and previous() leave the flag up, and the following move searches
    // from the record just read.
    if (kind == 2 || !set_done) reposition = false;
}

int StorageModel::next() {
    if (!open || !ordered || slots.size() == 1) {
        at_end = true;
        return 33;
    }
    at_start = at_end = stay_b = false;
    valid = false;
    MPlace cand, was;
    bool had = false;
    if (restart) {
        restart = stay_f = reposition = set_done = false;
        was = pos;
        cand = tree.first();
    } else {
        if (reposition) refind(0);
        was = pos;
        had = !was.none();
        set_done = false;
        if (stay_f) {
            stay_f = false;
            cand = tree.at(pos);
        } else {
            cand = tree.after(pos);
        }
    }
    for (;;) {
        if (cand.none()) {
            pos = was;
            at_end = true;
            // Having run off the end, the position stays on the last record, so previous() returns
            // that one first.
            if (had) stay_b = true;
            return 33;
        }
        pos = cand;
        if (read(cand.rec)) break;
        // The code is 0 here too; only halted tells the caller that nothing was read.
        if (halted) return 0;
        had = true;
        cand = tree.after(cand);
    }
    // Set on reading the last record, not only on the attempt to go beyond it.
    if (cand.rec == tree.last_rec) at_end = true;
    // The pair from which refind() can recover if an insert rewrites this leaf.
    pe_rec = pos.rec;
    pe_value = key_of(area);
    stay_f = false;
    return 0;
}

int StorageModel::previous() {
    if (!open || !ordered || slots.size() == 1) {
        at_start = true;
        return 33;
    }
    at_start = at_end = stay_f = false;
    valid = false;
    MPlace cand, was;
    if (restart) {
        restart = reposition = set_done = false;
        was = pos;
        cand = tree.last();
    } else {
        if (reposition) refind(1);
        was = pos;
        set_done = false;
        if (stay_b) {
            stay_b = false;
            cand = tree.at(pos);
        } else {
            cand = tree.before(pos);
        }
    }
    for (;;) {
        if (cand.none()) {
            pos = was;
            at_start = true;
            // The first record has not been passed, so a following next() returns it.
            stay_f = true;
            return 33;
        }
        pos = cand;
        if (read(cand.rec)) break;
        if (halted) return 0;
        cand = tree.before(cand);
    }
    if (cand.rec == tree.first_rec) at_start = true;
    pe_rec = pos.rec;
    pe_value = key_of(area);
    stay_b = false;
    return 0;
}

// Moves the position by n entries without loading a record.
int StorageModel::skip(int32_t n) {
    if (!open || n == 0) return 0;
    if (live() == 0) {
        at_start = at_end = true;
        return 0;
    }
    at_start = at_end = stay_f = stay_b = false;
    if (!ordered) return 0;
    // Widened first, because negating the lowest int32_t would overflow.
    int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
    if (restart) {
        restart = set_done = false;
        if (n > 0) {
            pos = tree.first();
            // Reaching the first entry counts as a step, so skip(1) lands on it. Backwards it does
            // not: skip(-1) lands on the entry before the last.
            --steps;
        } else {
            pos = tree.last();
        }
    } else if (reposition) {
        refind(2);
    }
    reposition = false;
    for (; steps > 0; --steps) {
        const MPlace to = n > 0 ? tree.after(pos) : tree.before(pos);
        if (to.none()) {
            if (n > 0) {
                pos = tree.last();
                at_end = true;
            } else {
                pos = tree.first();
                at_start = true;
            }
            // After running out, next() starts from the first entry and previous() from the last.
            restart = true;
            break;
        }
        pos = to;
    }
    if (n > 0 && pos.rec == tree.last_rec) at_end = true;
    if (n < 0 && pos.rec == tree.first_rec) at_start = true;
    const MPlace here = tree.at(pos);
    if (!here.none()) {
        pe_rec = here.rec;
        // Taken from the tree, since area does not hold this record.
        pe_value = tree.nodes[here.node].e[here.index].v;
    }
    return 0;
}

// Clears the current record and the reading position; the slots, the tree and the ordered flag
// stay.
void StorageModel::reopen() {
    valid = false;
    current = 0;
    cur_status = 0;
    cur_link = 0;
    saved = std::string(30, ' ');
    pos = {};
    at_start = at_end = true;
    restart = stay_f = stay_b = set_done = reposition = false;
    pe_rec = 0;
}

}  // namespace vm::test
