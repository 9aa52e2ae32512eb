// What the crash tests and the I/O-fault tests of the loan files share: a
// model of the loans by record number, the shapes of files the operations
// are cut in, the add, change or delete that is cut, the errors injected,
// and the way back after the fault: lendo check, lendo rebuild when it
// finds damage, and a read of every loan to compare with the model. The
// tests that run the whole program on such files (tests/app) build on the
// fixture here.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "data/integrity.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "support/data/data_reset.h"
#include "support/platform/fault_files.h"
#include "support/platform/scripted_console.h"
#include "support/platform/temp_dir.h"

namespace vm::test::faults {

// ------------------------------------------------------------------ model

struct Loan {
    std::string borrow, tape, comment;
    bool operator==(const Loan&) const = default;
};
using Loans = std::map<uint32_t, Loan>;  // record number -> loan

inline std::string describe(const Loan& l) {
    std::string s;
    for (const std::string* f : {&l.borrow, &l.tape, &l.comment})
        s.append(s.empty() ? "'" : " '").append(*f).append("'");
    return s;
}

// prefix followed by a number of at least `digits` digits.
inline std::string numbered(const char* prefix, long n, int digits = 1) {
    char b[48];
    std::snprintf(b, sizeof b, "%s%0*ld", prefix, digits, n);
    return b;
}

// Record numbers in key order: by key value (a to z folded, padded to the
// field's 30 bytes), then by record number; a blank borrower has no entry.
inline std::vector<uint32_t> key_order_of(const Loans& loans) {
    std::vector<std::pair<std::string, uint32_t>> v;
    for (const auto& [n, l] : loans) {
        if (l.borrow.empty()) continue;
        std::string key = l.borrow;
        key.resize(30, ' ');
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        v.emplace_back(key, n);
    }
    std::sort(v.begin(), v.end());
    std::vector<uint32_t> out;
    for (const auto& e : v) out.push_back(e.second);
    return out;
}

inline void set_record(const Loan& l) {
    data::LoanRecord& r = data::RECORD();
    data::set_field(r.borrow, sizeof r.borrow, l.borrow);
    data::set_field(r.tape, sizeof r.tape, l.tape);
    data::set_field(r.comment, sizeof r.comment, l.comment);
}

inline Loan record_loan() {
    const data::LoanRecord& r = data::RECORD();
    return Loan{data::field_text(r.borrow, sizeof r.borrow), data::field_text(r.tape, sizeof r.tape),
                data::field_text(r.comment, sizeof r.comment)};
}

// ------------------------------------------------------------------ halts

struct HaltSeen {
    uint16_t code;
    std::string subject;
};
inline void throw_halt(uint16_t code, std::string_view subject) { throw HaltSeen{code, std::string(subject)}; }

// The halts of the data layer walking files a fault left behind: the data
// file (36), the key file (38), a key entry without its record (46).
inline bool walking_halt(int code) { return code == 36 || code == 38 || code == 46; }

// ------------------------------------------------------------------ errors

// The errors injected, with the DOS error the halt then shows.
struct IoError {
    const char* name;
    int err;
    uint16_t dos;
};
const IoError kIoErrors[] = {
    {"EIO", EIO, platform::kDosGeneralFailure},
    {"ENOSPC", ENOSPC, platform::kDosDiskFull},
};

// The halt expected when a call on `file` fails for good: the data file's
// code for the data file and the journal, the key file's for the key file.
inline uint16_t halt_code_for(const std::string& file) { return file == "LENDO.K01" ? 38 : 36; }

// Whether the critical-error prompt hears of a failed call of this kind as a
// write (else as a read).
inline bool asked_as_write(unsigned op) {
    return op == platform::FaultFileService::kWrite || op == platform::FaultFileService::kCommit ||
           op == platform::FaultFileService::kCreate;
}

// ------------------------------------------------------------------ folders

// A fresh folder, removed with its files. It lives in memory (/dev/shm)
// where there is such a file system: hundreds of faults each make lendo
// rebuild commit a folder entry.
class ScratchDir {
public:
    ScratchDir() {
        for (const char* root : {"/dev/shm", "/tmp"}) {
            std::string t = std::string(root) + "/volmaris-fault-XXXXXX";
            if (::mkdtemp(t.data()) != nullptr) {
                path_ = t;
                return;
            }
        }
        ADD_FAILURE() << "no folder for the test";
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The two loan files of a folder, byte for byte, and the journal beside
// them (put back with them, so that a state holds the records of earlier
// generations a journal in use holds; not compared: only the loan files say
// which loans there are once the journal is replayed).
struct FileImages {
    std::vector<unsigned char> dat, key, journal;
    bool operator==(const FileImages& o) const { return dat == o.dat && key == o.key; }
    static FileImages of(const std::string& folder) {
        const std::string j = folder + "/LENDO.JNL";
        return FileImages{read_file(folder + "/LENDO.DAT"), read_file(folder + "/LENDO.K01"),
                          ::access(j.c_str(), F_OK) == 0 ? read_file(j) : std::vector<unsigned char>()};
    }
    void put(const std::string& folder) const {
        write_file(folder + "/LENDO.DAT", dat);
        write_file(folder + "/LENDO.K01", key);
        if (!journal.empty()) write_file(folder + "/LENDO.JNL", journal);
    }
};

// Declared after a file service made for one run: when the run's scope is
// left, by its end or by a failed test's exception, the loan file is closed
// through that service while it still exists, and the plain service is put
// back.
struct RunScope {
    RunScope() = default;
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    ~RunScope() {
        data::reset_data_layer();
        platform::set_files(nullptr);
    }
};

// ------------------------------------------------------------------ shapes

// Builds the files before the fault on the open loan file, keeping the model.
struct Builder {
    Loans loans;
    void add(const std::string& borrow, const std::string& tape, const std::string& comment = "") {
        set_record(Loan{borrow, tape, comment});
        ASSERT_EQ(data::ADD(data::TAP()), 0);
        loans[data::POINTER(data::TAP())] = record_loan();
    }
    void remove(uint32_t n) {
        ASSERT_EQ(data::GET(data::TAP(), n), 0);
        ASSERT_EQ(data::DELETE(data::TAP()), 0);
        loans.erase(n);
    }
    // Borrowers prefix + two-digit number for first, first + step, ... up
    // to last, in that order; tapes "T" + number.
    void add_run(const char* prefix, int first, int last, int step = 1) {
        for (int i = first; i <= last; i += step) add(numbered(prefix, i, 2), numbered("T", i));
    }
};

inline void one_leaf(Builder& b) {
    for (int i = 0; i < 5; ++i) b.add(numbered("Borrower ", i * 3 % 5), numbered("T", i), "C");
}
// Fourteen loans L02 ... L28 fill the root leaf.
inline void full_root_leaf(Builder& b) { b.add_run("L", 2, 28, 2); }
// Fifteen ascending loans: a full leaf and a last leaf holding one entry.
inline void lone_last_entry(Builder& b) { b.add_run("L", 1, 15); }
// Forty-two ascending loans: three full leaves under the root.
inline void three_full_leaves(Builder& b) { b.add_run("M", 1, 42); }
// Three levels, deleted slots on the free chain, a blank borrower.
inline void depth_three(Builder& b) {
    for (int i = 0; i < 320; ++i) b.add(numbered("B", i * 7919 % 1000), numbered("T", i), i % 3 == 0 ? "note" : "");
    for (uint32_t n = 3; n <= 300; n += 6) b.remove(n);
    b.add("", "BLANK");
}
// Twenty loans of which 3, 11 and 7 were deleted in that order: the free
// chain is 7, 11, 3.
inline void free_chain(Builder& b) {
    b.add_run("F", 1, 20);
    b.remove(3);
    b.remove(11);
    b.remove(7);
}

// Ascending borrowers A0001, A0002, ...: every leaf is filled to its 14
// entries before the next one starts, and every node above likewise, so the
// shape is known exactly. 196 of them fill a root over 14 leaves; the 197th
// makes the tree three levels deep: a root over a full node of 14 full
// leaves and a node holding one leaf with one entry.
inline std::string ascending_name(int i) { return numbered("A", i, 4); }
inline void ascending(Builder& b, int n) {
    for (int i = 1; i <= n; ++i) b.add(ascending_name(i), numbered("T", i));
}
inline void asc28(Builder& b) { ascending(b, 28); }
inline void asc196(Builder& b) { ascending(b, 196); }
inline void asc197(Builder& b) { ascending(b, 197); }
inline void asc210(Builder& b) { ascending(b, 210); }
inline void asc211(Builder& b) { ascending(b, 211); }
inline void asc392(Builder& b) { ascending(b, 392); }
inline void asc2744(Builder& b) { ascending(b, 2744); }
// Two full leaves, A0001-A0014 and A0015-A0028, with A0014 deleted: the
// first leaf has room.
inline void asc28_room_left(Builder& b) {
    ascending(b, 28);
    b.remove(14);
}
// Three levels: two full nodes of 14 full leaves under the root; the second
// leaf of the first node (A0015-A0028) emptied, so that node has room.
inline void asc392_room_left(Builder& b) {
    ascending(b, 392);
    for (uint32_t n = 15; n <= 28; ++n) b.remove(n);
}
// As asc392, with 13 of the 14 entries of the second leaf deleted.
inline void asc392_one_left(Builder& b) {
    ascending(b, 392);
    for (uint32_t n = 15; n <= 27; ++n) b.remove(n);
}

// Four hundred loans of one borrower, but for loan 200 (another borrower,
// after them in key order): a run of equal values over 29 leaves, three
// levels deep.
inline void run400(Builder& b) {
    for (int i = 1; i <= 400; ++i) b.add(i == 200 ? "RUO" : "RUN", numbered("T", i));
}
// As run400, with loan 200 deleted: the free chain gives its slot back.
inline void run400_gap(Builder& b) {
    run400(b);
    b.remove(200);
}

// ------------------------------------------------------------------ cases

enum class Op { kAdd, kPut, kDelete };

// One operation on one shape of files.
struct Case {
    const char* name;
    void (*build)(Builder&);
    Op op;
    uint32_t record;  // PUT and DELETE: the loan changed or deleted
    Loan values;      // ADD and PUT: the new values
    int min_depth;    // the key's depth the shape must have
    int leaf_change;  // leaves the operation adds (a split) or removes
    bool io = false;  // also run through the I/O-fault tests
};

// The cases of the crash, power-loss and I/O-fault tests: every way an add,
// a change and a delete can change the tree, at depths 1 to 3 (and from 3
// to 4).
const Case kFaultCases[] = {
    {"add into one leaf", one_leaf, Op::kAdd, 0, {"Borrower 2a", "NEW", "added"}, 1, 0},
    {"add splits the full root leaf", full_root_leaf, Op::kAdd, 0, {"L15", "NEW", ""}, 1, 1, true},
    {"add past the end of a full leaf", full_root_leaf, Op::kAdd, 0, {"Z", "NEW", ""}, 1, 1},
    {"add at depth 3", depth_three, Op::kAdd, 0, {"B5005", "NEW", "x"}, 3, 0, true},
    {"add reuses the free chain's head", free_chain, Op::kAdd, 0, {"F00", "NEW", "reused"}, 1, 0, true},
    {"add of a blank borrower reuses a slot", free_chain, Op::kAdd, 0, {"", "NOKEY", ""}, 1, 0},
    {"add past the end into a last leaf with room at depth 3", asc197, Op::kAdd, 0, {"Z", "NEW", ""}, 3, 0},
    {"add past the end of a full last leaf at depth 3", asc210, Op::kAdd, 0, {"Z", "NEW", ""}, 3, 1},
    {"add past the end of a full path grows a new root", asc196, Op::kAdd, 0, {"Z", "NEW", ""}, 2, 1},
    {"add passes itself to the left neighbour", asc28_room_left, Op::kAdd, 0, {"A0014x", "NEW", ""}, 2, 0},
    {"add passes the leaf's first entry to the left neighbour",
     asc28_room_left,
     Op::kAdd,
     0,
     {"A0015x", "NEW", ""},
     2,
     0},
    {"add splits a leaf under a parent with room at depth 3", asc211, Op::kAdd, 0, {"A0200x", "NEW", ""}, 3, 1},
    {"add splits a leaf and its full parent at depth 3", asc392, Op::kAdd, 0, {"A0300x", "NEW", ""}, 3, 1, true},
    {"add splits the first leaf of a full parent at depth 3", asc392, Op::kAdd, 0, {"A0200x", "NEW", ""}, 3, 1},
    {"add passes a new leaf to the parent's left neighbour",
     asc392_room_left,
     Op::kAdd,
     0,
     {"A0200x", "NEW", ""},
     3,
     1},
    {"add passes the parent's first child to its left neighbour",
     asc392_room_left,
     Op::kAdd,
     0,
     {"A0300x", "NEW", ""},
     3,
     1},
    {"add splits every level and the tree grows to depth 4", asc2744, Op::kAdd, 0, {"A1500x", "NEW", ""}, 3, 1},
    {"change moves the borrower in one leaf", one_leaf, Op::kPut, 2, {"Aaron", "T1", "moved"}, 1, 0},
    {"change of tape and comment only", one_leaf, Op::kPut, 4, {"Borrower 4", "T9", "only the comment"}, 1, 0, true},
    {"change moves the entry into a split", three_full_leaves, Op::kPut, 1, {"M40X", "T1", ""}, 2, 1, true},
    {"change moves the entry to the front at depth 3", depth_three, Op::kPut, 10, {"A FIRST", "T9", ""}, 3, 0},
    {"change beside the free chain", free_chain, Op::kPut, 12, {"F99", "T12", "c"}, 1, 0},
    {"change empties the last leaf and splits a full first node", asc211, Op::kPut, 211, {"A0100x", "T", ""}, 3, 0},
    {"delete from one leaf", one_leaf, Op::kDelete, 3, {}, 1, 0},
    {"delete of a leaf's last entry lowers the values above", asc28, Op::kDelete, 14, {}, 2, 0},
    {"delete empties a leaf and the root collapses", lone_last_entry, Op::kDelete, 15, {}, 2, -1, true},
    {"delete at depth 3", depth_three, Op::kDelete, 100, {}, 3, 0, true},
    {"delete empties the last leaf at depth 3", asc211, Op::kDelete, 211, {}, 3, -1},
    {"delete empties a leaf and its parent and the root collapses", asc197, Op::kDelete, 197, {}, 3, -1},
    {"delete empties a leaf in the middle at depth 3", asc392_one_left, Op::kDelete, 28, {}, 3, -1},
    {"delete of the last live record", free_chain, Op::kDelete, 20, {}, 1, 0, true},
    {"delete of the first live record", free_chain, Op::kDelete, 1, {}, 1, 0},
    {"add into the middle of a run of one borrower", run400_gap, Op::kAdd, 0, {"Run", "NEW", ""}, 3, 1, true},
    {"change moves an entry into the middle of a run", run400, Op::kPut, 200, {"RUN", "T200", ""}, 3, 1},
    {"delete from the middle of a run", run400, Op::kDelete, 150, {}, 3, 0, true},
};

// Every loan of `before` but the cut one is in `after` unchanged; the cut one
// is in its old or its new state (for a delete: there or gone); nothing else
// is there.
inline void expect_loans(const Case& c, uint32_t cut, const Loans& before, const Loans& after) {
    for (const auto& [n, l] : before) {
        if (n == cut) continue;
        auto it = after.find(n);
        if (it == after.end()) {
            ADD_FAILURE() << "committed loan " << n << " " << describe(l) << " is lost";
        } else {
            EXPECT_EQ(it->second, l) << "loan " << n << " changed to " << describe(it->second);
        }
    }
    for (const auto& [n, l] : after) {
        if (n != cut && before.count(n) == 0) ADD_FAILURE() << "a loan appeared in slot " << n << ": " << describe(l);
    }
    auto now = after.find(cut);
    const bool present = now != after.end();
    switch (c.op) {
    case Op::kAdd:
        if (present) {
            EXPECT_EQ(now->second, c.values) << "the added loan is " << describe(now->second);
        }
        break;
    case Op::kPut:
        ASSERT_TRUE(present) << "the changed loan " << cut << " is lost";
        EXPECT_TRUE(now->second == before.at(cut) || now->second == c.values)
            << "the changed loan is neither old nor new: " << describe(now->second);
        break;
    case Op::kDelete:
        if (present) {
            EXPECT_EQ(now->second, before.at(cut)) << "the deleted loan is " << describe(now->second);
        }
        break;
    }
}

// The loans with the cut operation done.
inline Loans loans_after(const Case& c, uint32_t cut, Loans loans) {
    if (c.op == Op::kDelete) loans.erase(cut);
    else loans[cut] = c.values;
    return loans;
}

// ------------------------------------------------------------------ fixture

// The scripted console, noting how the run left the machine when it ends:
// the test sees the run's end only after the stack has unwound through the
// procedures, which close their screens on the way.
class ExitNotingConsole : public platform::ScriptedConsole {
public:
    [[noreturn]] void exit(int code) override {
        exit_cursor = cursor();
        open_at_exit = data::TAP().is_open();
        ScriptedConsole::exit(code);
    }
    platform::Cursor exit_cursor;
    bool open_at_exit = false;
};

class LoanFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_data_layers();
        platform::set_console(&con);
        quick.set_commits(false);
        platform::set_halt_handler(throw_halt);
    }
    void TearDown() override {
        reset_data_layers();
        platform::set_console(nullptr);
    }

