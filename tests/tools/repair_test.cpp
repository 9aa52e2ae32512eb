// lendo check and lendo rebuild on damaged loan files: each kind of damage
// is named by check, rebuild repairs it keeping copies of what it changes
// and listing the key entries whose records are gone, and check then finds
// the files sound. No loan that either file still held is lost.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <random>

#include "csv.h"
#include "data/declaration.h"
#include "data/key_file.h"
#include "platform/le.h"
#include "repair.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using Bytes = std::vector<unsigned char>;

// Layout shared by every offset below. The data file starts with an 85-byte header and a 106-byte
// descriptor area, so slot 1 begins at 85 + 106 = 191. A slot of 75 bytes is a status byte, a
// four-byte link and 70 bytes of record. The key file is made of 512-byte blocks, with its header
// in block 0.
constexpr size_t kSlot = 75;
constexpr size_t kFirstSlot = 191;
constexpr size_t kBlock = 512;

// Slots are numbered from 1, so n must not be 0. Slot 1 is at 191, slot 2 at 266 and slot 21 at
// 191 + 20 * 75 = 1691. The offset of slot n + 1 is also the length of a file that holds exactly n
// slots, which the cases that cut or extend a file rely on.
size_t slot_at(uint32_t n) { return kFirstSlot + (n - 1) * kSlot; }

// Overwrites bytes in place and never changes the file's length. The assertion comes before the
// copy because a patch that reaches past the end would write outside the buffer. A failing
// assertion returns from patch alone; the calling test runs on, with the failure recorded and the
// file untouched.
void patch(const std::string& path, size_t at, const Bytes& bytes) {
    Bytes b = read_file(path);
    ASSERT_LE(at + bytes.size(), b.size()) << path;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    write_file(path, b);
}
// Replaces one four-byte number, such as a count, a slot link or a node number, in the byte order
// the file format uses. One-byte and two-byte fields must go through patch with their bytes
// spelled out, since four bytes here would run into the neighbouring field.
void patch32(const std::string& path, size_t at, uint32_t v) {
    Bytes b(4);
    platform::put32(b.data(), v);
    patch(path, at, b);
}
// Cuts the file or extends it, depending on the size. Bytes added by extending read as zeros and
// need no disk blocks on a file system with sparse files, which the test of twenty million slots
// depends on. A failure throws and so ends the test.
void resize(const std::string& path, size_t size) { std::filesystem::resize_file(path, size); }
void grow(const std::string& path, const Bytes& tail) {
    Bytes b = read_file(path);
    b.insert(b.end(), tail.begin(), tail.end());
    write_file(path, b);
}

// A key's entries (record number, key value) in the order of its leaf chain,
// read through the key file's own walk.
using KeyEntries = std::vector<std::pair<uint32_t, std::string>>;
// A key file that cannot be opened gives an empty list, so a comparison with the entries of a
// non-empty key fails instead of stopping the test. Equality of two lists covers the order as well
// as the contents, so entries of equal value must also stand in the same order.
KeyEntries key_entries(const std::string& path) {
    KeyEntries out;
    data::KeyFile kf;
    if (kf.open(path, data::loan_declaration().keys.at(0), true) != 0) return out;
    // The key value is 30 bytes, the same length as in a leaf entry, where it follows the
    // four-byte record number. The whole buffer goes into the string, trailing blanks included.
    uint8_t v[30];
    for (data::KeyPos p = kf.first(); !p.none(); p = kf.after(p)) {
        const data::KeyPos at = kf.entry_at(p, v);
        out.emplace_back(at.rec, std::string(reinterpret_cast<const char*>(v), sizeof v));
    }
    return out;
}

// The key a rebuild made before it built keys whole: an empty key file and
// the key insert of the record operations, in record order, of every live
// record of the data file with a non-blank borrower. Its entries.
KeyEntries inserted_key_entries(const std::string& dir) {
    // Builds a second key beside the real one as the yardstick for a rebuilt key: each record goes
    // through the ordinary insert. The nodes may be filled differently from the rebuilt key's, so
    // only the entries in leaf order are returned and the file itself is removed again.
    const data::KeyDecl& decl = data::loan_declaration().keys.at(0);
    const std::string path = dir + "/INSERTED.K01";
    EXPECT_EQ(data::KeyFile::create(path, decl), 0);
    {
        // The block ends the life of this KeyFile before key_entries opens the same path for
        // reading and before the file is removed.
        data::KeyFile kf;
        EXPECT_EQ(kf.open(path, decl), 0);
        const Bytes b = read_file(dir + "/LENDO.DAT");
        // The slot count is the four-byte number at offset 5, so at least nine bytes must be there
        // to read it. A shorter file counts as having no slots, which makes the loop below do
        // nothing.
        const uint32_t slots = b.size() >= 9 ? platform::get32(b.data() + 5) : 0;
        uint8_t value[30];
        // Both limits are needed: the header's count says how many slots belong to the file, and
        // the length test keeps a count that is too high, or a last slot cut short, from being
        // read past the end of the buffer.
        for (uint32_t n = 1; n <= slots && slot_at(n) + kSlot <= b.size(); ++n) {
            const uint8_t* slot = b.data() + slot_at(n);
            // Bit 0x10 of the status byte marks a deleted slot. It is tested alone, so a status
            // byte with further bits set, such as 0x11 or 0x19, also counts as deleted and gets no
            // entry.
            if (slot[0] & 0x10) continue;
            // The record starts after the status byte and the four-byte link, hence the 5.
            // Building the value from the record, not copying it from the existing key, is what
            // makes this list independent of the key under test.
            data::build_key_value(decl, slot + 5, value);
            // A blank borrower has no entry in the key. Inserting one here would make the
            // comparison fail for every file that has a loan without a borrower.
            if (data::key_value_blank(value, sizeof value)) continue;
            kf.insert(n, value, nullptr);
        }
        EXPECT_EQ(kf.commit(), 0);
    }
    KeyEntries out = key_entries(path);
    std::remove(path.c_str());
    return out;
}

