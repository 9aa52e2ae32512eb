// A key file built whole from its entries, bottom-up: the entries come in
// key order (ascending by key value, then by record number), the leaves are
// filled to the capacity one after another, and every level above them is
// filled the same way from the last entries of the level below, up to a lone
// root. The tree keeps every invariant of the key file format; its nodes are
// as full as the format allows, fuller than inserts leave them.
//
// The shape follows from the number of entries alone, so it is worked out
// before the first entry comes: the leaves are nodes 1 to L in key order,
// each level above them takes the numbers after the level below, and the
// root is the last node. Every node is written once, when it is full or at
// the end; the leaves go out in large sequential writes. Memory holds one
// node per level and a write buffer per level, whatever the entry count.
//
// No entry: the file is the empty key CREATE writes (the header and an empty
// root leaf, node 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/declaration.h"
#include "data/key_format.h"
#include "platform/file_service.h"

namespace vm::data {

class KeyBuilder {
public:
    // Builds into the open file h (written from offset 0; nothing beyond
    // what is built is cut away) the key of decl holding `entries` entries.
    KeyBuilder(platform::Handle h, const KeyDecl& decl, uint32_t entries);
    KeyBuilder(const KeyBuilder&) = delete;
    KeyBuilder& operator=(const KeyBuilder&) = delete;

    // The next entry. Entries out of key order, or more than were
    // announced, give kDosInvalidData and nothing more is written.
    uint16_t add(uint32_t rec, const uint8_t* value);
    // Writes the nodes not yet written and then the header. Fewer entries
    // than announced give kDosInvalidData. Committing the file is the
    // caller's.
    uint16_t finish();

    uint32_t node_count() const { return base_.back(); }
    uint16_t depth() const { return static_cast<uint16_t>(levels_.size()); }

private:
    struct Level {
        uint32_t nodes = 0;        // nodes of this level
        uint32_t written = 0;      // nodes of this level written so far
        uint8_t node[kBlockSize];  // the node being filled
        std::vector<uint8_t> out;  // nodes written, not yet handed to the file
        uint32_t out_first = 0;    // the index in the level of out's first node
    };
    uint32_t number(size_t level, uint32_t index) const { return base_[level] + index + 1; }
    uint16_t put(size_t level, uint32_t link, const uint8_t* value);
    uint16_t close_node(size_t level);
    uint16_t write_out(size_t level);
    uint16_t fail(uint16_t e);

    platform::Handle h_;
    size_t k_, esize_;
    int cap_;
    KeyHeader hdr_;
    uint32_t entries_, added_ = 0;
    std::vector<Level> levels_;
    std::vector<uint32_t> base_;  // node numbers before each level; the last: all nodes
    std::vector<uint8_t> last_;   // the last entry added: value then record
    uint16_t failed_ = platform::kDosOk;
};

}  // namespace vm::data
