// A reference model of the loan storage for the model test: the data file's
// slots and header, the key file's tree as plain vectors, and the key-order
// reading state, kept by the rules of the format and the record operations.
// It shares no code with src/data beyond the record layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm::test {

struct MEntry {
    std::string v;  // 30 bytes, folded
    uint32_t link;  // record number in a leaf, child node above
};

struct MNode {
    std::vector<MEntry> e;
    uint32_t next = 0, prev = 0, parent = 0;
    bool zeroed = false;
};

struct MPlace {
    uint32_t node = 0;
    int index = 0;
    uint32_t rec = 0;
    bool none() const { return node == 0; }
};

class MTree {
public:
    static constexpr int kCap = 14;
    MTree();
    std::vector<MNode> nodes;  // nodes[0] unused
    uint32_t root = 1, count = 0, last_leaf = 1, last_rec = 0, first_rec = 0;
    int depth = 1;

    MPlace first() const;
    MPlace last() const;
    MPlace after(MPlace p) const;
    MPlace before(MPlace p) const;
    MPlace at(MPlace p) const;  // the entry at p, or none
    // First entry >= v (value only): 1 equal, 2 greater, 4 past the end.
    MPlace find_value(const std::string& v, int& result) const;
    MPlace find_entry(const std::string& v, uint32_t r, bool& exact) const;

    // The position watched by an insert (reposition flag) or a delete (moves).
    struct Watch {
        MPlace* at;
        bool* reposition;
        bool* stay_forward;
        bool* stay_backward;
        bool* at_start;
        bool* at_end;
    };
    void insert(uint32_t r, const std::string& v, const Watch* w);
    // False when the entry is missing.
    bool remove(uint32_t r, const std::string& v, const Watch* w);

private:
    MPlace locate(const std::string& v, uint32_t r, bool use_rec, bool& past) const;
    uint32_t add_node();
    void touch(uint32_t n);  // a leaf was rewritten during an insert
    int child_index(uint32_t u, uint32_t child) const;
    void fix_up(uint32_t n);
    void set_last_up(uint32_t n, const std::string& v);
    void new_root(uint32_t left, uint32_t right);
    void put_upper(uint32_t u, uint32_t before, uint32_t child, const std::string& v);
    void append_upper(uint32_t u, uint32_t left, uint32_t added, const std::string& v);
    void unlink(uint32_t n);
    bool drop_from_parent(uint32_t u, uint32_t child);
    const Watch* w_ = nullptr;
};

// The whole storage as the record operations keep it.
class StorageModel {
public:
    struct Slot {
        uint8_t status = 0;
        uint32_t link = 0;
        std::string rec;  // 70 bytes
    };
    std::vector<Slot> slots = std::vector<Slot>(1);  // slots[0] unused
    uint32_t deleted = 0, first_live = 0, last_live = 0, free_head = 0;
    MTree tree;

    // File state.
    bool open = true;
    std::string area = std::string(70, ' ');
    bool valid = false;
    uint32_t current = 0;
    uint8_t cur_status = 0;
    uint32_t cur_link = 0;
    std::string saved = std::string(30, ' ');
    bool ordered = false;
    MPlace pos;
    std::string pe_value = std::string(30, ' ');
    uint32_t pe_rec = 0;
    bool at_start = true, at_end = true, restart = false, stay_f = false, stay_b = false, set_done = false,
         reposition = false;

    static std::string key_of(const std::string& rec);  // folded borrower
    static bool blank(const std::string& v);
    uint32_t live() const { return static_cast<uint32_t>(slots.size() - 1) - deleted; }

    // Each returns the error code.
    int add();
    int put();
    int del();
    int get(uint32_t n);
    int set();
    int set_key();
    int next();
    int previous();
    int skip(int32_t n);
    void reopen();
    bool eof() const { return !open || live() == 0 || at_end; }
    bool bof() const { return !open || live() == 0 || at_start; }

    // True when the operation would halt (a damaged state the model cannot
    // follow); never expected in the model test.
    bool halted = false;

private:
    MTree::Watch watch();
    void refind(int kind);
    void recompute_ends();
    bool read(uint32_t n);
};

}  // namespace vm::test