    // The loan file of a folder, closed, to be opened through fs.
    void use(const std::string& folder, platform::FileService* fs) {
        data::reset_data_layer();
        con.set_directory(folder);
        platform::set_files(fs);
        platform::set_halt_handler(throw_halt);
    }

    // Makes the case's files in the folder; returns their loans.
    Loans build(const Case& c, const std::string& folder) {
        use(folder, &quick);
        EXPECT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
        EXPECT_EQ(data::CREATE(data::TAP()), 0);
        Builder b;
        c.build(b);
        data::reset_data_layer();
        const data::IntegrityReport r = data::check_folder(folder);
        EXPECT_TRUE(r.ok()) << c.name << "\n" << r.summary();
        EXPECT_GE(r.depth, static_cast<uint32_t>(c.min_depth)) << c.name;
        return b.loans;
    }

    // The operation did to the tree what the case says: the leaves of the
    // folder after it against those of the folder before.
    static void expect_shape_change(const Case& c, const std::string& before, const std::string& after) {
        const data::IntegrityReport a = data::check_folder(before), z = data::check_folder(after);
        EXPECT_TRUE(z.ok()) << c.name << "\n" << z.summary();
        EXPECT_EQ(static_cast<int>(z.leaf_nodes) - static_cast<int>(a.leaf_nodes), c.leaf_change) << c.name;
    }

