// One key file: a B+-tree of 512-byte blocks whose leaves list the entries
// (record number, key value) in key order, ordered by key value (bytes
// unsigned) and then by record number.
//
// Every changed node is written at once; the header is written after every
// insert and delete and the file committed by the record operation before it
// returns. The root is held in memory while the file is open, and a small
// write-through cache keeps recently used nodes so that reading in key order
// does not go to the disk on every step; the file's bytes are the same as if
// every node were read from disk.
//
// Any damage met while walking (a node number out of range, a count above
// the capacity, a broken chain or parent link, a walk longer than the file
// has nodes) stops the program with code 38 naming the key file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/declaration.h"
#include "data/key_format.h"
#include "data/key_position.h"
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

    // Opens and checks the header. Returns 0, 46 when the file is missing,
    // 38 when the header is wrong, or the DOS error. Halts with 38 when the
    // root node cannot be read.
    uint16_t open(const std::string& path, const KeyDecl& decl, bool read_only = false);
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const KeyHeader& header() const { return hdr_; }
    size_t key_length() const { return k_; }

    // Starts the walk budget of one record operation: the leaf and level
    // chains may be followed at most as many steps as the file has nodes.
    void begin_walk();

    // Places in the leaves.
    KeyPos first();
    KeyPos last();
    KeyPos after(const KeyPos& p);
    KeyPos before(const KeyPos& p);
    // The entry at p, if there is one (index below the count): its place
    // with the record number, and its value when value is not null.
    KeyPos entry_at(const KeyPos& p, uint8_t* value = nullptr);

    enum FindResult { kFoundEqual = 1, kFoundGreater = 2, kPastEnd = 4 };
    // The first entry whose value is at least v (values only).
    KeyPos find_value(const uint8_t* v, FindResult& result);
    // The first entry at or after (v, rec) in key order; exact tells whether
    // it is that entry. Past the end: the last leaf with index = its count.
    KeyPos find_entry(const uint8_t* v, uint32_t rec, bool& exact);
    bool exists(const uint8_t* v);

    // Inserts (rec, v); sets watch->reposition when a leaf holding the
    // watched position is rewritten.
    void insert(uint32_t rec, const uint8_t* v, Position* watch);
    // Deletes (rec, v); halts with 46 when there is no such entry. A watched
    // position in the changed leaf is moved as entries shift under it.
    void remove(uint32_t rec, const uint8_t* v, Position* watch);

    // Commits the file when it changed since the last commit.
    bool needs_commit() const { return changed_; }
    void start_commit();  // begins writing the changes out; commit waits for them
    uint16_t commit();
    void mark_committed() { changed_ = false; }

private:
    struct Node {
        uint32_t n = 0;
        uint8_t b[kBlockSize];
    };
    // The node cache: 32 sets of two ways, by node number.
    static constexpr int kCacheSets = 32;
    struct CacheSet {
        Node way[2];  // n == 0: empty
        int recent = 0;
    };

    // Node fields.
    int count(const Node& x) const { return x.b[kn::kCount]; }
    uint32_t next(const Node& x) const;
    uint32_t prev(const Node& x) const;
    uint32_t parent(const Node& x) const;
    void set_count(Node& x, int c) const { x.b[kn::kCount] = static_cast<uint8_t>(c); }
    void set_next(Node& x, uint32_t v) const;
    void set_prev(Node& x, uint32_t v) const;
    void set_parent(Node& x, uint32_t v) const;
    uint8_t* ent(Node& x, int i) const { return x.b + kn::kEntries + static_cast<size_t>(i) * esize_; }
    const uint8_t* ent(const Node& x, int i) const { return x.b + kn::kEntries + static_cast<size_t>(i) * esize_; }
    uint32_t link(const Node& x, int i) const;
    const uint8_t* value(const Node& x, int i) const { return ent(x, i) + kEntryLinkSize; }
    void set_entry(Node& x, int i, uint32_t lnk, const uint8_t* v) const;
    void insert_entry(Node& x, int i, uint32_t lnk, const uint8_t* v) const;
    void remove_entry(Node& x, int i) const;
    void append_entry(Node& x, uint32_t lnk, const uint8_t* v) const { insert_entry(x, count(x), lnk, v); }
    int child_index(const Node& x, uint32_t child) const;
    int cmp(const uint8_t* a, const uint8_t* b) const;
    bool ascends(const uint8_t* v1, uint32_t r1, const uint8_t* v2, uint32_t r2) const;

    // Block I/O. fetch gives the node in place (valid until the next fetch
    // or load); load copies it for changing.
    const Node& fetch(uint32_t n);
    void load(uint32_t n, Node& out) { out = fetch(n); }
    void store(const Node& x);
    void new_node(Node& out);
    void new_node_left_of(Node& x, Node& out);
    void write_header();
    [[noreturn]] void damaged(const char* what) const;
    void hop();

    KeyPos past_end();
    KeyPos locate(const uint8_t* v, uint32_t rec, bool use_rec, bool& past);

    // Insert paths; each returns where the new entry ended up.
    KeyPos insert_past_end(uint32_t rec, const uint8_t* v);
    KeyPos insert_in_leaf(const KeyPos& at, uint32_t rec, const uint8_t* v);
    KeyPos split_leaf(Node& leaf, int d, uint32_t rec, const uint8_t* v);
    void insert_upper(uint32_t un, uint32_t before, uint32_t child, const uint8_t* v, int guard);
    void split_upper(Node& u, int i, uint32_t child, const uint8_t* v, int guard);
    void append_upper(uint32_t un, Node& left, Node& added, const uint8_t* v, int guard);
    void new_root(Node& left, Node& right);
    void set_parent_of(uint32_t child, uint32_t p);
    void fix_upward(const Node& x);
    void set_ancestors_last(const Node& x, const uint8_t* v);

    // Delete paths.
    void unlink_and_zero(Node& x);
    void remove_from_parent(uint32_t un, uint32_t child);
    void collapse_root();

    platform::Handle handle_ = platform::kNoHandle;
    std::string path_;
    KeyHeader hdr_;
    size_t k_ = 0;       // key value length
    size_t esize_ = 0;   // entry size k + 4
    int cap_ = 0;        // entries per node
    uint64_t blocks_ = 0;    // blocks in the file, header included
    uint64_t hops_left_ = 0;
    bool changed_ = false;
    bool read_only_ = false;
    Position* watch_ = nullptr;  // set during an insert

    Node root_;
    CacheSet cache_[kCacheSets];
    void clear_cache();
};

}  // namespace vm::data
