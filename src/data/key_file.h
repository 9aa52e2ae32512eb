// One key file: a B+-tree of 512-byte blocks whose leaves list the entries
// (record number, key value) in key order, ordered by key value (bytes
// unsigned) and then by record number.
//
// An insert or a delete is planned first, in memory: every node image it
// will write, and the header. Any damage that stops the program is met
// while planning, before anything is written. The plan is then handed on
// (write_plan): staged in the keyed file's pending writes, which journal
// it and write it in place, or, for a key file that nobody uses yet (one
// being built whole), written at once. Every read goes through the pending
// writes when there are any.
//
// The plan keeps its images in parts, in the order they are handed on:
//   early  upper entries whose value only rises;
//   fresh  the nodes the change adds (beyond the header's node count), in
//          their final form;
//   count  the header counting the fresh nodes;
//   steps  the rest, in the order the change makes them.
// Where a block appears more than once the last image is the one that
// stands; the final bytes are those of every image written in that order.
//
// The root is held in memory while the file is open, and a write-through
// cache of 128 nodes keeps the upper levels and recently used leaves, so
// that a search does not go to the disk for every level and reading in key
// order not for every step; the file's bytes are the same as if every node
// were read from disk.
//
// Any damage met while walking (a node number out of range, a count above
// the capacity, a link of a node to itself or beyond the node count, an
// entry naming record or node 0, a broken chain or parent link, a walk
// longer than the file has nodes) stops the program with code 38 naming the
// key file. Every block is checked so as it is read, before anything uses
// it. Open also checks the header's depth against the tree's levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <cstring>

#include "data/declaration.h"
#include "data/key_format.h"
#include "data/key_node.h"
#include "data/key_position.h"
#include "data/pending_writes.h"
#include "platform/mapped_view.h"
#include "platform/check.h"
#include "platform/file_service.h"

namespace vm::data {

constexpr size_t kMaxKeyLength = 255;  // key value length kept in one byte
constexpr uint16_t kMaxDepth = 32;     // far beyond any file that fits a disk

class KeyFile {
public:
    KeyFile() = default;
    ~KeyFile() { close(); }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Creates an empty key file: the header and one empty root leaf. Returns
    // the DOS error (a short write gives the write-fault error).
    static uint16_t create(const std::string& path, const KeyDecl& decl);
    // The bytes of an empty key file for a key.
    static std::vector<uint8_t> new_image(const KeyDecl& decl);

    // Opens and checks the header. Returns 0, 46 when the file is missing,
    // 38 when the header is wrong, or the DOS error. Halts with 38 when the
    // root node cannot be read.
    uint16_t open(const std::string& path, const KeyDecl& decl, bool read_only = false);
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const KeyHeader& header() const { return hdr_; }

    // Places in the leaves.
    KeyPos first();
    KeyPos last();
    KeyPos after(const KeyPos& pos);
    KeyPos before(const KeyPos& pos);
    // The entry at pos, if there is one (index below the count): its place
    // with the record number, and its value when val is not null.
    KeyPos entry_at(const KeyPos& pos, uint8_t* val = nullptr);
    // The record numbers of up to n entries of pos's leaf from pos on, as
    // the leaf is in memory now (none when it is not): for reading ahead.
    size_t records_from(const KeyPos& pos, uint32_t* out, size_t n) const;

    // Whether a place agrees with its leaf as far as memory holds it: the
    // index at most the leaf's count, the record number the entry's there
    // (0 after the last entry). True when the leaf is not in memory; never
    // reads the disk.
    bool place_agrees(const KeyPos& pos) const;

    enum FindResult { kFoundEqual = 1, kFoundGreater = 2, kPastEnd = 4 };
    // The first entry whose value is at least val (values only).
    KeyPos find_value(const uint8_t* val, FindResult& result);
    // The first entry at or after (val, rec) in key order; exact tells whether
    // it is that entry. Past the end: the last leaf with index = its count.
    KeyPos find_entry(const uint8_t* val, uint32_t rec, bool& exact);
    bool exists(const uint8_t* val);

    // Plans inserting (rec, val); sets watch->reposition when a leaf holding
    // the watched position is rewritten. Nothing is written.
    void plan_insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch);
    // Plans deleting (rec, val); halts with 46 when there is no such entry. A
    // watched position in the changed leaf is moved as entries shift under
    // it. Nothing is written.
    void plan_remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch);
    // Hands the plan on, every part in order: staged in the pending writes,
    // or written now when there are none.
    void write_plan();

    // Where writes go and reads come through: the keyed file's pending
    // writes, or none (every write straight to the file).
    void set_pending(PendingWrites* p) { pending_ = p; }

    // Insert and delete planned and handed on at once: for a key file that
    // no one uses yet, built whole and committed at the end.
    void insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch);
    void remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch);

    // Commits what was written straight to the file (no pending writes):
    // the DOS error of a failed flush, which is never retried here.
    void start_commit();  // begins writing the changes out; commit waits for them
    uint16_t commit();

