// A place among the leaf entries of a key, and the sequential reading state
// of a keyed file (its position and flags), shared by the key file, which
// moves the position when a delete shifts entries under it and marks it for
// re-finding when an insert rewrites its leaf, and the key-order operations.
#pragma once

#include <cstdint>

namespace vm::data {

struct KeyPos {
    uint32_t node = 0;  // leaf node; 0: no place
    int index = 0;      // entry index in the leaf; the leaf's count means "after its last entry"
    uint32_t rec = 0;   // record number of the entry there; 0 when there is none
    bool none() const { return node == 0; }
};

struct KeyOrderState {
    KeyPos at;
    bool at_start = false;
    bool at_end = false;
    bool restart = false;        // next NEXT reads the first entry, PREVIOUS the last
    bool stay_forward = false;   // next NEXT reads the entry at the position
    bool stay_backward = false;  // next PREVIOUS reads the entry at the position
    bool set_done = false;       // SET placed the position, no NEXT or PREVIOUS since
    bool reposition = false;     // an insert rewrote the position's leaf: find it again
};

}  // namespace vm::data
