// Writes LENDO.DAT and LENDO.K01 directly, for fixtures that would take far
// too long to build one ADD at a time (a long run of equal borrowers, a file
// of a million slots that are nearly all deleted).
//
// The data file is the empty file CREATE wrote (header and descriptor area)
// with the slots appended and the header's counts, live range and free chain
// head set. The key file is the empty file CREATE wrote with the entries
// given in key order appended one after the other as ADD appends an entry
// that sorts after every other: the last leaf takes it while it has room,
// then a new node to its right takes it and its parent takes an entry for
// the new node the same way, a full root getting a new root above it. So a
// file of loans added in key order comes out byte for byte as ADD leaves it
// (the benchmark checks this on a small file before it trusts the writer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "loans.h"

namespace bench {

// Places in the files.
constexpr size_t kDatHeaderBytes = 85;
constexpr size_t kDatSlotCount = 5;
constexpr size_t kDatDeletedCount = 9;
constexpr size_t kDatLastLive = 25;
constexpr size_t kDatFirstLive = 29;
constexpr size_t kDatFreeHead = 33;
constexpr uint8_t kStatusAdded = 0x01;
constexpr uint8_t kStatusDeleted = 0x10;

constexpr size_t kKeyBlock = 512;
constexpr size_t kKeyRoot = 0;
constexpr size_t kKeyEntryCount = 4;
constexpr size_t kKeyNodeCount = 8;
constexpr size_t kKeyLastLeaf = 12;
constexpr size_t kKeyLastRecord = 16;
constexpr size_t kKeyFirstRecord = 20;
constexpr size_t kKeyDepth = 33;
constexpr size_t kNodeCount = 0;
constexpr size_t kNodeNext = 1;
constexpr size_t kNodePrev = 5;
constexpr size_t kNodeParent = 9;
constexpr size_t kNodeEntries = 13;
constexpr size_t kEntryBytes = 4 + kBorrowWidth;                            // 34
constexpr size_t kNodeCapacity = (kKeyBlock - kNodeEntries) / kEntryBytes;  // 14

inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) die("cannot read %s", path.c_str());
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The B+-tree of the key built by appending entries in key order.
class AppendedTree {
public:
    AppendedTree() : nodes_(2), right_{1} {}

    void append(uint32_t rec, const std::string& value) {
        put(0, rec, value);
        if (count_ == 0) first_ = rec;
        last_ = rec;
        ++count_;
    }

    // Block 0 patched from the empty file's header, then every node.
    std::vector<uint8_t> image(const std::vector<uint8_t>& empty_file) const {
        if (empty_file.size() != 2 * kKeyBlock) die("the empty key file is %zu bytes, not 1024", empty_file.size());
        std::vector<uint8_t> out(nodes_.size() * kKeyBlock, 0);
        std::memcpy(out.data(), empty_file.data(), kKeyBlock);
        put_u32(&out[kKeyRoot], root_);
        put_u32(&out[kKeyEntryCount], count_);
        put_u32(&out[kKeyNodeCount], static_cast<uint32_t>(nodes_.size() - 1));
        put_u32(&out[kKeyLastLeaf], right_[0]);
        put_u32(&out[kKeyLastRecord], last_);
        put_u32(&out[kKeyFirstRecord], first_);
        put_u16(&out[kKeyDepth], static_cast<uint16_t>(right_.size()));
        for (size_t n = 1; n < nodes_.size(); ++n) {
            uint8_t* b = &out[n * kKeyBlock];
            const Node& x = nodes_[n];
            b[kNodeCount] = static_cast<uint8_t>(x.e.size());
            put_u32(b + kNodeNext, x.next);
            put_u32(b + kNodePrev, x.prev);
            put_u32(b + kNodeParent, x.parent);
            for (size_t i = 0; i < x.e.size(); ++i) {
                uint8_t* e = b + kNodeEntries + i * kEntryBytes;
                put_u32(e, x.e[i].first);
                std::memcpy(e + 4, x.e[i].second.data(), kBorrowWidth);
            }
        }
        return out;
    }

private:
    struct Node {
        std::vector<std::pair<uint32_t, std::string>> e;  // (link, key value)
        uint32_t next = 0, prev = 0, parent = 0;
    };

