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

#include "csv.h"
#include "platform/le.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kSlot = 75;
constexpr size_t kFirstSlot = 191;
constexpr size_t kBlock = 512;

size_t slot_at(uint32_t n) { return kFirstSlot + (n - 1) * kSlot; }

void patch(const std::string& path, size_t at, const Bytes& bytes) {
    Bytes b = read_file(path);
    ASSERT_LE(at + bytes.size(), b.size()) << path;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    write_file(path, b);
}
void patch32(const std::string& path, size_t at, uint32_t v) {
    Bytes b(4);
    platform::put32(b.data(), v);
    patch(path, at, b);
}
void resize(const std::string& path, size_t size) { std::filesystem::resize_file(path, size); }
void grow(const std::string& path, const Bytes& tail) {
    Bytes b = read_file(path);
    b.insert(b.end(), tail.begin(), tail.end());
    write_file(path, b);
}

// Twenty loans F01 ... F20; 3, 11 and 7 deleted in that order (the free
// chain is 7, 11, 3). The live records:
const std::vector<uint32_t> kLive = {1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20};

struct DamageCase {
    const char* name;
    void (*build)(Builder&);
    void (*damage)(const std::string& dir);
    const char* finding;         // what check says of it
    const char* repair;          // what rebuild says it did
    std::vector<uint32_t> lost;  // the key entries listed in LENDO.LOST.csv
    uint32_t changed = 0;        // a loan the damage changed in the data file
};

std::string dat(const std::string& d) { return d + "/LENDO.DAT"; }
std::string k01(const std::string& d) { return d + "/LENDO.K01"; }

// In the key file of lone_last_entry (fifteen loans L01 ... L15): leaf 1
// holds L01 ... L14, leaf 2 holds L15, and root 3 their two entries.
size_t node_at(uint32_t n) { return n * kBlock; }
size_t entry_at(uint32_t n, int i) { return node_at(n) + 13 + static_cast<size_t>(i) * 34; }
size_t value_at(uint32_t n, int i) { return entry_at(n, i) + 4; }

// clang-format off
const DamageCase kDamages[] = {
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
     "key file, node 1: not reachable from the root and not zeroed", "key file rebuilt", {}},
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
     "data file, slots 21 to 30: all zero: free space, not a loan", "10 slots of zeros (21 to 30) put on the free chain",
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
         patch(dat(d), 4, {2});
         patch(dat(d), 13, {4, 0});
     },
     "data file, header: key count 2, declared 1", "restored from the declaration: key count, field count", {}},
    {"record label", free_chain, [](const std::string& d) { patch(dat(d), 37, {'X'}); },
     "data file, header: record label is not RECORD", "restored from the declaration: record label", {}},
    {"picture and array counts", free_chain,
     [](const std::string& d) {
         patch(dat(d), 15, {1, 0});
         patch(dat(d), 17, {2, 0});
     },
     "data file, header: array count 2, declared 0", "restored from the declaration: picture count, array count", {}},
    {"memo label, prefixes, memo fields", free_chain,
     [](const std::string& d) {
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
    const char* name;
    void (*damage)(const std::string& dir);
    const char* says;
};
// clang-format off
const ForeignCase kForeign[] = {
    {"a text file", [](const std::string& d) {
         const std::string t = "Dear reader, this is no loan file. It only carries the name.\n";
         Bytes b;
         for (int i = 0; i < 40; ++i) b.insert(b.end(), t.begin(), t.end());
         write_file(dat(d), b);
     },
     "the slots are not those of a loan file laid out as declared"},
    {"slots of another length", [](const std::string& d) {
         // The header says 76 and every slot is 76 bytes long.
         Bytes b = read_file(dat(d));
         Bytes out(b.begin(), b.begin() + kFirstSlot);
         for (size_t at = kFirstSlot; at < b.size(); at += kSlot) {
             out.insert(out.end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + kSlot));
             out.push_back(' ');
         }
         out[19] = 76;
         write_file(dat(d), out);
     },
     "record length 76 is not 75"},
};
// clang-format on

class RepairTest : public LoanFaultTest {
protected:
    struct Run {
        int code;
        std::string out, err;
    };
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
        const Bytes b = read_file(dir + "/LENDO.LOST.csv");
        const lendo::CsvResult csv = lendo::parse_csv(std::string(b.begin(), b.end()));
        EXPECT_EQ(csv.error_line, 0) << csv.error;
        std::vector<std::pair<uint32_t, std::string>> rows;
        for (size_t i = 0; i < csv.rows.size(); ++i) {
            const auto& f = csv.rows[i].fields;
            if (i == 0) {
                EXPECT_EQ(f, (std::vector<std::string>{"record", "borrower"}));
                continue;
            }
            EXPECT_EQ(f.size(), 2u);
            if (f.size() == 2) rows.emplace_back(static_cast<uint32_t>(std::stoul(f[0])), f[1]);
        }
        return rows;
    }

    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
};

