// The order in which ADD, PUT and DELETE write the data file and the key
// file, so that a stop at any point leaves files the program can go on
// using: a crash of the program between any two writes (every write before
// it on the disk), or a power cut, after which any of the writes since a
// file's last commit may be missing, in any combination. Writes are ordered
// only by commits: a round's writes may reach the disk in any subset, and the
// next round starts once every file written in the round is committed (the
// commits of the two files overlap). Each change is planned in memory first
// (DataFile::plan_*, KeyFile::plan_*), so damage that stops the program is met
// before anything is written.
//
// What every state on the way keeps:
//   - nothing points to a node or counts a slot that is not on the disk:
//     new key nodes (beyond the header's node count) are written and
//     committed before the header counts them, and that before any node
//     points to them; an appended slot is committed before the data header
//     counts it;
//   - no key entry names a record the data header does not count, and no
//     key entry is left naming a slot that could be reused: an added
//     record's entry is written only once its slot and the header are on
//     the disk, and a deleted record's slot goes on the free chain only once
//     its entry is gone;
//   - the free chain never runs through a live slot: a reused slot is taken
//     off the chain in the header before the slot is written, and a deleted
//     slot is marked deleted before the header chains it;
//   - the leaf chain, read either way, never holds an entry twice or out of
//     order, and every node reachable names as its parent a node that holds
//     it; a value above the leaves may be higher than its child's highest
//     for a while, never lower (a search then looks further right and still
//     finds the place);
//   - a block is zeroed only after nothing leads to it.
// What a stop may leave: a slot or a key block that nothing uses (the next
// append writes over a slot past the count), a loan without its key entry,
// header counts and values that lendo check notes and lendo rebuild puts
// right. None of these stops OPEN, reading in key order, or the next add.
//
// ADD (KeyedFile::write_add)
//   1. the slot, when appended (else the header taking it off the free
//      chain); with it each key's rising upper values and its fresh nodes.
//   2. the data header counting the slot (else the reused slot itself);
//      with it each key's header counting the fresh nodes. A reused slot
//      whose entries add no node goes out with the first step instead: an
//      entry on the disk before its slot names a slot still marked deleted
//      and off the free chain, which every reader passes over. Rising values
//      that only a second step needs go out with the first step.
//   3+ each key's steps: an insert into a leaf with room is one step (the
//      leaf and the header); one passed to the left neighbour is the leaf
//      giving up its first entry, then the neighbour taking it; a split is
//      the leaf giving up the entries the new node holds (for a moment they
//      are in no chain), then the parent learning of the new node, then the
//      chain links to it both ways. A parent that is full splits the same
//      way, from the top down: its parent learns of its new node first, then
//      the child moved there names it, then the node gives that child up,
//      then its left neighbour's link. A new root is named by the old root
//      as its parent, then by the header. A new last leaf (an entry past the
//      end of a full last leaf) comes into the tree through its parent, then
//      the chains reach it; the last leaf is found through the root's last
//      entries, so it is never one the header names too early.
// DELETE (KeyedFile::write_delete)
//   1. the slot header marked deleted (the slot is not yet on the free
//      chain, so it cannot be reused), with each key's first step.
//   2+ the rest of each key's steps: an entry out of a leaf is one step
//      (then, when it was the leaf's last, the values above fall); a leaf
//      emptied is taken out of its chain (with the header's new last leaf),
//      then out of its parent, then its block is zeroed; a root left with a
//      single child gives way to it through the header, then the child
//      drops its links, then the old root is zeroed.
//   last: the data header chaining the slot as the free chain's head, with
//      the first step after the one that takes every key's entry out of
//      reach (by the tree and by the chain), or in a round of its own.
// PUT (KeyedFile::write_change_removes, then write_change)
//   1+ when the borrower changed, each key's delete of the old entry, as in
//      DELETE: for a moment the loan has no entry, never a wrong one.
//   then the slot and the header, with each key's rising values and fresh
//      nodes for the new entry; then the header counting them; then the
//      insert's steps as in ADD.
//   A change of the tape or the comment alone is one round.
//
// Where the order leaves a choice, it takes the one with fewer rounds: each
// round is a wait for the disk.
#include "data/keyed_file.h"

namespace vm::data {

namespace {

constexpr size_t kNone = SIZE_MAX;

// Every key's steps, round by round, a commit after each. The data file's
// round `with_first` goes out with the first step, its round `later` with
// step `later_at` (or in a round of its own after the last step).
void write_key_steps(KeyedFile& f, size_t with_first, size_t later = kNone, size_t later_at = kNone) {
    size_t most = 0;
    for (size_t i = 0; i < f.key_count(); ++i) most = std::max(most, f.key(i).kf.planned_steps());
    for (size_t s = 0; s < most; ++s) {
        if (s == 0 && with_first != kNone) f.df.write_round(with_first);
        if (s == later_at && later != kNone) f.df.write_round(later);
        for (size_t i = 0; i < f.key_count(); ++i) {
            if (s == 0) f.key(i).kf.write_early();  // values left for the first step
            f.key(i).kf.write_step(s);
        }
        f.commit_all();
    }
    if (most == 0 && with_first != kNone) {
        f.df.write_round(with_first);
        f.commit_all();
    }
    if (later != kNone && (later_at == kNone || later_at >= most)) {
        f.df.write_round(later);
        f.commit_all();
    }
    for (size_t i = 0; i < f.key_count(); ++i) f.key(i).kf.end_writes();
}

// The data file's first round with each key's early and fresh writes (the
// early values only where the first step does not need them).
void write_first(KeyedFile& f) {
    f.df.write_round(0);
    for (size_t i = 0; i < f.key_count(); ++i) {
        KeyFile& kf = f.key(i).kf;
        if (!kf.early_with_first_step()) kf.write_early();
        kf.write_fresh();
    }
    f.commit_all();
}

// The two rounds that come before a key's insert touches the tree: the
// data file's first round with each key's early and fresh writes, then its
// second round (of an add; a rewrite has one) with each key's count.
void write_lead(KeyedFile& f, size_t data_rounds) {
    write_first(f);
    if (data_rounds > 1) f.df.write_round(1);
    for (size_t i = 0; i < f.key_count(); ++i) f.key(i).kf.write_count();
    f.commit_all();
}

bool any_fresh(KeyedFile& f) {
    for (size_t i = 0; i < f.key_count(); ++i)
        if (f.key(i).kf.planned_fresh()) return true;
    return false;
}

}  // namespace

void KeyedFile::write_add() {
    // A reused slot whose entry adds no node: its slot goes out with the
    // first step. An entry that reaches the disk before the slot names a
    // slot still marked deleted and off the free chain, which every reader
    // passes over.
    if (df.plan_reuses() && !any_fresh(*this)) {
        write_first(*this);
        write_key_steps(*this, 1);
        return;
    }
    write_lead(*this, df.planned_rounds());
    write_key_steps(*this, kNone);
}

void KeyedFile::write_delete() {
    // The header that chains the slot goes out with the first step after
    // the one that leaves every key's entry out of reach (the slot header
    // marked deleted went out with the first).
    size_t gone = 0;
    for (size_t i = 0; i < key_count(); ++i)
        if (key(i).kf.planned_steps() > 0) gone = std::max(gone, key(i).kf.entry_gone_step());
    write_key_steps(*this, 0, 1, gone + 1);
}

void KeyedFile::write_change_removes() { write_key_steps(*this, kNone); }

void KeyedFile::write_change() {
    write_lead(*this, df.planned_rounds());
    write_key_steps(*this, kNone);
}

}  // namespace vm::data