// Twenty loans F01 ... F20; 3, 11 and 7 deleted in that order (the free
// chain is 7, 11, 3). The live records:
const std::vector<uint32_t> kLive = {1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// One row of the damage table. build makes sound files, damage alters them in the folder it is
// given, and the remaining members say what check and rebuild must report and which loans may
// differ afterwards. The functions are plain pointers, so the lambdas in the table cannot capture
// anything.
struct DamageCase {
    const char* name;
    void (*build)(Builder&);
    void (*damage)(const std::string& dir);
    // Looked for as a part of check's output, so a row may give just the beginning of a message.
    // Other findings may stand beside it: one damaged number often upsets several rules at once.
    const char* finding;         // what check says of it
    const char* repair;          // what rebuild says it did
    // Record numbers, not necessarily of loans that existed. An entry altered to name record 500
    // is listed as 500, while the loan it used to name is still in the data file and must survive.
    // An empty list also means that no LENDO.LOST.csv may be written.
    std::vector<uint32_t> lost;  // the key entries listed in LENDO.LOST.csv
    // This loan must still be in its slot, but its contents are not compared with those before the
    // damage. 0 stands for none, which works because slots are numbered from 1.
    uint32_t changed = 0;        // a loan the damage changed in the data file
};

std::string dat(const std::string& d) { return d + "/LENDO.DAT"; }
std::string k01(const std::string& d) { return d + "/LENDO.K01"; }

// In the key file of lone_last_entry (fifteen loans L01 ... L15): leaf 1
// holds L01 ... L14, leaf 2 holds L15, and root 3 their two entries.
size_t node_at(uint32_t n) { return n * kBlock; }
// A node starts with 13 bytes: its entry count at 0, then next at 1, previous at 5 and parent at
// 9, four bytes each. Entries of 34 bytes follow, counted from 0. Fourteen of them end at 13 + 14
// * 34 = 489, inside the 512-byte block. Entry 1 of node 3 is at 1536 + 13 + 34 = 1583.
size_t entry_at(uint32_t n, int i) { return node_at(n) + 13 + static_cast<size_t>(i) * 34; }
// Skips the entry's four-byte number, which names a record in a leaf and a child node in an upper
// node. Adding 2 to the result reaches the third character, so a patch there turns L14 into L13.
size_t value_at(uint32_t n, int i) { return entry_at(n, i) + 4; }

// Three thousand ascending loans A0001 ... A3000: a key of 3,000 entries.
void asc3000(Builder& b) { ascending(b, 3000); }

// Lists first to last inclusive, leaving out skip_from and every skip_step-th number after it.
// numbers(1, 52, 3, 6) leaves out 3, 9, 15 and so on up to 51, nine in all, and returns 43
// numbers. With a skip_step of 0 nothing is left out.
std::vector<uint32_t> numbers(uint32_t first, uint32_t last, uint32_t skip_from = 0, uint32_t skip_step = 0) {
    std::vector<uint32_t> v;
    // In the condition below, the test for a step of 0 must come first because it keeps the
    // remainder from dividing by zero. The test against skip_from must come before the
    // subtraction, which is unsigned and would wrap round for smaller numbers.
    for (uint32_t n = first; n <= last; ++n)
        if (skip_step == 0 || n < skip_from || (n - skip_from) % skip_step != 0) v.push_back(n);
    return v;
}

// clang-format off
const DamageCase kDamages[] = {
    // The header and the first slots gone, the rest as it was: the slots are
    // found where the declaration lays them out. depth_three deleted 3, 9,
    // 15, ... so the zeroed loans are the others; slot 5 lost its status
    // byte, its link and the first 16 bytes of its borrower; slot 53 only
    // its status byte and link.
    {"first block of the data file zeroed", depth_three, [](const std::string& d) { patch(dat(d), 0, Bytes(512, 0)); },
     "data file, header: unreadable; 315 of 316 slots with data read as the declaration lays them out",
     "the header was unreadable; the slots read as the declaration lays them out", {1, 2, 4}, 5},
    {"first 4 KiB of the data file zeroed", depth_three, [](const std::string& d) { patch(dat(d), 0, Bytes(4096, 0)); },
     "data file, slots 1 to 52: all zero", "52 slots of zeros (1 to 52) put on the free chain",
     numbers(1, 52, 3, 6)},
    // A key that lists 2,700 loans more than the data file holds: each goes
    // to the list of lost entries, once.
    {"a key of 3,000 loans beside a data file of 300", asc3000,
     [](const std::string& d) { resize(dat(d), slot_at(301)); },
     "data file, file: ends before slot 301 of 3000", "slot count 3000 changed to 300", numbers(301, 3000)},
    {"key depth one less than the tree's", depth_three, [](const std::string& d) { patch(k01(d), 33, {2, 0}); },
     "key file, header: depth 2, levels found 3", "key file rebuilt: 270 entries", {}},
    {"a loan's status byte 0xFF", free_chain, [](const std::string& d) { patch(dat(d), slot_at(2), {0xFF}); },
     "key file, node 1 entry 1: names record 2, whose status byte 255 marks it deleted with bits the format does "
     "not define: a loan, kept",
     "slot 2, marked deleted with bits the format does not define, named by the key: kept as loans", {}},
    {"key file deleted", free_chain, [](const std::string& d) { std::remove(k01(d).c_str()); },
     "key file, file: cannot be opened", "key file rebuilt: 17 entries", {}},
    {"key file cut short", free_chain, [](const std::string& d) { resize(k01(d), 700); },
     "key file, file: length is not a whole number of blocks", "key file rebuilt: 17 entries", {}},
    {"key file of garbage", free_chain,
     [](const std::string& d) { write_file(k01(d), Bytes(2 * kBlock, 0xAB)); },
     "key file, header: entry size", "key file rebuilt: 17 entries", {}},
    {"key entry count more than the nodes hold", free_chain, [](const std::string& d) { patch32(k01(d), 4, 0xFFFFFFFFu); },
     "key file, header: entry count 4294967295 is more than its 3 nodes can hold", "key file rebuilt: 17 entries",
     {}},
    {"broken leaf chain", depth_three, [](const std::string& d) { patch32(k01(d), kBlock + 1, 0x7F); },
     "key file, node 1: next 127, expected", "key file rebuilt", {}},
    {"key entry names a record never added", free_chain, [](const std::string& d) { patch32(k01(d), kBlock + 13, 500); },
     "names record 500 beyond the data file", "key file rebuilt", {500}},
    {"record changed behind the key", free_chain, [](const std::string& d) { patch(dat(d), slot_at(1) + 5, {'Z', 'Z'}); },
     "key file, node 1 entry 0: value differs from record 1", "key file rebuilt: 17 entries", {}, 1},
    {"key flags", lone_last_entry, [](const std::string& d) { patch(k01(d), 28, {0x70}); },
     "key file, header: key flags 112 are not 48", "key file rebuilt: 15 entries", {}},
    {"key component count", lone_last_entry, [](const std::string& d) { patch(k01(d), 30, {2}); },
     "key file, header: component count 2", "key file rebuilt", {}},
    {"key header reserved bytes", lone_last_entry, [](const std::string& d) { patch(k01(d), 40, {1}); },
     "key file, header: reserved bytes are not zero", "key file rebuilt", {}},
    {"key capacity", lone_last_entry, [](const std::string& d) { patch(k01(d), 29, {13}); },
     "key file, header: capacity 13 is not 14", "key file rebuilt", {}},
    {"key file shorter than one block", lone_last_entry, [](const std::string& d) { resize(k01(d), 300); },
     "key file, header: shorter than one block", "key file rebuilt", {}},
    {"key node count beyond the file", lone_last_entry, [](const std::string& d) { patch32(k01(d), 8, 9); },
     "key file, header: node count 9 beyond the file's 3", "key file rebuilt", {}},
    {"key root out of range", lone_last_entry, [](const std::string& d) { patch32(k01(d), 0, 7); },
     "key file, header: root 7 out of range", "key file rebuilt", {}},
    {"key depth out of range", lone_last_entry, [](const std::string& d) { patch(k01(d), 33, {40, 0}); },
     "key file, header: depth 40 out of range", "key file rebuilt", {}},
    {"key depth 1 on two levels", lone_last_entry, [](const std::string& d) { patch(k01(d), 33, {1, 0}); },
     "key file, header: depth 1, levels found 2", "key file rebuilt", {}},
    {"key first record", lone_last_entry, [](const std::string& d) { patch32(k01(d), 20, 5); },
     "key file, header: first record 5, found 1", "key file rebuilt", {}},
    {"key last record", lone_last_entry, [](const std::string& d) { patch32(k01(d), 16, 5); },
     "key file, header: last record 5, found 15", "key file rebuilt", {}},
    {"key last leaf", lone_last_entry, [](const std::string& d) { patch32(k01(d), 12, 1); },
     "key file, header: last leaf 1, found 2", "key file rebuilt", {}},
    {"upper entry names a node out of range", lone_last_entry,
     [](const std::string& d) { patch32(k01(d), entry_at(3, 1), 99); },
     "key file, level 2: entry names node 99 out of range", "key file rebuilt: 15 entries", {}},
    {"a node reached twice", lone_last_entry, [](const std::string& d) { patch32(k01(d), entry_at(3, 1), 1); },
     "key file, node 1: reached twice", "key file rebuilt: 15 entries", {}},
    {"node count above the capacity", lone_last_entry, [](const std::string& d) { patch(k01(d), node_at(2), {200}); },
     "key file, node 2: count 200 above the capacity", "key file rebuilt", {}},
    {"an empty node still referenced", lone_last_entry,
     [](const std::string& d) { patch(k01(d), node_at(2), Bytes(kBlock, 0)); },
     "key file, node 2: is empty (a removed block still referenced)", "key file rebuilt", {}},
    {"wrong parent", lone_last_entry, [](const std::string& d) { patch32(k01(d), node_at(2) + 9, 1); },
     "key file, node 2: parent 1, held by 3", "key file rebuilt", {}},
    {"wrong previous", lone_last_entry, [](const std::string& d) { patch32(k01(d), node_at(2) + 5, 0); },
     "key file, node 2: previous 0, expected 1", "key file rebuilt", {}},
    {"bytes after the last entry", lone_last_entry, [](const std::string& d) { patch(k01(d), entry_at(2, 1) + 5, {'x'}); },
     "key file, node 2: bytes after the last entry are not zero", "key file rebuilt", {}},
    {"the first byte after the last entry", lone_last_entry,
     [](const std::string& d) { patch(k01(d), entry_at(2, 1), {'x'}); },
     "key file, node 2: bytes after the last entry are not zero", "key file rebuilt", {}},
    {"the last byte of a node's block", lone_last_entry,
     [](const std::string& d) { patch(k01(d), node_at(2) + kBlock - 1, {'x'}); },
     "key file, node 2: bytes after the last entry are not zero", "key file rebuilt", {}},
    {"upper entry's value not its child's highest", lone_last_entry,
     [](const std::string& d) { patch(k01(d), value_at(3, 0) + 2, {'3'}); },
     "key file, node 1: highest value differs from its parent's entry", "key file rebuilt", {}},
    {"upper entries out of order", lone_last_entry, [](const std::string& d) { patch(k01(d), value_at(3, 1), {'A'}); },
     "key file, node 3 entry 1: value below the entry before it", "key file rebuilt", {}},
    {"leaf entries out of order", lone_last_entry, [](const std::string& d) { patch(k01(d), value_at(1, 5), {'Z'}); },
     "key file, node 1 entry 6: out of key order", "key file rebuilt", {}},
    {"blank value in the key", lone_last_entry, [](const std::string& d) { patch(k01(d), value_at(1, 0), {' ', ' ', ' '}); },
     "key file, node 1 entry 0: blank value in the key", "key file rebuilt", {}},
    {"value not case-folded", lone_last_entry, [](const std::string& d) { patch(k01(d), value_at(1, 0), {'l'}); },
     "key file, node 1 entry 0: value not case-folded", "key file rebuilt", {}},
    {"two entries for one record", lone_last_entry, [](const std::string& d) { patch32(k01(d), entry_at(1, 1), 1); },
     "key file, record 1: has 2 key entries", "key file rebuilt: 15 entries", {}},
    {"a key entry for a record whose borrower is blank", lone_last_entry,
     [](const std::string& d) { patch(dat(d), slot_at(1) + 5, {' ', ' ', ' '}); },
     "key file, node 1 entry 0: names record 1 whose key value is blank", "key file rebuilt: 14 entries", {}, 1},
    {"broken free chain", free_chain, [](const std::string& d) { patch32(dat(d), 33, 0x7FFF); },
     "data file, free chain: names slot 32767 beyond the file", "the free chain was broken; rebuilt over the 3", {}},
    // A chain through a live slot: an add would take the loan's slot.
    {"free chain through a live slot", free_chain, [](const std::string& d) { patch32(dat(d), slot_at(11) + 1, 8); },
     "data file, free chain: holds live slot 8", "the free chain was broken; rebuilt over the 3 deleted slots", {}},
    {"free chain's head a live slot", free_chain, [](const std::string& d) { patch32(dat(d), 33, 5); },
     "data file, free chain: holds live slot 5", "the free chain was broken; rebuilt over the 3 deleted slots", {}},
    {"free chain ends in a live slot", free_chain, [](const std::string& d) { patch32(dat(d), slot_at(3) + 1, 20); },
     "data file, free chain: holds live slot 20", "the free chain was broken; rebuilt over the 3 deleted slots", {}},
    {"free chain in a circle", free_chain, [](const std::string& d) { patch32(dat(d), slot_at(3) + 1, 7); },
     "data file, free chain: runs in a circle at slot 7", "the free chain was broken", {}},
    {"deleted slots off the free chain", free_chain, [](const std::string& d) { patch32(dat(d), 33, 0); },
     "data file, free chain: length 0, slots deleted 3", "3 deleted slots (3, 7, 11) put on the free chain", {}},
    {"wrong deleted count", free_chain, [](const std::string& d) { patch32(dat(d), 9, 9); },
     "data file, header: deleted count 9, slots deleted 3", "deleted count 9 changed to 3", {}},
    {"wrong live range", free_chain, [](const std::string& d) { patch32(dat(d), 25, 12); },
     "data file, header: last live record 12, found 20", "live range 1-12 changed to 1-20", {}},
    {"slot count beyond the file", free_chain, [](const std::string& d) { patch32(dat(d), 5, 511); },
     "data file, file: ends before slot 21 of 511", "slot count 511 changed to 20", {}},
    {"slot count needing more bytes than the file has", free_chain,
     [](const std::string& d) { patch32(dat(d), 5, 0xFFFFFFF0u); },
     "data file, file: ends before slot 21 of 4294967280", "slot count 4294967280 changed to 20", {}},
    {"file cut inside the last slot", free_chain, [](const std::string& d) { resize(dat(d), slot_at(20) + 35); },
     "data file, file: last slot cut short: 35 of 75 bytes", "the last slot was cut short (35 bytes", {20}},
    {"file cut through two slots", free_chain, [](const std::string& d) { resize(dat(d), slot_at(19) + 50); },
     "data file, file: ends before slot 19 of 20", "slot count 20 changed to 18", {19, 20}},
    {"partial slot after the last", free_chain, [](const std::string& d) { grow(dat(d), Bytes(30, 'x')); },
     "data file, file: last slot cut short: 30 of 75 bytes", "the last slot was cut short (30 bytes", {}},
    {"slots of zeros appended", free_chain, [](const std::string& d) { grow(dat(d), Bytes(10 * kSlot, 0)); },
     "data file, slots 21 to 30: all zero: free space, not a loan",
     "10 slots of zeros after the last slot in use (21 to 30) cut away",
     {}},
    {"a loan's slot zeroed", free_chain, [](const std::string& d) { patch(dat(d), slot_at(5), Bytes(kSlot, 0)); },
     "key file, node 1 entry 3: names record 5, a slot of zeros", "1 slot of zeros (5) put on the free chain", {5}},
    {"a loan marked deleted behind the key", free_chain, [](const std::string& d) { patch(dat(d), slot_at(9), {0x11}); },
     "names deleted record 9", "1 deleted slot (9) put on the free chain", {9}},
    {"file cut inside its header", free_chain, [](const std::string& d) { resize(dat(d), 60); },
     "data file, header: cut short: 60 of 85 bytes", "the header was created anew from the declaration", kLive},
    {"file cut inside the descriptor area", free_chain, [](const std::string& d) { resize(dat(d), 150); },
     "data file, descriptor area: cut short: 65 of 106 bytes", "the descriptor area was cut short", kLive},
    {"record length 0", free_chain, [](const std::string& d) { patch(dat(d), 19, {0, 0}); },
     "data file, header: record length 0 is not 75", "restored from the declaration: record length", {}},
    {"record length 76", free_chain, [](const std::string& d) { patch(dat(d), 19, {76, 0}); },
     "data file, header: record length 76 is not 75", "restored from the declaration: record length", {}},
    {"first slot offset", free_chain, [](const std::string& d) { patch32(dat(d), 21, 200); },
     "data file, header: first slot offset 200 is not 191", "restored from the declaration: first slot offset", {}},
    {"attribute bit 0x0010", free_chain, [](const std::string& d) { patch(dat(d), 2, {0xB0, 0}); },
     "data file, header: attribute bit 0x0010 set", "restored from the declaration: attribute word", {}},
    {"attribute word without the reuse bit", free_chain, [](const std::string& d) { patch(dat(d), 2, {0x80, 0}); },
     "data file, header: attribute word 0x0080, declared 0x00A0", "restored from the declaration: attribute word", {}},
    {"key and field counts", free_chain, [](const std::string& d) {
         // The key count is one byte at offset 4 and the field count two bytes at offset 13. The
         // finding names just the first of the two, while the repair text must list both, in
         // header order, so a rebuild that restored one and left the other would fail the row.
         patch(dat(d), 4, {2});
         patch(dat(d), 13, {4, 0});
     },
     "data file, header: key count 2, declared 1", "restored from the declaration: key count, field count", {}},
    {"record label", free_chain, [](const std::string& d) { patch(dat(d), 37, {'X'}); },
     "data file, header: record label is not RECORD", "restored from the declaration: record label", {}},
    {"picture and array counts", free_chain,
     [](const std::string& d) {
         // Picture count at offset 15 and array count at 17, two bytes each, low byte first. Here
         // the finding is about the second field and the repair text covers both.
         patch(dat(d), 15, {1, 0});
         patch(dat(d), 17, {2, 0});
     },
     "data file, header: array count 2, declared 0", "restored from the declaration: picture count, array count", {}},
    {"memo label, prefixes, memo fields", free_chain,
     [](const std::string& d) {
         // Four fields in header order: memo label at 49, prefix at 61, second prefix at 64 and
         // memo size at 67. The repair text lists them in this same order, so moving a patch to
         // another offset means changing that text too.
         patch(dat(d), 49, {'M'});
         patch(dat(d), 61, {'X'});
         patch(dat(d), 64, {'Y'});
         patch(dat(d), 67, {1});
     },
     "data file, header: second prefix is not blank",
     "restored from the declaration: memo label, prefix, second prefix, memo size", {}},
    {"header check", free_chain, [](const std::string& d) { patch(dat(d), 83, {7}); },
     "data file, header: header check 7, declared 0", "restored from the declaration: header check", {}},
    {"wrong first live record", free_chain, [](const std::string& d) { patch32(dat(d), 29, 0); },
     "data file, header: first live record 0, found 1", "live range 0-20 changed to 1-20", {}},
    {"reserved bytes", free_chain, [](const std::string& d) { patch(dat(d), 71, {1, 2}); },
     "data file, header: reserved bytes are not zero", "restored from the declaration: reserved bytes", {}},
    {"descriptor area", free_chain, [](const std::string& d) { patch(dat(d), 90, {'?'}); },
     "data file, descriptor area: differs from the declaration", "the descriptor area was restored", {}},
    {"signature", free_chain, [](const std::string& d) { patch(dat(d), 0, {'P', 'K'}); },
     "data file, header: signature is not C3", "restored from the declaration: signature", {}},
    {"whole header zeroed", free_chain, [](const std::string& d) { patch(dat(d), 0, Bytes(85, 0)); },
     "data file, header: signature is not C3", "restored from the declaration: signature, attribute word", {}},
    {"odd status byte of a loan", free_chain, [](const std::string& d) { patch(dat(d), slot_at(2), {0x03}); },
     "data file, slot 2: live with status byte 3", "status byte of slot 2 set to what the record operations write", {}},
    {"a station's hold on a loan", free_chain, [](const std::string& d) { patch(dat(d), slot_at(4), {0x45}); },
     "data file, slot 4: live with status byte 69", "status byte of slot 4 set", {}},
    {"odd status byte of a deleted slot", free_chain, [](const std::string& d) { patch(dat(d), slot_at(11), {0x19}); },
     "data file, slot 11: deleted with status byte 25", "status byte of slot 11 set", {}},
    {"slots of zeros at depth 3", depth_three, [](const std::string& d) { patch(dat(d), slot_at(40), Bytes(3 * kSlot, 0)); },
     "data file, slots 40 to 42: all zero", "3 slots of zeros (40 to 42)", {40, 41, 42}},
};
// clang-format on

// Files that are not loan files lendo can read: check says so and does not
// advise rebuild, and rebuild changes nothing.
struct ForeignCase {
    // One row of the files that must be refused. damage starts from the sound files of free_chain
    // and turns the data file into something that is no longer a loan file as declared; the key
    // file stays as it was.
    const char* name;
    void (*damage)(const std::string& dir);
    // Expected in check's standard output, as the reason. The sentence that lendo can neither read
    // nor repair the file is expected on standard error and is the same for each row.
    const char* says;
};
// clang-format off
const ForeignCase kForeign[] = {
    {"a text file", [](const std::string& d) {
         const std::string t = "Dear reader, this is no loan file. It only carries the name.\n";
         Bytes b;
         // Forty copies of 61 bytes make 2440 bytes, enough for the header, the descriptor area
         // and 29 whole slots. The file is therefore not short of bytes: what gives it away is
         // that the contents of its slots are not those of loans.
         for (int i = 0; i < 40; ++i) b.insert(b.end(), t.begin(), t.end());
         write_file(dat(d), b);
     },
     "the slots are not those of a loan file laid out as declared"},
    {"slots of another length", [](const std::string& d) {
         // The header says 76 and every slot is 76 bytes long.
         Bytes b = read_file(dat(d));
         // Header and descriptor area are kept as they are, so the record length and the stride of
         // the slots are the differences that remain.
         Bytes out(b.begin(), b.begin() + kFirstSlot);
         // Copies each slot and adds one blank, so slot n moves n - 1 bytes further on. The loop
         // takes whole slots and would read past the end if the file had a partial one, which
         // files fresh from free_chain do not.
         for (size_t at = kFirstSlot; at < b.size(); at += kSlot) {
             out.insert(out.end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + kSlot));
             out.push_back(' ');
         }
         // The low byte of the record length at offset 19; the high byte is already 0. With slots
         // that really are 76 bytes long the header is telling the truth, and restoring 75 would
         // tear the loans apart. In the damage table the same 76 stands over slots of 75 bytes,
         // and there it is repaired.
         out[19] = 76;
         write_file(dat(d), out);
     },
     "record length 76 is not 75"},
};
// clang-format on