    // Appends (link, value) at the right end of a level.
    void put(size_t level, uint32_t link, const std::string& v) {
        const uint32_t n = right_[level];
        if (nodes_[n].e.size() < kNodeCapacity) {
            nodes_[n].e.emplace_back(link, v);
            // The entries on the way up name the highest value below them.
            for (uint32_t p = nodes_[n].parent; p != 0; p = nodes_[p].parent) nodes_[p].e.back().second = v;
            return;
        }
        const uint32_t m = add_node();
        nodes_[m].e.emplace_back(link, v);
        nodes_[m].prev = n;
        nodes_[n].next = m;
        nodes_[m].parent = nodes_[n].parent;
        right_[level] = m;
        if (n == root_) {
            const uint32_t r = add_node();
            nodes_[r].e = {{n, nodes_[n].e.back().second}, {m, v}};
            nodes_[n].parent = r;
            nodes_[m].parent = r;
            root_ = r;
            right_.push_back(r);
        } else {
            put(level + 1, m, v);
            nodes_[m].parent = right_[level + 1];
        }
    }
    uint32_t add_node() {
        nodes_.emplace_back();
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    std::vector<Node> nodes_;      // by node number; 0 unused
    std::vector<uint32_t> right_;  // the rightmost node of each level, leaves first
    uint32_t root_ = 1;
    uint32_t count_ = 0, first_ = 0, last_ = 0;
};

// One slot of a data file to write.
struct SlotImage {
    uint8_t status = kStatusAdded;
    uint32_t link = 0;
    std::string record;  // 70 bytes
};

// Writes the two files into dir from the empty files CREATE wrote (empty_dat,
// empty_k01): slots 1..slot_count from slot_of, the free chain starting at
// free_head, and a key entry for every record of key_order (record numbers
// in key order, with their key values from value_of).
inline void write_loan_files(const std::string& dir, const std::vector<uint8_t>& empty_dat,
                             const std::vector<uint8_t>& empty_k01, uint32_t slot_count,
                             const std::function<SlotImage(uint32_t)>& slot_of, uint32_t free_head,
                             const std::vector<uint32_t>& key_order,
                             const std::function<std::string(uint32_t)>& value_of) {
    std::vector<uint8_t> head = empty_dat;
    if (head.size() < kDatHeaderBytes) die("the empty data file is only %zu bytes", head.size());
    uint32_t deleted = 0, first_live = 0, last_live = 0;
    const std::string dat_path = dir + "/LENDO.DAT";
    std::FILE* f = std::fopen(dat_path.c_str(), "wb");
    if (f == nullptr) die("cannot write %s", dat_path.c_str());
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    std::fwrite(head.data(), 1, head.size(), f);  // the header again at the end
    for (uint32_t n = 1; n <= slot_count; ++n) {
        const SlotImage s = slot_of(n);
        if (s.record.size() != kRecordWidth) die("slot %u: a record of %zu bytes", n, s.record.size());
        uint8_t sh[kSlotHeaderWidth];
        sh[0] = s.status;
        put_u32(sh + 1, s.link);
        std::fwrite(sh, 1, sizeof sh, f);
        std::fwrite(s.record.data(), 1, s.record.size(), f);
        if (s.status & kStatusDeleted) {
            ++deleted;
        } else {
            if (first_live == 0) first_live = n;
            last_live = n;
        }
    }
    put_u32(&head[kDatSlotCount], slot_count);
    put_u32(&head[kDatDeletedCount], deleted);
    put_u32(&head[kDatLastLive], last_live);
    put_u32(&head[kDatFirstLive], first_live);
    put_u32(&head[kDatFreeHead], free_head);
    if (std::fseek(f, 0, SEEK_SET) != 0) die("cannot seek in %s", dat_path.c_str());
    std::fwrite(head.data(), 1, kDatHeaderBytes, f);
    if (std::ferror(f) != 0 || std::fclose(f) != 0) die("cannot write %s", dat_path.c_str());

    AppendedTree tree;
    for (uint32_t rec : key_order) tree.append(rec, value_of(rec));
    const std::vector<uint8_t> k01 = tree.image(empty_k01);
    const std::string key_path = dir + "/LENDO.K01";
    std::FILE* k = std::fopen(key_path.c_str(), "wb");
    if (k == nullptr) die("cannot write %s", key_path.c_str());
    std::fwrite(k01.data(), 1, k01.size(), k);
    if (std::ferror(k) != 0 || std::fclose(k) != 0) die("cannot write %s", key_path.c_str());
}

// A loan's 70 record bytes.
inline std::string record_bytes(const std::string& borrow, const std::string& tape, const std::string& comment) {
    return padded(borrow, kBorrowWidth) + padded(tape, kTapeWidth) + padded(comment, kCommentWidth);
}

}  // namespace bench