    // Opens the folder's loan file through fs, makes the record current and
    // sets the record area, calls arm() (which sets up the fault), and runs
    // the operation. Returns its error code; `cut` is the record number it
    // added, changed or deleted.
    uint16_t run_op(const Case& c, const std::string& folder, platform::FileService& fs,
                    const std::function<void()>& arm, uint32_t& cut) {
        use(folder, &fs);
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        if (c.op != Op::kAdd) {
            EXPECT_EQ(data::GET(data::TAP(), c.record), 0);
        }
        if (c.op != Op::kDelete) set_record(c.values);
        arm();
        cut = c.record;
        switch (c.op) {
        case Op::kAdd: {
            const uint16_t e = data::ADD(data::TAP());
            cut = data::POINTER(data::TAP());
            return e;
        }
        case Op::kPut:
            return data::PUT(data::TAP());
        case Op::kDelete:
            return data::DELETE(data::TAP());
        }
        return 0;
    }

    struct Lendo {
        int code;
        std::string out;
    };
    Lendo lendo(const std::string& command, const std::string& folder) {
        data::reset_data_layer();
        platform::set_files(&quick);
        std::ostringstream out, err;
        const int code = lendo::run_lendo({command, folder}, out, err);
        data::reset_data_layer();
        platform::set_halt_handler(throw_halt);
        return Lendo{code, out.str() + err.str()};
    }