class RepairTest : public LoanFaultTest {
protected:
    // What one command left behind: its exit code and the text of its two output streams, kept
    // apart because several tests require one of them to be empty.
    struct Run {
        int code;
        std::string out, err;
    };
    // Runs a command inside the test process. The data layer is reset before it, so nothing stays
    // open from the test's own use of the files, and after it, so the next step reads what is on
    // disk. The halt handler is set again at the end because later steps that use the data
    // operations directly expect a halt to arrive as an exception.
    Run lendo_run(const std::vector<std::string>& args) {
        data::reset_data_layer();
        platform::set_files(&quick);
        std::ostringstream out, err;
        const int code = lendo::run_lendo(args, out, err);
        data::reset_data_layer();
        platform::set_halt_handler(throw_halt);
        return Run{code, out.str(), err.str()};
    }

    // The rows of LENDO.LOST.csv: record number and borrower.
    static std::vector<std::pair<uint32_t, std::string>> lost_rows(const std::string& dir) {
        // Reads the list with the program's own CSV parser, so quoted fields come back without
        // their quotes. The first row must be the exact heading and is left out of the result.
        const Bytes b = read_file(dir + "/LENDO.LOST.csv");
        const lendo::CsvResult csv = lendo::parse_csv(std::string(b.begin(), b.end()));
        EXPECT_EQ(csv.error_line, 0) << csv.error;
        std::vector<std::pair<uint32_t, std::string>> rows;
        for (size_t i = 0; i < csv.rows.size(); ++i) {
            const auto& f = csv.rows[i].fields;
            if (i == 0) {
                // The parentheses round the vector are required: without them the preprocessor
                // would take the commas inside the braces for separators of macro arguments.
                EXPECT_EQ(f, (std::vector<std::string>{"record", "borrower", "tape", "comment"}));
                continue;
            }
            EXPECT_EQ(f.size(), 4u);
            // A row with the wrong number of fields has already been recorded as a failure. It is
            // skipped here so that f[0] and f[1] are not read from a row that lacks them.
            if (f.size() == 4) rows.emplace_back(static_cast<uint32_t>(std::stoul(f[0])), f[1]);
        }
        return rows;
    }