private:
    // The texts a failed key operation halts with.
    static constexpr const char* kUnableToDelete = "UNABLE TO DELETE KEY";
    static constexpr const char* kAddKeyFailed = "ERROR IN ADDKEY ";
    static constexpr const char* kGetNodeFailed = "ERROR IN GETNODE";
    static constexpr const char* kPutNodeFailed = "ERROR IN PUTNODE";

    struct Node {
        uint32_t n = 0;
        uint8_t b[kBlockSize];
    };
    // The node cache: 64 sets of two ways, by node number (64 KiB): all of
    // a file of a thousand loans, and of larger ones as much of the upper
    // levels as fits (a node of a higher level keeps its way against one
    // of a lower level; leaves are level 1).
    static constexpr int kCacheSets = 64;
    struct CacheSet {
        Node way[2];  // n == 0: empty
        uint8_t level[2] = {0, 0};
        int recent = 0;
    };

    // Node fields, through the one node codec (key_node.h).
    int count(const Node& node) const { return key_node::count(node.b); }
    uint32_t next(const Node& node) const { return key_node::next(node.b); }
    uint32_t prev(const Node& node) const { return key_node::prev(node.b); }
    uint32_t parent(const Node& node) const { return key_node::parent(node.b); }
    void set_count(Node& node, int entries) const { key_node::set_count(node.b, entries); }
    void set_next(Node& node, uint32_t next_no) const { key_node::set_next(node.b, next_no); }
    void set_prev(Node& node, uint32_t prev_no) const { key_node::set_prev(node.b, prev_no); }
    void set_parent(Node& node, uint32_t parent_no) const { key_node::set_parent(node.b, parent_no); }
    uint8_t* ent(Node& node, int i) const { return key_node::entry(node.b, esize_, i); }
    const uint8_t* ent(const Node& node, int i) const { return key_node::entry(node.b, esize_, i); }
    uint32_t link(const Node& node, int i) const { return key_node::link(node.b, esize_, i); }
    const uint8_t* value(const Node& node, int i) const { return key_node::value(node.b, esize_, i); }
    void set_entry(Node& node, int i, uint32_t lnk, const uint8_t* val) const {
        key_node::set_entry(node.b, esize_, i, lnk, val);
    }
    void insert_entry(Node& node, int i, uint32_t lnk, const uint8_t* val) const {
        VM_ASSERT(count(node) < cap_);
        key_node::insert_entry(node.b, esize_, i, lnk, val);
    }
    void remove_entry(Node& node, int i) const { key_node::remove_entry(node.b, esize_, i); }
    void append_entry(Node& node, uint32_t lnk, const uint8_t* val) const { insert_entry(node, count(node), lnk, val); }
    int child_index(const Node& node, uint32_t child) const { return key_node::child_index(node.b, esize_, child); }
    int cmp(const uint8_t* val1, const uint8_t* val2) const { return std::memcmp(val1, val2, k_); }
    bool ascends(const uint8_t* v1, uint32_t r1, const uint8_t* v2, uint32_t r2) const;

    // Block I/O. fetch gives the node in place (valid until the next fetch
    // or load), telling the cache the node's level when it is known; load
    // copies it for changing. store puts a node's image into the plan (and
    // the root copy, the cache and the plan's own view).
    const Node& fetch(uint32_t node_no, int level = 1);
    // Whether a block read from the disk can be a node of this file.
    bool sound_block(uint32_t node_no, const Node& node) const;
    // OPEN's check of the header's depth against the levels of the tree.
    void check_levels();
    struct ChildCount;
    // Probes at most `most` entries (and, until_named, none after one that
    // names the node).
    ChildCount count_children(uint32_t node_no, int hops, int most, bool until_named);
    bool readable_node(uint32_t node_no) const;
    int below_root(uint32_t node_no);  // parent links from the node to the root; -1 when they do not lead there
    // The node as memory holds it (the plan's view, the root, the cache), or
    // null; never reads the disk.
    const Node* in_memory(uint32_t node_no) const;
    void load(uint32_t node_no, Node& out) { out = fetch(node_no); }
    void store(const Node& node);
    // In the builds that check invariants: what every node image the plan
    // stores keeps, at any point of the write order (docs/storage.md, "What
    // every state keeps"), checked against the nodes memory holds.
    void verify(const Node& node) const;
    // The node as the disk holds it before the change being planned (a fresh
    // node: the one it was split from); false when there is none.
    bool before_change(const Node& node, Node& out) const;
    bool leaf_ascends(const Node& node, const Node*) const;
    bool links_in_range(const Node& node, const Node*) const;
    bool entry_covers(const Node& upper, const Node* child) const;
    bool holds_child(const Node& holder, const Node* child) const;
    bool chain_ascends(const Node& left, const Node* right) const;
    int level_of(const Node& node) const;  // 1 for a leaf; 0 when memory cannot tell
    void new_node(Node& out);
    [[noreturn]] void damaged(const char* what) const;
    void hop();

    // The step budget: each public operation that walks the tree opens a
    // StepBudget, and the outermost one sets it, so that the leaf and
    // level chains are followed at most as many steps as the file has nodes
    // in one operation, whatever it calls inside (hop() spends a step). A
    // chain that runs in a circle over several operations is caught by the
    // order check of after() and before() instead.
    class StepBudget {
    public:
        explicit StepBudget(KeyFile& kf);
        ~StepBudget() { --kf_.walk_depth_; }
        StepBudget(const StepBudget&) = delete;
        StepBudget& operator=(const StepBudget&) = delete;

    private:
        KeyFile& kf_;
    };

    // Planning.
    struct Block {
        uint32_t n;  // 0: the header
        uint8_t b[kBlockSize];
    };
    void begin_plan(KeyOrderState* watch);
    void end_plan();
    void next_step();                     // what is stored next waits for a commit after what was stored so far
    void emit_header();                   // the header as it is in memory now, into the current step
    void raise_upward(const Node& node);  // fix_upward, into the early part (the values only rise)
    void write_block(const Block& block);
    uint16_t read_block(uint64_t offset, uint8_t* buf, size_t& got);
    void end_writes();  // forgets the plan once it is handed on
    bool fresh(uint32_t node_no) const { return node_no > plan_base_.node_count; }

    KeyPos past_end();
    KeyPos locate(const uint8_t* val, uint32_t rec, bool use_rec, bool& past);
    KeyPos descend(const uint8_t* val, uint32_t rec, bool use_rec, bool bisect, bool& past, bool& sure);
    bool at_or_after(const uint8_t* v1, uint32_t r1, const uint8_t* val, uint32_t rec) const;
    bool last_under(uint32_t node_no, int levels, uint8_t* val, uint32_t& rec, uint32_t& leaf);
    bool chain_agrees(const KeyPos& pos, const uint8_t* val, uint32_t rec);

    // Insert paths; each returns where the new entry ended up.
    // The nodes from the root down its last entries to the last leaf, and
    // the raise of their last values to a new highest one.
    std::vector<uint32_t> last_path();
    void raise_last_values(const std::vector<uint32_t>& path, size_t from, const uint8_t* val);
    KeyPos insert_past_end(uint32_t rec, const uint8_t* val);
    KeyPos insert_in_leaf(const KeyPos& at, uint32_t rec, const uint8_t* val);
    KeyPos split_leaf(Node& leaf, int d, uint32_t rec, const uint8_t* val);
    void publish(uint32_t upper_no, uint32_t before, uint32_t child, const uint8_t* val, int guard);
    void split_upper(Node& upper, int i, uint32_t child, const uint8_t* val, int guard);
    void make_root(Node& left, Node& right);
    void name_new_root(const Node& old_root);
    void set_parent_of(uint32_t child, uint32_t parent_no);
    void fix_upward(const Node& node);

    // Delete paths.
    void remove_leaf(const Node& leaf);
    void unlink(uint32_t node_no);
    void collapse_root();

    platform::Handle handle_ = platform::kNoHandle;
    std::string path_;
    KeyHeader hdr_;
    size_t k_ = 0;         // key value length
    size_t esize_ = 0;     // entry size k + 4
    int cap_ = 0;          // entries per node
    uint64_t blocks_ = 0;  // blocks in the file, header included
    uint64_t hops_left_ = 0;
    int walk_depth_ = 0;  // Walks open
    bool read_only_ = false;
    KeyOrderState* watch_ = nullptr;  // set during an insert

    Node root_;
    CacheSet cache_[kCacheSets];
    // Nodes read that the cache does not keep, the latest few.
    static constexpr int kPassing = 8;
    Node passing_[kPassing];
    int next_passing_ = 0;
    void clear_cache();

    // The plan: the header as the disk has it when planning starts, the
    // plan's own view of every block it changed (read before the cache),
    // and its parts.
    KeyHeader plan_base_;
    uint64_t plan_end_ = 0;  // the block a new node may take at the most
    bool in_early_ = false;
    bool early_with_first_step_ = false;
    size_t entry_gone_step_ = 0;
    std::deque<Node> view_;  // the first view_used_ are the plan's
    size_t view_used_ = 0;
    std::vector<Block> early_, fresh_, count_;
    std::vector<std::vector<Block>> steps_;
    PendingWrites* pending_ = nullptr;
    platform::MappedView mapped_;  // the file's blocks, read without a system call each
};

}  // namespace vm::data