    // After a fault: lendo check, and when it finds damage lendo rebuild and
    // check again, which must then find the files sound. Returns the exit
    // code of the first check.
    int recover(const std::string& folder) {
        const Lendo check = lendo("check", folder);
        EXPECT_TRUE(check.code == 0 || check.code == 1) << check.out;
        if (check.code == 1) {
            EXPECT_NE(check.out.find("problem"), std::string::npos) << check.out;
            const Lendo rebuild = lendo("rebuild", folder);
            EXPECT_EQ(rebuild.code, 0) << rebuild.out;
            const Lendo again = lendo("check", folder);
            EXPECT_EQ(again.code, 0) << again.out;
        }
        return check.code;
    }

    // The error code of the last halt reported in the folder's dump file; 0
    // when there is no dump file.
    static int dump_code(const std::string& folder) {
        const auto dump = read_file(folder + "/MIRVANE.DMP");
        if (dump.empty()) return 0;
        const std::string d(dump.begin(), dump.end());
        const size_t at = d.rfind("ERROR CODE:");
        return at == std::string::npos ? -1 : std::atoi(d.c_str() + at + 11);
    }

    // The loans in the folder by record number, read with GET, and the
    // record numbers in the key's order, read with SET and NEXT.
    void read_back(const std::string& folder, Loans& loans, std::vector<uint32_t>& order) {
        use(folder, &quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        const uint32_t slots = data::TAP().df.header().slot_count;
        for (uint32_t n = 1; n <= slots; ++n)
            if (data::GET(data::TAP(), n) == 0) loans[n] = record_loan();
        data::SET(data::TAP_LENDO_KEY());
        for (uint32_t steps = 0; data::NEXT(data::TAP()) == 0 && steps <= slots; ++steps)
            order.push_back(data::POINTER(data::TAP()));
        data::reset_data_layer();
    }

    // Reads the recovered folder and compares it with the model: every loan
    // committed before the fault there and unchanged, the cut loan old or
    // new, and the key listing exactly the loans read.
    void expect_recovered(const Case& c, uint32_t cut, const Loans& before, const std::string& folder) {
        Loans after;
        std::vector<uint32_t> order;
        try {
            read_back(folder, after, order);
        } catch (const HaltSeen& h) {
            data::reset_data_layer();
            ADD_FAILURE() << "halt " << h.code << " " << h.subject << " reading the recovered files";
            return;
        }
        expect_loans(c, cut, before, after);
        EXPECT_EQ(order, key_order_of(after));
    }

    ExitNotingConsole con;
    platform::PosixFileService quick;
};

}  // namespace vm::test::faults