    // The program's own operations on a copy of the damaged files: OPEN,
    // reading in key order both ways, an add and a delete. Each works,
    // reports a code of the design or halts with one (the halt handler
    // throws here); none ends in a failed check of the program's own rules,
    // which the sanitizer build makes and which would abort the test.
    void expect_program_ends_as_designed(const FileImages& damaged, bool had_key) {
        // Works in a folder of its own, because the operations write: the add and the delete would
        // change the damage that check and rebuild are about to be tested on.
        ScratchDir copy;
        write_file(dat(copy.path()), damaged.dat);
        // A key file that was deleted has to stay absent. Writing an empty one in its place would
        // test another kind of damage.
        if (had_key) write_file(k01(copy.path()), damaged.key);
        use(copy.path(), &quick);
        int code = 0;
        try {
            code = data::OPEN(data::TAP());
            if (code == 0) {
                data::SET(data::TAP_LENDO_KEY());
                // The step limit ends a walk over a chain that leads back into itself. The files
                // of the damage table hold at most 3,000 loans, so 100,000 steps are never reached
                // by a chain that ends.
                for (int steps = 0; data::NEXT(data::TAP()) == 0 && steps < 100000; ++steps) {
                }
                for (int steps = 0; data::PREVIOUS(data::TAP()) == 0 && steps < 100000; ++steps) {
                }
                // The results of the add, the read and the delete are not kept in code: they may
                // refuse, and that is acceptable. What counts is the result of OPEN or the code of
                // a halt.
                set_record(Loan{"Zed added", "NEW", "after the damage"});
                data::ADD(data::TAP());
                // The header's first live record may itself be damaged, so the delete follows only
                // if that record could be read. Deleting without a successful read would act on
                // whatever record happened to be current.
                if (data::GET(data::TAP(), data::TAP().df.header().first_live) == 0) data::DELETE(data::TAP());
            }
        } catch (const HaltSeen& h) {
            // A halt replaces the result of OPEN, so both ways of ending are measured against the
            // same set of codes. An exception of another type is not caught here and fails the
            // test.
            code = h.code;
        }
        data::reset_data_layer();
        const std::set<int> designed = {0, 36, 38, 46, 47, 53};
        EXPECT_TRUE(designed.count(code)) << "the program ended with " << code;
    }