TEST_F(RepairTest, EachDamageIsNamedRepairedAndNoLoanEitherFileHeldIsLost) {
    for (const DamageCase& c : kDamages) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, c.build, Op::kAdd, 0, {}, 1, 0};
        const Loans before = build(shape, d.path());
        c.damage(d.path());
        const FileImages damaged{read_file(dat(d.path())), read_file(k01(d.path()))};
        const bool had_key = file_exists(k01(d.path()));

        // check names the damage, advises rebuild and writes nothing.
        const Run check = lendo_run({"check", d.path()});
        EXPECT_EQ(check.code, 1) << check.out << check.err;
        EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("`lendo rebuild " + d.path() + "` repairs"), std::string::npos) << check.out;
        EXPECT_TRUE(FileImages::of(d.path()) == damaged);

        const Run rebuild = lendo_run({"rebuild", d.path()});
        EXPECT_EQ(rebuild.code, 0) << rebuild.out << rebuild.err;
        EXPECT_NE(rebuild.out.find(c.repair), std::string::npos) << rebuild.out;
        EXPECT_NE(rebuild.out.find("\nsound\n"), std::string::npos) << rebuild.out;
        const Run again = lendo_run({"check", d.path()});
        EXPECT_EQ(again.code, 0) << again.out << again.err;

        // The copies hold the files as the damage left them.
        if (read_file(dat(d.path())) != damaged.dat) {
            EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == damaged.dat);
            EXPECT_NE(rebuild.out.find("the original data file is kept as"), std::string::npos);
        } else {
            EXPECT_FALSE(file_exists(dat(d.path()) + ".bak"));
        }
        if (had_key) {
            EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == damaged.key);
        }

        // Every loan is where it was, unless its slot is gone: then its key
        // entry is in the list of lost entries, with its borrower.
        Loans after;
        std::vector<uint32_t> order;
        read_back(d.path(), after, order);
        EXPECT_EQ(order, key_order_of(after));
        const std::set<uint32_t> lost(c.lost.begin(), c.lost.end());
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
        for (const auto& [n, l] : after)
            if (before.count(n) == 0) ADD_FAILURE() << "a loan appeared in slot " << n << ": " << describe(l);
        if (lost.empty()) {
            EXPECT_FALSE(file_exists(d.file("LENDO.LOST.csv")));
        } else {
            std::set<uint32_t> listed;
            for (const auto& [n, borrower] : lost_rows(d.path())) {
                listed.insert(n);
                const auto was = before.find(n);
                if (was != before.end()) {
                    EXPECT_EQ(borrower, upper(was->second.borrow)) << "record " << n;
                    EXPECT_NE(rebuild.out.find("record " + std::to_string(n) + ": " + borrower), std::string::npos);
                }
            }
            EXPECT_EQ(listed, lost);
        }
        EXPECT_FALSE(file_exists(k01(d.path()) + ".tmp"));
        if (HasFailure()) return;
    }
}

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
        EXPECT_EQ((check.out + check.err).find("lendo rebuild"), std::string::npos) << check.out;
        const Run rebuild = lendo_run({"rebuild", d.path()});
        EXPECT_EQ(rebuild.code, 2) << rebuild.out;
        EXPECT_NE(rebuild.err.find("nothing was changed"), std::string::npos) << rebuild.err;
        EXPECT_TRUE(FileImages::of(d.path()) == damaged);
        for (const char* name : {"LENDO.DAT.bak", "LENDO.K01.bak", "LENDO.K01.tmp", "LENDO.LOST.csv"})
            EXPECT_FALSE(file_exists(d.file(name))) << name;
    }
}

TEST_F(RepairTest, TheStationLockBitIsReportedAndClearedOnlyWhenAskedFor) {
    ScratchDir d;
    const Case shape{"lock bit", free_chain, Op::kAdd, 0, {}, 1, 0};
    const Loans before = build(shape, d.path());
    const FileImages sound = FileImages::of(d.path());
    patch(dat(d.path()), 2, {0xA1, 0});
    const FileImages locked = FileImages::of(d.path());

    const Run check = lendo_run({"check", d.path()});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find("data file, header: locked by a station (attribute bit 0x0001)"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("`lendo rebuild --clear-lock " + d.path() + "` repairs it"), std::string::npos)
        << check.out;

    const Run plain = lendo_run({"rebuild", d.path()});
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
    EXPECT_TRUE(read_file(dat(d.path())) == sound.dat);
    EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == locked.dat);
    EXPECT_EQ(lendo_run({"check", d.path()}).code, 0);

    // On sound files the option changes nothing but the key file.
    const Run again = lendo_run({"rebuild", d.path(), "--clear-lock"});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(read_file(dat(d.path())) == sound.dat);
    Loans after;
    std::vector<uint32_t> order;
    read_back(d.path(), after, order);
    EXPECT_TRUE(after == before);
}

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
    patch(dat(d.path()), slot_at(1), Bytes(kSlot, 0));
    patch(dat(d.path()), slot_at(2), Bytes(kSlot, 0));
    ASSERT_EQ(lendo_run({"rebuild", d.path()}).code, 0);
    const Bytes first = read_file(d.file("LENDO.LOST.csv"));
    EXPECT_EQ(std::string(first.begin(), first.end()),
              "record,borrower\r\n1,M\xC3\xBC"
              "LLER\r\n2,\"SMITH, JONES\"\r\n");

    // Another loss later: its row follows the earlier ones, none repeated.
    patch(dat(d.path()), slot_at(4), Bytes(kSlot, 0));
    const Run second = lendo_run({"rebuild", d.path()});
    EXPECT_EQ(second.code, 0) << second.out;
    const Bytes both = read_file(d.file("LENDO.LOST.csv"));
    EXPECT_EQ(std::string(both.begin(), both.end()), std::string(first.begin(), first.end()) + "4,BAKER\r\n");
    ASSERT_EQ(lendo_run({"rebuild", d.path()}).code, 0);
    EXPECT_TRUE(read_file(d.file("LENDO.LOST.csv")) == both);
}

}  // namespace
}  // namespace vm::test::faults