    // The program's adds on the repaired files: as many as there are free
    // slots and one more, each into a slot that holds no loan (the free
    // chain's head, then past the end), none halting; the loans there before
    // stay, the key lists them all and the files stay sound.
    void expect_adds_take_free_slots(const std::string& dir, const Loans& loans) {
        // The count is taken before the files are opened for adding. With three deleted slots
        // there are four adds: three take slots off the free chain and the fourth has to extend
        // the file, so both ways of finding a slot are used after each repair.
        const uint32_t adds = data::check_folder(dir).deleted_count + 1;
        Loans now = loans;
        use(dir, &quick);
        try {
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            for (uint32_t i = 0; i < adds; ++i) {
                const Loan l{numbered("ADDED ", i, 3), "NEW", "after the rebuild"};
                set_record(l);
                ASSERT_EQ(data::ADD(data::TAP()), 0) << "add " << i;
                const uint32_t n = data::POINTER(data::TAP());
                // The slot must be unused in the expected loans, which include those added in
                // earlier rounds. This has to come before the assignment below, which would
                // replace the entry of a loan whose slot was wrongly taken and so hide the
                // mistake.
                EXPECT_EQ(now.count(n), 0u) << "add " << i << " took the slot of loan " << n;
                now[n] = l;
            }
        } catch (const HaltSeen& h) {
            ADD_FAILURE() << "an add after the rebuild halted with " << h.code << " " << h.subject;
        }
        // The data layer is reset before the files are read back, so the comparison sees what the
        // adds left on disk.
        data::reset_data_layer();
        Loans after;
        std::vector<uint32_t> order;
        read_back(dir, after, order);
        EXPECT_TRUE(after == now) << "the loans after the adds differ";
        // The order comes from walking the key, the expected one is worked out from the loans
        // themselves. An add that stored its record but put its entry in the wrong place shows up
        // here.
        EXPECT_EQ(order, key_order_of(after));
        const data::IntegrityReport r = data::check_folder(dir);
        EXPECT_TRUE(r.ok()) << r.summary();
    }

    // Folds a to z alone and leaves bytes above 127 as they are. It turns a borrower as entered
    // into the form the list of lost entries shows, which comes from the case-folded key value.
    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
};

// Each row goes through the same steps in a fresh folder: build, damage, the program's operations
// on a copy, check, rebuild, check again, then a comparison of loans, copies and lost entries, and
// last some adds. The adds must stay last because they change the files that the earlier steps
// compare.
TEST_F(RepairTest, EachDamageIsNamedRepairedAndNoLoanEitherFileHeldIsLost) {
    for (const DamageCase& c : kDamages) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, c.build, Op::kAdd, 0, {}, 1, 0};
        const Loans before = build(shape, d.path());
        c.damage(d.path());
        // Taken straight after the damage, as the reference for two later claims: that check wrote
        // nothing, and that the .bak files hold exactly what the rebuild found.
        const FileImages damaged{read_file(dat(d.path())), read_file(k01(d.path())), {}};
        // Remembered apart from the image, because whether a key file existed decides both what
        // the copy for the program's operations gets and whether a LENDO.K01.bak is expected.
        const bool had_key = file_exists(k01(d.path()));
        expect_program_ends_as_designed(damaged, had_key);

        // check names the damage, advises rebuild and writes nothing.
        const Run check = lendo_run({"check", d.path()});
        // Exit code 1 means that check found something it can advise on; files that are no loan
        // files give 2, as a later test requires. A finding without the advice to rebuild would
        // fail two lines further on.
        EXPECT_EQ(check.code, 1) << check.out << check.err;
        EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("`lendo rebuild " + d.path() + "` repairs"), std::string::npos) << check.out;
        EXPECT_TRUE(FileImages::of(d.path()) == damaged);

        const Run rebuild = lendo_run({"rebuild", d.path()});
        EXPECT_EQ(rebuild.code, 0) << rebuild.out << rebuild.err;
        EXPECT_NE(rebuild.out.find(c.repair), std::string::npos) << rebuild.out;
        // The line breaks on both sides matter: the word must be a line of its own, so that a
        // sentence that happens to contain it does not count as the verdict.
        EXPECT_NE(rebuild.out.find("\nsound\n"), std::string::npos) << rebuild.out;
        const Run again = lendo_run({"check", d.path()});
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        // The key holds the entries the key insert gives the repaired data
        // file, in the same order, however full its nodes are.
        EXPECT_EQ(key_entries(k01(d.path())), inserted_key_entries(d.path()));

        // The copies hold the files as the damage left them.
        if (read_file(dat(d.path())) != damaged.dat) {
            // A copy of the data file is expected just when the rebuild changed it. For damage
            // that lies in the key alone the data file must stay byte for byte the same and no
            // .bak may appear, which the other branch tests.
            EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == damaged.dat);
            EXPECT_NE(rebuild.out.find("the original data file is kept as"), std::string::npos);
        } else {
            EXPECT_FALSE(file_exists(dat(d.path()) + ".bak"));
        }
        if (had_key) {
            // Unlike the data file, the key file is made anew in each rebuild, so its copy is
            // expected whenever there was a key file to begin with.
            EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == damaged.key);
        }

        // Every loan is where it was, unless its slot is gone: then its key
        // entry is in the list of lost entries, with its borrower.
        Loans after;
        std::vector<uint32_t> order;
        read_back(d.path(), after, order);
        EXPECT_EQ(order, key_order_of(after));
        const std::set<uint32_t> lost(c.lost.begin(), c.lost.end());
        // Three outcomes are allowed for a loan: listed as lost and gone, still in its slot and
        // equal, or still in its slot and named as the one the damage altered. A loan that is gone
        // without being listed is the failure this test exists to find.
        for (const auto& [n, l] : before) {
            const auto it = after.find(n);
            if (lost.count(n)) {
                EXPECT_TRUE(it == after.end()) << "record " << n << " is listed as lost but is there";
            } else if (it == after.end()) {
                ADD_FAILURE() << "loan " << n << " " << describe(l) << " is lost";
            } else if (n != c.changed) {
                EXPECT_EQ(it->second, l) << "loan " << n;
            }
        }
        // The opposite direction: a repair that took a deleted slot or a slot of zeros for a loan
        // would pass the loop above, which looks only at loans that were there before.
        for (const auto& [n, l] : after)
            if (before.count(n) == 0) ADD_FAILURE() << "a loan appeared in slot " << n << ": " << describe(l);
        if (lost.empty()) {
            EXPECT_FALSE(file_exists(d.file("LENDO.LOST.csv")));
        } else {
            // The report names the first twenty in key order; the list has
            // them all, each once.
            std::set<uint32_t> listed;
            // Rows are counted beside the set because a set swallows repeats. If the count and the
            // set both agree with the expected list, each record is listed exactly once.
            size_t rows = 0;
            for (const auto& [n, borrower] : lost_rows(d.path())) {
                listed.insert(n);
                const auto was = before.find(n);
                // An entry can name a record that never held a loan, such as 500 in a file of
                // twenty. There is no borrower to compare it with, so just its number is checked.
                if (was != before.end()) {
                    EXPECT_EQ(borrower, upper(was->second.borrow)) << "record " << n;
                    if (rows < 20) {
                        EXPECT_NE(rebuild.out.find("record " + std::to_string(n) + ": " + borrower), std::string::npos);
                    }
                }
                ++rows;
            }
            EXPECT_EQ(rows, lost.size());
            EXPECT_EQ(listed, lost);
            // With 2,700 entries lost, the report names twenty and must then say that there are
            // 2680 more. With exactly twenty there is no such line to expect.
            if (lost.size() > 20) {
                EXPECT_NE(rebuild.out.find("... and " + std::to_string(lost.size() - 20) + " more"), std::string::npos);
            }
        }
        EXPECT_FALSE(file_exists(k01(d.path()) + ".tmp"));
        expect_adds_take_free_slots(d.path(), after);
        // A failure stays recorded for the rest of the test, so the loop ends after the first
        // damage that goes wrong and later rows do not bury its messages.
        if (HasFailure()) return;
    }
}

// Random files of up to 100,000 loans (runs of one borrower, borrowers in
// lower case, blank ones, deletes), their key removed, scrambled or left as
// it is: the rebuilt key is sound for the checker and holds the entries the
// key insert gives, in the same order, whether its entries are sorted in
// memory or in runs through a file.
TEST_F(RepairTest, TheRebuiltKeyOfRandomFilesHoldsTheInsertedEntriesInOrder) {
    // One random file and the way its key is rebuilt. The key damage and the sort memory vary
    // together with the size, so the three rows are three combinations and not a full grid.
    struct Shape {
        const char* name;
        int loans;
        unsigned seed;
        int damage;          // 0 none, 1 key removed, 2 key blocks scrambled
        // Decides whether the sort fits in memory. An entry is 34 bytes, so 2,000 of them take
        // 68,000 bytes, far below 16 MiB, while 10,000 already take 340,000 bytes, more than five
        // times the 64 KiB given to the second row.
        size_t sort_memory;  // bytes
    };
    const Shape shapes[] = {
        {"2,000 loans, key left, sorted in memory", 2000, 1, 0, 16u << 20},
        {"20,000 loans, key removed, sorted in runs", 20000, 2, 1, 64u << 10},
        {"100,000 loans, key scrambled, sorted in runs", 100000, 3, 2, 1u << 20},
    };
    for (const Shape& c : shapes) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        use(d.path(), &quick);
        // In an empty folder OPEN has to report that there is no file. CREATE then makes the pair,
        // and the adds that follow need it.
        ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
        ASSERT_EQ(data::CREATE(data::TAP()), 0);
        Builder b;
        std::mt19937 rng(c.seed);
        std::vector<uint32_t> live;
        for (int i = 0; i < c.loans; ++i) {
            std::string borrower;
            // One loan in eight gets no borrower and so no key entry. Two in eight share a name
            // that differs in case alone and folds to one value, which makes a long run of equal
            // entries whose order the comparison with the inserted key also covers. The others
            // draw from 5,000 numbers and repeat as well.
            switch (rng() % 8) {
            case 0:
                borrower = "";
                break;
            case 1:
                borrower = "Same Borrower";
                break;
            case 2:
                borrower = "same borrower";
                break;
            default:
                borrower = numbered(rng() % 2 ? "Loan " : "loan ", static_cast<long>(rng() % 5000));
            }
            b.add(borrower, numbered("T", i));
            // The record number is asked for after each add, as an add may reuse a slot freed by
            // an earlier delete; the loop counter is no substitute for it.
            live.push_back(data::POINTER(data::TAP()));
            if (rng() % 10 == 0) {
                const size_t at = rng() % live.size();
                b.remove(live[at]);
                // Removes the number from the list by moving the last one into its place, which
                // avoids shifting up to 100,000 elements. The list loses its order, which does not
                // matter because it is only drawn from at random.
                live[at] = live.back();
                live.pop_back();
            }
        }
        // The data layer lets go of the files before the key is removed or overwritten, so that
        // nothing it still holds is used or written afterwards.
        data::reset_data_layer();
        if (c.damage == 1) std::remove(k01(d.path()).c_str());
        if (c.damage == 2) {
            Bytes key = read_file(k01(d.path()));
            // Up to fifty bytes are overwritten at random places after the first block. The key's
            // header is left as it was, so the damage lies in the nodes. Two draws may hit the
            // same place, or put back the value already there.
            for (int i = 0; i < 50; ++i)
                key[kBlock + rng() % (key.size() - kBlock)] = static_cast<unsigned char>(rng());
            write_file(k01(d.path()), key);
        }
        lendo::RepairOptions options;
        options.sort_memory = c.sort_memory;
        lendo::RepairReport report;
        std::string error;
        platform::set_files(&quick);
        // Calls the rebuild directly and not through a command line, so that the sort memory can
        // be set and the report read as a structure.
        ASSERT_EQ(lendo::rebuild_files(d.path(), options, report, error), lendo::RepairResult::kDone) << error;
        data::reset_data_layer();
        EXPECT_TRUE(report.after.ok()) << report.after.summary();
        // The report carries the rebuild's own verdict on its result. The folder is checked once
        // more from outside, so that the test does not rest on that verdict alone.
        const data::IntegrityReport r = data::check_folder(d.path());
        EXPECT_TRUE(r.ok()) << r.summary();
        const KeyEntries built = key_entries(k01(d.path()));
        EXPECT_EQ(built.size(), report.keyed);
        // Compared inside EXPECT_TRUE, so a failure gives one line and does not print two lists
        // with tens of thousands of entries.
        EXPECT_TRUE(built == inserted_key_entries(d.path()));
        Loans after;
        std::vector<uint32_t> order;
        read_back(d.path(), after, order);
        EXPECT_EQ(order, key_order_of(after));
        EXPECT_FALSE(file_exists(k01(d.path()) + ".tmp"));
    }
}

// Guards against a repair that does harm: forcing the declared layout onto a file with another one
// would destroy what it holds. Both commands must give 2, and neither may leave behind a changed
// file, a copy, a temporary key or a list of lost entries.
TEST_F(RepairTest, AFileThatIsNoLoanFileIsNeitherRepairedNorAdvisedForRepair) {
    for (const ForeignCase& c : kForeign) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, free_chain, Op::kAdd, 0, {}, 1, 0};
        build(shape, d.path());
        c.damage(d.path());
        const FileImages damaged = FileImages::of(d.path());
        const Run check = lendo_run({"check", d.path()});
        EXPECT_EQ(check.code, 2) << check.out << check.err;
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
        EXPECT_NE(check.err.find("is not a loan file that lendo can read or repair"), std::string::npos) << check.err;
        // Both streams are joined before the search, since advice to rebuild would be wrong in
        // either of them.
        EXPECT_EQ((check.out + check.err).find("lendo rebuild"), std::string::npos) << check.out;
        const Run rebuild = lendo_run({"rebuild", d.path()});
        EXPECT_EQ(rebuild.code, 2) << rebuild.out;
        EXPECT_NE(rebuild.err.find("nothing was changed"), std::string::npos) << rebuild.err;
        EXPECT_TRUE(FileImages::of(d.path()) == damaged);
        for (const char* name : {"LENDO.DAT.bak", "LENDO.K01.bak", "LENDO.K01.tmp", "LENDO.LOST.csv"})
            EXPECT_FALSE(file_exists(d.file(name))) << name;
    }
}

// A set lock bit may mean that a station is at work, so a plain rebuild must stop before it
// touches anything. The test goes from check to a refused rebuild to one with --clear-lock, and
// compares the files after each rebuild.
TEST_F(RepairTest, TheStationLockBitIsReportedAndClearedOnlyWhenAskedFor) {
    ScratchDir d;
    const Case shape{"lock bit", free_chain, Op::kAdd, 0, {}, 1, 0};
    const Loans before = build(shape, d.path());
    const FileImages sound = FileImages::of(d.path());
    // The attribute word of these files is 0x00A0, low byte first. 0xA1 adds bit 0x0001 and leaves
    // the others alone, so this is the sole difference from the sound files.
    patch(dat(d.path()), 2, {0xA1, 0});
    const FileImages locked = FileImages::of(d.path());

    const Run check = lendo_run({"check", d.path()});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find("data file, header: locked by a station (attribute bit 0x0001)"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("`lendo rebuild --clear-lock " + d.path() + "` repairs it"), std::string::npos)
        << check.out;

    const Run plain = lendo_run({"rebuild", d.path()});
    // The refusal gives 1 here, whereas a file that is no loan file gives 2. Neither the data file
    // nor the key may differ afterwards, and no copy may have been made.
    EXPECT_EQ(plain.code, 1) << plain.out << plain.err;
    EXPECT_NE(plain.err.find("LENDO.DAT in " + d.path() +
                             " is marked as locked by a station (the lock bit of its header, which VOLMARIS waits "
                             "on); nothing was done"),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("`lendo rebuild --clear-lock " + d.path() + "` clears the mark"), std::string::npos);
    EXPECT_TRUE(FileImages::of(d.path()) == locked);
    EXPECT_FALSE(file_exists(dat(d.path()) + ".bak"));

    const Run cleared = lendo_run({"rebuild", "--clear-lock", d.path()});
    EXPECT_EQ(cleared.code, 0) << cleared.out << cleared.err;
    EXPECT_NE(cleared.out.find("the lock bit (a station's mark) was cleared"), std::string::npos) << cleared.out;
    // Equality with the file before the bit was set shows that the rebuild cleared this bit and
    // altered nothing else. The .bak still has the bit, as it holds the file as found.
    EXPECT_TRUE(read_file(dat(d.path())) == sound.dat);
    EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == locked.dat);
    EXPECT_EQ(lendo_run({"check", d.path()}).code, 0);

    // On sound files the option changes nothing but the key file.
    const Run again = lendo_run({"rebuild", d.path(), "--clear-lock"});
    // The option stands after the folder this time, so this also covers that the two may come in
    // either order.
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(read_file(dat(d.path())) == sound.dat);
    Loans after;
    std::vector<uint32_t> order;
    read_back(d.path(), after, order);
    EXPECT_TRUE(after == before);
}

// The list grows over several rebuilds in one folder. The steps build on each other: each compares
// the whole file with the previous contents plus the one row that is new.
TEST_F(RepairTest, TheListOfLostEntriesKeepsWhatEarlierRebuildsListed) {
    ScratchDir d;
    const Case shape{"lost list",
                     [](Builder& b) {
                         b.add("M\x81ller", "T1");     // u with diaeresis in code page 437
                         b.add("Smith, Jones", "T2");  // a comma: the field is quoted
                         b.add("Adams", "T3");
                         b.add("Baker", "T4");
                     },
                     Op::kAdd,
                     0,
                     {},
                     1,
                     0};
    build(shape, d.path());
    // Zeroing a slot takes the loan out of the data file but leaves its key entry, and that entry
    // is all the list can draw on. This is why tape and comment are empty in each row.
    patch(dat(d.path()), slot_at(1), Bytes(kSlot, 0));
    patch(dat(d.path()), slot_at(2), Bytes(kSlot, 0));
    ASSERT_EQ(lendo_run({"rebuild", d.path()}).code, 0);
    const Bytes first = read_file(d.file("LENDO.LOST.csv"));
    // The borrower appears as the key holds it, in capitals, and is written as UTF-8: byte 0x81
    // becomes C3 BC, still a small letter because the fold leaves it alone. The comma in the
    // second name makes that field quoted, and rows end in carriage return and line feed.
    EXPECT_EQ(std::string(first.begin(), first.end()),
              "record,borrower,tape,comment\r\n1,M\xC3\xBC"
              "LLER,,\r\n2,\"SMITH, JONES\",,\r\n");

    // Another loss later: its row follows the earlier ones, none repeated.
    patch(dat(d.path()), slot_at(4), Bytes(kSlot, 0));
    const Run second = lendo_run({"rebuild", d.path()});
    EXPECT_EQ(second.code, 0) << second.out;
    const Bytes both = read_file(d.file("LENDO.LOST.csv"));
    EXPECT_EQ(std::string(both.begin(), both.end()), std::string(first.begin(), first.end()) + "4,BAKER,,\r\n");
    // This rebuild finds no new loss, since the one before it made the key agree with the data
    // file. The list must come through unchanged.
    ASSERT_EQ(lendo_run({"rebuild", d.path()}).code, 0);
    EXPECT_TRUE(read_file(d.file("LENDO.LOST.csv")) == both);

    // A slot listed before, taken again by another loan and lost again: a
    // row of its own, told apart by the borrower.
    use(d.path(), &quick);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    set_record(Loan{"Carter", "T5", ""});
    ASSERT_EQ(data::ADD(data::TAP()), 0);
    const uint32_t reused = data::POINTER(data::TAP());
    data::reset_data_layer();
    // The new loan has to land in one of the slots zeroed above, otherwise the next step would not
    // test a record number that is already listed. Which of the three it gets depends on the order
    // of the free chain, so each is accepted.
    ASSERT_TRUE(reused == 1 || reused == 2 || reused == 4) << reused;
    patch(dat(d.path()), slot_at(reused), Bytes(kSlot, 0));
    ASSERT_EQ(lendo_run({"rebuild", d.path()}).code, 0);
    const Bytes three = read_file(d.file("LENDO.LOST.csv"));
    // The record number now stands in the list twice with different borrowers. Dropping repeats by
    // number alone would lose Carter's row.
    EXPECT_EQ(std::string(three.begin(), three.end()),
              std::string(both.begin(), both.end()) + std::to_string(reused) + ",CARTER,,\r\n");
}

// Damage that the reading commands meet: export refuses it as find and
// report do, with exit code 2 and nothing on standard output, whatever the
// order asked for, so that `lendo export > backup.csv && ...` never takes a
// damaged folder for a sound one.
TEST_F(RepairTest, ExportFindAndReportRefuseDamagedFilesAndWriteNothing) {
    // One kind of damage for the reading commands. It needs no finding and no repair text, because
    // the expected outcome is the same for each: exit code 2, nothing on standard output, and
    // advice to run check.
    struct Damage {
        const char* name;
        void (*damage)(const std::string& dir);
    };
    const Damage damages[] = {
        {"a loan the key does not list", [](const std::string& d) { patch32(k01(d), kBlock + 13, 500); }},
        {"a loan's status byte 0xFF", [](const std::string& d) { patch(dat(d), slot_at(9), {0xFF}); }},
        {"a borrower changed behind the key, out of the table's order",
         [](const std::string& d) {
             // F01 becomes ZZ1 in the record while the key still has F01 in first place. A listing
             // in key order would then print a borrower that sorts last at the top of the table.
             patch(dat(d), slot_at(1) + 5, {'Z', 'Z'});
         }},
        // More live slots than the header counts: a walk that stops at the
        // header's count would leave the loan out without a word.
        {"a deleted slot marked live behind the header",
         [](const std::string& d) { patch(dat(d), slot_at(3), {0x01}); }},
    };
    // Export is run in key order, in record order and as JSON, since each could reach the loans by
    // another path and stop at another point. The folder is added at the end of each command when
    // it is run.
    const std::vector<std::vector<std::string>> commands = {
        {"export"}, {"export", "--order", "record"}, {"export", "--format", "json"}, {"find", "F"}, {"report"}};
    for (const Damage& c : damages) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, free_chain, Op::kAdd, 0, {}, 1, 0};
        build(shape, d.path());
        // Each command first has to succeed and print something on the sound files. Without this,
        // an exit code of 2 after the damage could come from a wrong argument and would prove
        // nothing.
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
            std::vector<std::string> args = command;
            args.push_back(d.path());
            const Run sound = lendo_run(args);
            EXPECT_EQ(sound.code, 0) << sound.err;
            EXPECT_FALSE(sound.out.empty());
        }
        c.damage(d.path());
        const FileImages damaged = FileImages::of(d.path());
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
            std::vector<std::string> args = command;
            args.push_back(d.path());
            const Run run = lendo_run(args);
            EXPECT_EQ(run.code, 2) << run.out << run.err;
            // Empty, not merely incomplete: the command must discover the damage before it writes
            // its first line, since output already sent to a pipe or a file cannot be taken back.
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("lendo check " + d.path()), std::string::npos) << run.err;
        }
        EXPECT_TRUE(FileImages::of(d.path()) == damaged);
    }
}

// A staging folder with a well-formed ready marker beside files that are
// no loan files (damage, or another program writing in the folder): the
// switch is left in place and reported, and the folder's loans stay. check
// never finishes a switch; it says which commands do.
TEST_F(RepairTest, AStagedSwitchOfForeignFilesIsLeftInPlaceAndTheLoansStay) {
    // The marker is well formed and names the two loan files, so the switch cannot be turned down
    // for its marker. What must hold it back is what lies beside the marker in the staging folder.
    const std::string marker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";
    const std::string text = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    Bytes foreign;
    for (int i = 0; i < 60; ++i) foreign.insert(foreign.end(), text.begin(), text.end());
    struct Staged {
        const char* name;
        bool extra;  // a file the marker does not name
        bool sound;  // sound loan files staged (else foreign ones)
    };
    // The first case fails on the contents of the staged files, the second on a name the marker
    // does not give although the staged files are sound. Either reason alone must be enough to
    // leave the switch where it is.
    for (const Staged& c : {Staged{"two copies of a password file", false, false},
                            Staged{"sound files and a name the marker does not give", true, true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, free_chain, Op::kAdd, 0, {}, 1, 0};
        const Loans before = build(shape, d.path());
        const FileImages loans = FileImages::of(d.path());
        const std::string staging = d.file("LENDO.NEW");
        ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
        write_file(staging + "/LENDO.DAT", c.sound ? loans.dat : foreign);
        write_file(staging + "/LENDO.K01", c.sound ? loans.key : foreign);
        if (c.extra) write_file(staging + "/notes.txt", Bytes{'x'});
        write_file(staging + "/READY", Bytes(marker.begin(), marker.end()));

        const Run check = lendo_run({"check", d.path()});
        // The folder's own files are sound, so check gives 0 even though it reports the staged
        // switch.
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("it is left in place and the folder's loan files are used"), std::string::npos)
            << check.out;
        const Run exported = lendo_run({"export", d.path()});
        EXPECT_EQ(exported.code, 0) << exported.err;
        // The notice goes to standard error, so exported data on standard output is not mixed with
        // it.
        EXPECT_NE(exported.err.find("was left in place"), std::string::npos) << exported.err;
        EXPECT_NE(exported.out.find("F20"), std::string::npos);
        EXPECT_TRUE(FileImages::of(d.path()) == loans);
        // The marker must still be there after both commands: a switch that is left in place is
        // neither carried out nor cleared away.
        EXPECT_TRUE(file_exists(staging + "/READY"));
        EXPECT_FALSE(file_exists(dat(d.path()) + ".bak"));
        Loans after;
        std::vector<uint32_t> order;
        read_back(d.path(), after, order);
        EXPECT_TRUE(after == before);
    }
}

// A decided switch cut short after the key file was switched in, which
// cannot be finished as it stands (a name in the staging folder its marker
// does not give): the folder's files are no pair. check says so and what to
// do, without advising a repair that would make a pair of them; every other
// command refuses them; nothing changes.
TEST_F(RepairTest, AHalfSwitchedFolderIsReportedAndNoCommandUsesItsFiles) {
    // d holds the twenty-loan files and other the fifteen-loan files that are to replace them. The
    // two differ in their number of loans, so a key from one beside data from the other cannot
    // pass for a pair.
    ScratchDir d, other;
    const Case shape{"switch", free_chain, Op::kAdd, 0, {}, 1, 0};
    build(shape, d.path());
    const Case three{"three", lone_last_entry, Op::kAdd, 0, {}, 1, 0};
    build(three, other.path());
    const FileImages fresh = FileImages::of(other.path());
    const std::string staging = d.file("LENDO.NEW");
    ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
    // Just the new data file is staged, while the new key already lies in the folder itself. With
    // a marker that names both, this is the state between the two moves of a switch.
    write_file(staging + "/LENDO.DAT", fresh.dat);
    write_file(k01(d.path()), fresh.key);  // switched in
    write_file(staging + "/notes.txt", Bytes{'x'});
    const std::string marker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";
    write_file(staging + "/READY", Bytes(marker.begin(), marker.end()));
    const FileImages half = FileImages::of(d.path());
    // The full text is spelled out because it is compared whole, not searched for. It must name
    // the stray file, say which of the two files has been switched in, and tell the user what to
    // do.
    const std::string why = "an interrupted switch of the loan files in " + d.path() +
                            " cannot be finished: " + staging +
                            " holds notes.txt, which its ready marker does not name; LENDO.K01 is switched in "
                            "already and LENDO.DAT not, so the loan files in the folder are no pair and are not "
                            "used: remove from " +
                            staging + " what its ready marker does not name, and start again";

    const Run check = lendo_run({"check", d.path()});
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    // Check prints the text alone on standard output and gives 1. The other commands put it on
    // standard error after their usual prefix and give 2, as the loop below requires.
    EXPECT_EQ(check.out, why + "\n");
    const Bytes csv = {'b', 'o', 'r', 'r', 'o', 'w', 'e', 'r', ',', 't', 'a', 'p', 'e', '\n', 'X', ',', 'T', '\n'};
    // The file to import lies in the other folder, so that the test adds nothing to the one whose
    // state is being compared.
    write_file(other.file("in.csv"), csv);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"rebuild"}, {"export"}, {"find", "F"}, {"report"}, {"import", other.file("in.csv")}}) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args = command;
        args.push_back(d.path());
        const Run run = lendo_run(args);
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lendo: " + why + "\n");
    }
    // Five refused commands later the mixed pair is still exactly as it was. A rebuild that went
    // ahead would have made a key for the old data file and left the switch without its other
    // half.
    EXPECT_TRUE(FileImages::of(d.path()) == half);
    EXPECT_TRUE(file_exists(staging + "/READY"));
    EXPECT_FALSE(file_exists(dat(d.path()) + ".bak"));

    // Once what the marker does not name is gone, the next command finishes it.
    std::remove((staging + "/notes.txt").c_str());
    const Run report = lendo_run({"report", d.path()});
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.err.find("was finished"), std::string::npos) << report.err;
    // The key was in place already, so finishing means moving in the staged data file. After that
    // both files equal the fresh pair, and check finds them sound.
    EXPECT_TRUE(FileImages::of(d.path()) == fresh);
    EXPECT_EQ(lendo_run({"check", d.path()}).code, 0);
}

// A decided switch of sound files is finished by the next command that uses
// the files, never by check, and keeps the files it replaced as .bak.
TEST_F(RepairTest, ADecidedSwitchIsFinishedOutsideCheckAndKeepsWhatItReplaced) {
    // Here both files are staged and nothing stands in the way, so the one question is who
    // finishes the switch. Check must leave it to another command, because it promises not to
    // write.
    ScratchDir d, other;
    const Case shape{"switch", free_chain, Op::kAdd, 0, {}, 1, 0};
    const Loans before = build(shape, d.path());
    const Case three{"three", lone_last_entry, Op::kAdd, 0, {}, 1, 0};
    const Loans staged_loans = build(three, other.path());
    const FileImages old = FileImages::of(d.path()), fresh = FileImages::of(other.path());
    const std::string staging = d.file("LENDO.NEW");
    ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
    write_file(staging + "/LENDO.DAT", fresh.dat);
    write_file(staging + "/LENDO.K01", fresh.key);
    const std::string marker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";
    write_file(staging + "/READY", Bytes(marker.begin(), marker.end()));

    const Run check = lendo_run({"check", d.path()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("check leaves it: the next lendo import, rebuild, export, find or report"),
              std::string::npos)
        << check.out;
    // Tested before report runs, as report finishes the switch and would wipe out the evidence
    // that check did not.
    EXPECT_TRUE(FileImages::of(d.path()) == old);
    EXPECT_TRUE(file_exists(staging + "/READY"));

    const Run report = lendo_run({"report", d.path()});
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.err.find("was finished"), std::string::npos) << report.err;
    EXPECT_TRUE(FileImages::of(d.path()) == fresh);
    // After the switch the staging folder is gone as a whole. A marker left behind would make the
    // next command believe that a switch is still waiting.
    EXPECT_FALSE(file_exists(staging));
    EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == old.dat);
    EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == old.key);
    Loans after;
    std::vector<uint32_t> order;
    read_back(d.path(), after, order);
    EXPECT_TRUE(after == staged_loans);
    // Confirms that the two sets of loans really differ. If they were alike, the line above would
    // hold even without a switch.
    EXPECT_FALSE(after == before);
}

// A sparse data file whose header counts 20,000,001 slots, 20 of them in
// use: what the reading holds is the slots in use (a count of bytes, not a
// timing), the rebuild cuts the zero slots away instead of chaining them,
// the copy stays sparse, and the folder stays small.
TEST_F(RepairTest, ASparseFileOfTwentyMillionSlotsIsRepairedInMemoryOfItsLoans) {
    ScratchDir d;
    const Case shape{"sparse", free_chain, Op::kAdd, 0, {}, 1, 0};
    const Loans before = build(shape, d.path());
    constexpr uint32_t kSlots = 20000001;
    // The header's slot count at offset 5 is raised first and the file then extended to match: 191
    // + 20000001 * 75 = 1,500,000,266 bytes. If the two did not agree, check would report a file
    // that ends too early and not slots of zeros.
    patch32(dat(d.path()), 5, kSlots);
    resize(dat(d.path()), slot_at(kSlots + 1));

    data::DataScan scan;
    const data::IntegrityReport found = data::check_files(dat(d.path()), k01(d.path()), &scan);
    EXPECT_TRUE(found.data_readable);
    EXPECT_EQ(found.slot_count, kSlots);
    // Twenty slots carry data, seventeen live ones and the three deleted ones, whose status bytes
    // are not zero. The other 19,999,981 are zeros and must be counted without being held.
    EXPECT_EQ(found.zero_slots, kSlots - 20);
    EXPECT_EQ(scan.used.size(), 20u);  // the slots held: the twenty in use, not twenty million
    EXPECT_NE(found.summary().find("data slots 21 to 20000001: all zero"), std::string::npos) << found.summary();

    const Run rebuild = lendo_run({"rebuild", d.path()});
    EXPECT_EQ(rebuild.code, 0) << rebuild.out << rebuild.err;
    EXPECT_NE(rebuild.out.find("19999981 slots of zeros after the last slot in use (21 to 20000001) cut away"),
              std::string::npos)
        << rebuild.out;
    // The file shrinks to the end of slot 20, 1691 bytes. Putting the zero slots on the free chain
    // would have meant writing a link into each of them and filling the whole file.
    EXPECT_EQ(std::filesystem::file_size(dat(d.path())), slot_at(21));
    struct stat st;
    ASSERT_EQ(::stat((dat(d.path()) + ".bak").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), slot_at(kSlots + 1));
    // st_size is the length and st_blocks the space in use, in units of 512 bytes. The copy must
    // have the full 1.5 GB as its length but take less than 1 MiB on disk, so the file system
    // under the scratch folder has to support holes.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the copy is not sparse";
    EXPECT_EQ(lendo_run({"check", d.path()}).code, 0);
    Loans after;
    std::vector<uint32_t> order;
    read_back(d.path(), after, order);
    EXPECT_TRUE(after == before);
}

}  // namespace
}  // namespace vm::test::faults
