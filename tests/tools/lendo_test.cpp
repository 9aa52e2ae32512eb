// lendo check, rebuild, export and import on real loan files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "lendo_fixture.h"
#include "data/crc32c.h"
#include "data/integrity.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/le.h"
#include "support/platform/fault_files.h"
#include "platform/file_service.h"
#include "support/platform/temp_dir.h"

namespace lendo {
namespace {

using vm::test::read_file;
using vm::test::TempDir;
using vm::test::write_file;

using test::Result;

std::string name(const char* prefix, int i) { return test::numbered(prefix, i); }

class LendoTest : public test::LendoFixture {
protected:
    // Runs data operations in dir with commits off.
    template <typename Fn>
    void in_folder(const std::string& dir, Fn fn) {
        // The data layer is given no folder, so the process itself moves into dir and back. A
        // failing ASSERT returns from the function it stands in, which must therefore return void;
        // one that fails inside add or remove leaves only that call, and the steps after fn()
        // still run.
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        vm::platform::set_files(&quick);
        // Error 2 after OPEN is answered with CREATE, so one helper serves a fresh folder and one
        // that already holds files. fn then works on the created table without a second OPEN.
        vm::data::OPEN(vm::data::TAP());
        if (vm::platform::error_code() == 2) vm::data::CREATE(vm::data::TAP());
        fn();
        vm::data::CLOSE(vm::data::TAP());
        vm::platform::set_files(nullptr);
        ASSERT_EQ(::chdir(old), 0);
    }

    static void add(const std::string& borrower, const std::string& tape = "T", const std::string& comment = "") {
        auto& r = vm::data::RECORD();
        vm::data::set_field(r.borrow, sizeof r.borrow, borrower);
        vm::data::set_field(r.tape, sizeof r.tape, tape);
        vm::data::set_field(r.comment, sizeof r.comment, comment);
        ASSERT_EQ(vm::data::ADD(vm::data::TAP()), 0);
    }
    // An add of borrower to the folder, run from it, with the program
    // crashed at the third file event of `events` (nothing written from
    // there on), then the data layer ended.
    void add_crashing_at_third(unsigned events, const std::string& borrower) {
        vm::platform::PosixFileService posix;
        vm::platform::FaultFileService faults(posix);
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        vm::platform::set_files(&faults);
        ASSERT_EQ(vm::data::OPEN(vm::data::TAP()), 0);
        faults.crash_at(3, events);
        add(borrower);
        vm::data::CLOSE(vm::data::TAP());
        vm::platform::set_files(nullptr);
        vm::data::reset_data_layer();
        ASSERT_EQ(::chdir(old), 0);
    }
    static void remove(uint32_t n) {
        ASSERT_EQ(vm::data::GET(vm::data::TAP(), n), 0);
        ASSERT_EQ(vm::data::DELETE(vm::data::TAP()), 0);
    }

    // The borrowers in key order as the program reads them.
    std::vector<std::string> key_order(const std::string& dir) {
        std::vector<std::string> out;
        in_folder(dir, [&] {
            EXPECT_EQ(vm::platform::error_code(), 0);
            // SET puts the reading position at the start of the key, and a nonzero result from
            // NEXT ends the loop. A loan with a blank borrower has no key entry and so is missing
            // from the list.
            vm::data::SET(vm::data::TAP_LENDO_KEY());
            while (vm::data::NEXT(vm::data::TAP()) == 0)
                out.push_back(vm::data::field_text(vm::data::RECORD().borrow, 30));
        });
        return out;
    }

    void make_shape(const std::string& dir, const std::string& shape) {
        in_folder(dir, [&] {
            if (shape == "one leaf") {
                // 7 and 9 have no common factor, so the nine names come once each but out of
                // order: 0, 7, 5, 3, 1, 8, 6, 4, 2.
                for (int i = 0; i < 9; ++i) add(name("B", i * 7 % 9));
            } else if (shape == "depth 3") {
                // The numbers run 0, 919, 838, 757 and so on; 7919 and 1000 have no common factor,
                // so all 320 differ. That many need a third level, because a node holds 14 entries
                // and two levels reach no further than 14 * 14 = 196.
                for (int i = 0; i < 320; ++i) add(name("B", i * 7919 % 1000));
                // Slots 3, 9, ... 297 are freed, 50 in all. The 21 loans added next take freed
                // slots, which leaves 29 deleted slots, 291 live loans and 290 key entries.
                for (uint32_t n = 3; n <= 300; n += 6) remove(n);
                for (int i = 0; i < 20; ++i) add(name("R", i));  // reuses freed slots
                add("");                                         // a blank borrower: no key entry
            }
        });
    }
};

TEST_F(LendoTest, CheckReportsSoundFilesOfEveryShape) {
    for (const char* shape : {"empty", "one leaf", "depth 3"}) {
        TempDir d;
        make_shape(d.path(), shape);
        const Result r = lendo({"check", d.path()});
        EXPECT_EQ(r.code, 0) << shape << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("sound"), std::string::npos) << shape;
        if (std::string(shape) == "depth 3") {
            EXPECT_NE(r.out.find("depth 3"), std::string::npos) << r.out;
        }
    }
}

// Damage done to sound files, each of which check must find without writing.
struct Damage {
    const char* name;
    void (*apply)(const std::string& dir);
};

void patch(const std::string& path, size_t at, std::vector<unsigned char> bytes) {
    auto b = read_file(path);
    // Bytes are replaced in place and the size stays the same; a patch running past the end fails
    // here instead of writing outside the buffer.
    ASSERT_LE(at + bytes.size(), b.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    write_file(path, b);
}

const Damage kDamages[] = {
    {"wrong deleted count",
     [](const std::string& d) {
         // Four bytes, lowest first, at offset 9: the count becomes 9 while 29 slots are deleted.
         patch(d + "/LENDO.DAT", 9, {9, 0, 0, 0});
     }},
    {"wrong key entry count",
     [](const std::string& d) {
         // The count at offset 4 becomes 255, while the key holds 290 entries.
         patch(d + "/LENDO.K01", 4, {0xFF, 0, 0, 0});
     }},
    {"free chain cycle",
     [](const std::string& d) {
         // The chain head's link points back at the head.
         auto b = read_file(d + "/LENDO.DAT");
         // The low two bytes are enough, as the file has 320 slots. Slot n starts at 191 + (n - 1)
         // * 75 and its link follows the status byte: for a head of 3 that is 191 + 150 + 1 = 342.
         const uint32_t head = b[33] | b[34] << 8;
         patch(d + "/LENDO.DAT", 191 + (head - 1) * 75 + 1,
               {static_cast<unsigned char>(head), static_cast<unsigned char>(head >> 8), 0, 0});
     }},
    {"truncated data file",
     [](const std::string& d) {
         // A slot is 75 bytes, so losing 100 bytes takes away the last slot and 25 bytes of the
         // one before.
         std::filesystem::resize_file(d + "/LENDO.DAT", std::filesystem::file_size(d + "/LENDO.DAT") - 100);
     }},
    {"zeroed data header", [](const std::string& d) { patch(d + "/LENDO.DAT", 0, std::vector<unsigned char>(85, 0)); }},
    {"broken leaf chain",
     [](const std::string& d) {
         patch(d + "/LENDO.K01", 512 + 1, {0x7F, 0, 0, 0});
     }},
    {"missing key entry",
     [](const std::string& d) {
         // A record's borrower changed behind the key's back.
         patch(d + "/LENDO.DAT", 191 + 5, {'Z', 'Z', 'Z'});
     }},
};

TEST_F(LendoTest, CheckFindsEachKindOfDamageAndNeverWrites) {
    for (const Damage& dmg : kDamages) {
        TempDir d;
        make_shape(d.path(), "depth 3");
        dmg.apply(d.path());
        const auto data_before = read_file(d.file("LENDO.DAT"));
        const auto key_before = read_file(d.file("LENDO.K01"));
        const Result r = lendo({"check", d.path()});
        EXPECT_EQ(r.code, 1) << dmg.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("problem"), std::string::npos) << dmg.name << "\n" << r.out;
        EXPECT_EQ(read_file(d.file("LENDO.DAT")), data_before) << dmg.name;
        EXPECT_EQ(read_file(d.file("LENDO.K01")), key_before) << dmg.name;
    }
}

TEST_F(LendoTest, CheckOfAFolderWithoutFilesSaysSoWithCodeTwo) {
    const Result r = lendo({"check", dir.path()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("no loan files in " + dir.path() + " (there is no LENDO.DAT); nothing was done"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lendo({"check", dir.path() + "/nowhere"}).code, 2);
}

TEST_F(LendoTest, RebuildMakesTheFilesSoundAfterEachLoss) {
    struct Loss {
        const char* name;
        void (*apply)(const std::string& dir);
    };
    // The first two cases lose only key data, which rebuild can make again from the slots. The
    // last two damage the data file's header and leave the slots alone.
    const Loss losses[] = {
        {"key file deleted", [](const std::string& d) { std::remove((d + "/LENDO.K01").c_str()); }},
        {"key file truncated", [](const std::string& d) { std::filesystem::resize_file(d + "/LENDO.K01", 700); }},
        {"broken free chain",
         [](const std::string& d) {
             patch(d + "/LENDO.DAT", 33, {0xFF, 0x7F, 0, 0});
         }},
        {"slot count beyond the file",
         [](const std::string& d) {
             patch(d + "/LENDO.DAT", 5, {0xFF, 0x01, 0, 0});
         }},
    };
    for (const Loss& loss : losses) {
        TempDir d;
        make_shape(d.path(), "depth 3");
        const std::vector<std::string> before = key_order(d.path());
        loss.apply(d.path());
        const Result r = lendo({"rebuild", d.path()});
        EXPECT_EQ(r.code, 0) << loss.name << "\n" << r.out << r.err;
        EXPECT_EQ(lendo({"check", d.path()}).code, 0) << loss.name;
        EXPECT_EQ(key_order(d.path()), before) << loss.name;
    }
}

TEST_F(LendoTest, RebuildKeepsACopyWhenItRepairsTheDataFile) {
    make_shape(dir.path(), "depth 3");
    const auto original = read_file(dir.file("LENDO.DAT"));
    patch(dir.file("LENDO.DAT"), 9, {0, 0, 0, 0});  // deleted count
    const auto damaged = read_file(dir.file("LENDO.DAT"));
    const Result r = lendo({"rebuild", dir.path()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("deleted count 0 changed to"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir.file("LENDO.DAT.bak")), damaged);
    // Only the count went back; the time stamp and everything else are as they were.
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), original);
}

TEST_F(LendoTest, RebuildCreatesAnewADataFileCutShortWhileBeingCreated) {
    // 0 leaves nothing, 40 ends inside the 85-byte header, and 150 ends inside the descriptor
    // area, which runs from byte 85 up to byte 191.
    for (size_t size : {size_t{0}, size_t{40}, size_t{150}}) {
        TempDir d;
        make_shape(d.path(), "empty");
        std::filesystem::resize_file(d.file("LENDO.DAT"), size);
        EXPECT_NE(lendo({"check", d.path()}).code, 0) << size;
        const Result r = lendo({"rebuild", d.path()});
        EXPECT_EQ(r.code, 0) << size << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("created anew"), std::string::npos) << r.out;
        // 191 bytes are the header and descriptor area with no slot after them; 1024 bytes are the
        // key file's header block and one node.
        EXPECT_EQ(read_file(d.file("LENDO.DAT")).size(), 191u) << size;
        EXPECT_EQ(read_file(d.file("LENDO.K01")).size(), 1024u) << size;
        EXPECT_EQ(read_file(d.file("LENDO.DAT.bak")).size(), size);
        EXPECT_EQ(lendo({"check", d.path()}).code, 0) << size;
    }
}

// A crash in the middle of writing an add in place: its record is in the
// journal, so check reads the files through it and finds them sound, and
// rebuild (as any writer) writes the edit in first.
TEST_F(LendoTest, ACrashCutAnAddShortAfterItsCommitLosesNothing) {
    make_shape(dir.path(), "one leaf");
    const std::vector<std::string> before = key_order(dir.path());
    // The journal's record and the data header reach the disk, the slot and
    // the key do not.
    ASSERT_NO_FATAL_FAILURE(add_crashing_at_third(vm::platform::FaultFileService::kWrite, "NEW LOAN"));
    Result r = lendo({"check", dir.path()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("journal: 1 committed edit not yet in the loan files"), std::string::npos) << r.out;
    r = lendo({"rebuild", dir.path()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("journal: 1 edit that a crash had left in LENDO.JNL were written into the loan files first"),
              std::string::npos)
        << r.out;
    r = lendo({"check", dir.path()});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("journal:"), std::string::npos) << r.out;
    std::vector<std::string> after = key_order(dir.path());
    std::vector<std::string> expected = before;
    expected.push_back("NEW LOAN");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
}

// The CRC of the journal's first record, n bytes long, made right again.
void seal(std::vector<unsigned char>& j, uint32_t n) {
    constexpr size_t kRecord = 4096;
    vm::platform::put32(j.data() + kRecord + n - 4, vm::data::crc32c(j.data() + kRecord, n - 4));
}

// lendo check on the journal: what it holds is said, and every way it
// differs from what the writer writes is a problem rebuild deals with. The
// journal of each case is made from one that holds one committed edit the
// loan files do not (a crash after the record's flush).
TEST_F(LendoTest, CheckReportsWhatTheJournalHoldsAndEveryWayItIsWrong) {
    make_shape(dir.path(), "one leaf");
    // The crash comes after the record's write and flush.
    ASSERT_NO_FATAL_FAILURE(add_crashing_at_third(vm::platform::FaultFileService::kChanges, "NEW LOAN"));
    const std::string jnl = dir.file("LENDO.JNL");
    const std::vector<unsigned char> one = vm::test::read_file(jnl), dat = vm::test::read_file(dir.file("LENDO.DAT"));
    constexpr size_t kRecord = 4096;  // the first record
    const uint32_t length = one[kRecord + 4] | one[kRecord + 5] << 8 | one[kRecord + 6] << 16;
    struct Case {
        const char* name;
        void (*spoil)(std::vector<unsigned char>& j, std::vector<unsigned char>& d, uint32_t length);
        int code;
        const char* says;  // on standard output
    } cases[] = {
        {"one committed edit", [](std::vector<unsigned char>&, std::vector<unsigned char>&, uint32_t) {}, 0,
         "journal: 1 committed edit not yet in the loan files (records "},
        {"the record cut short",
         [](std::vector<unsigned char>& j, std::vector<unsigned char>&, uint32_t n) { j[kRecord + n - 2] ^= 1; }, 0,
         " is cut short: an edit a crash broke off before it was committed; it is not used"},
        {"the header damaged", [](std::vector<unsigned char>& j, std::vector<unsigned char>&, uint32_t) { j[20] ^= 1; },
         1, "journal file, header: not one this program writes"},
        {"the loan files put back from elsewhere",
         [](std::vector<unsigned char>&, std::vector<unsigned char>& d, uint32_t) { d[75] ^= 1; }, 1,
         "journal file, records: 1 committed edits belong to other loan files"},
        // Records whose CRC is right but which this program never writes (the
        // edit is record 10: nine loans were added before it).
        {"a range more than the record holds",
         [](std::vector<unsigned char>& j, std::vector<unsigned char>&, uint32_t n) {
             ++j[kRecord + 24];
             seal(j, n);
         },
         1, "journal file, record 10: not a record this program writes; it and what follows are not used"},
        {"a range of a file that is neither loan file",
         [](std::vector<unsigned char>& j, std::vector<unsigned char>&, uint32_t n) {
             j[kRecord + 32] = 2;
             seal(j, n);
         },
         1, "journal file, record 10: not a record this program writes"},
        {"a range where no edit writes",
         [](std::vector<unsigned char>& j, std::vector<unsigned char>&, uint32_t n) {
             ++j[kRecord + 40];
             seal(j, n);
         },
         1, "journal file, record 10: writes 85 bytes at offset 1 of the data file, which no edit writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> j = one, d = dat;
        c.spoil(j, d, length);
        vm::test::write_file(jnl, j);
        vm::test::write_file(dir.file("LENDO.DAT"), d);
        const Result r = lendo({"check", dir.path()});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // check writes nothing.
        EXPECT_EQ(vm::test::read_file(jnl), j);
        EXPECT_EQ(vm::test::read_file(dir.file("LENDO.DAT")), d);
    }
}

// A stop after an edit's record was flushed, before its writes in place:
// the journal holds an edit the loan files do not.
void leave_committed_edit(const std::string& dir, const std::string& borrower) {
    vm::platform::PosixFileService posix;
    vm::platform::FaultFileService faults(posix);
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    vm::platform::set_files(&faults);
    ASSERT_EQ(vm::data::OPEN(vm::data::TAP()), 0);
    faults.crash_at(3, vm::platform::FaultFileService::kChanges);  // after the record's write and flush
    auto& r = vm::data::RECORD();
    vm::data::set_field(r.borrow, sizeof r.borrow, borrower);
    vm::data::set_field(r.tape, sizeof r.tape, "T");
    vm::data::set_field(r.comment, sizeof r.comment, "");
    EXPECT_EQ(vm::data::ADD(vm::data::TAP()), 0);
    vm::data::reset_data_layer();
    vm::platform::set_files(nullptr);
    ASSERT_EQ(::chdir(old), 0);
}

// export, find and report, where no writer has the folder and they can
// write it, first write in the edits a crash left in the journal, say so,
// and then read the loans with them; the files alone hold them afterwards.
TEST_F(LendoTest, ReadersWriteInWhatAStopLeftInTheJournalAndSaySo) {
    const std::vector<std::vector<std::string>> commands = {
        {"export"}, {"export", "--order", "record"}, {"find", "NEW"}, {"report"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
        TempDir d;
        make_shape(d.path(), "one leaf");
        leave_committed_edit(d.path(), "NEW LOAN");
        ASSERT_NE(lendo({"check", d.path()}).out.find("journal: 1 committed edit not yet in the loan files"),
                  std::string::npos);
        std::vector<std::string> args = command;
        args.push_back(d.path());
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err,
                  "lendo: 1 edit that LENDO.JNL held for the loan files in " + d.path() + " were written into them\n");
        EXPECT_NE(r.out.find("NEW LOAN"), std::string::npos) << r.out;
        // Written in: check finds nothing in the journal, and the next
        // reader says nothing.
        const Result c = lendo({"check", d.path()});
        EXPECT_EQ(c.code, 0) << c.out;
        EXPECT_EQ(c.out.find("journal:"), std::string::npos) << c.out;
        const Result again = lendo(args);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.out, r.out);
    }

    // Where they cannot write the folder, they read through the journal,
    // say so, and leave the files as they are.
    TempDir d;
    make_shape(d.path(), "one leaf");
    leave_committed_edit(d.path(), "NEW LOAN");
    const auto dat = read_file(d.file("LENDO.DAT")), jnl = read_file(d.file("LENDO.JNL"));
    ::chmod(d.path().c_str(), 0555);
    for (const char* f : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"}) ::chmod(d.file(f).c_str(), 0444);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(p[0]);
        // As root, permissions keep no one out: the child becomes nobody.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        const Result r = lendo({"export", d.path()});
        const std::string text = r.err + "\n--\n" + r.out;
        if (::write(p[1], text.data(), text.size()) < 0) ::_exit(101);
        ::_exit(r.code);
    }
    ::close(p[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(d.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.substr(0, text.find("\n--\n")), "lendo: LENDO.JNL holds 1 edit not yet in the loan files of " +
                                                       d.path() +
                                                       ", which cannot be written here; they are read from it\n");
    EXPECT_NE(text.find("NEW LOAN"), std::string::npos) << text;
    EXPECT_EQ(read_file(d.file("LENDO.DAT")), dat);
    EXPECT_EQ(read_file(d.file("LENDO.JNL")), jnl);
}

TEST_F(LendoTest, ExportThenImportGivesTheSameLoansInTheSameOrder) {
    in_folder(dir.path(), [&] {
        add("smith", "T1", "first, with a comma");
        // The literal is split because b and e are hex digits: in one piece they would be read as
        // part of the escape.
        add("\x81"
            "ber",
            "T2", "say \"hi\"");  // u with diaeresis in code page 437
        // Differs from the first loan only in case. The key folds case, so both have the same
        // value, and the round trip must keep their order too.
        add("SMITH", "T3");
        add("adams", "T4");
    });
    const Result exported = lendo({"export", dir.path()});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_NE(exported.out.find("\xC3\xBC"
                                "ber"),
              std::string::npos)
        << exported.out;  // UTF-8
    TempDir target;
    const std::string csv = target.file("loans.csv");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before import reads it.
    std::ofstream(csv, std::ios::binary) << exported.out;
    const Result imported = lendo({"import", csv, target.path()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(key_order(target.path()), key_order(dir.path()));
    EXPECT_EQ(lendo({"check", target.path()}).code, 0);
    const Result json = lendo({"export", "--format", "json", "--order", "record", target.path()});
    // adams was record 4 in the source and is record 1 here, since export wrote the loans in key
    // order and import added them in the order of the rows.
    const std::string first = "{\"record\":1,\"borrower\":\"adams\",\"tape\":\"T4\",\"comment\":\"\"}\n";
    EXPECT_EQ(json.out.substr(0, first.size()), first);
}

TEST_F(LendoTest, ImportWithOneBadRowWritesNothingAndNamesTheLine) {
    struct Bad {
        const char* row;
        const char* says;
    };
    const Bad bads[] = {
        {"3,,T3,", "borrower is blank"},
        {"3,Carol,,", "tape is blank"},
        {"3,Carol,TAPE-NUMBER-11,", "tape is longer than 10"},
        {"3,Carol,T3", "malformed row"},
        {"3,Carol \xE2\x82\xAC,T3,", "no form"},  // the euro sign is not in code page 437
    };
    for (const Bad& bad : bads) {
        TempDir d;
        const std::string csv = d.file("in.csv");
        std::ofstream(csv, std::ios::binary) << "record,borrower,tape,comment\r\n1,Alice,T1,\r\n2,Bob,T2,\r\n"
                                             << bad.row << "\r\n";
        const Result r = lendo({"import", csv, d.path()});
        EXPECT_EQ(r.code, 1) << bad.row;
        EXPECT_NE(r.err.find("in.csv:4:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(bad.says), std::string::npos) << r.err;
        EXPECT_FALSE(vm::test::file_exists(d.file("LENDO.DAT"))) << bad.row;
    }
}

// Every command works on the folder it is given and leaves the current
// folder of the process as it was, with nothing made in it.
TEST_F(LendoTest, CommandsUseTheirFolderAndLeaveTheCurrentFolderAlone) {
    make_shape(dir.path(), "one leaf");
    TempDir here, input;
    const std::string csv = input.file("in.csv");
    std::ofstream(csv, std::ios::binary) << "borrower,tape,comment\nNEW,T9,\n";
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(here.path().c_str()), 0);
    // import comes last since it adds a loan; the nine from the shape and NEW make the ten counted
    // at the end.
    const std::vector<std::vector<std::string>> commands = {
        {"check", dir.path()},     {"rebuild", dir.path()}, {"export", dir.path()},
        {"find", "B", dir.path()}, {"report", dir.path()},  {"import", csv, dir.path()},
    };
    for (const auto& args : commands) {
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.out << r.err;
        char now[4096];
        ASSERT_NE(::getcwd(now, sizeof now), nullptr);
        EXPECT_EQ(std::string(now), here.path()) << args[0];
        EXPECT_TRUE(std::filesystem::is_empty(here.path())) << args[0];
    }
    // The process leaves this folder before the destructor of here runs.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(key_order(dir.path()).size(), 10u);
}

TEST_F(LendoTest, HelpAndUsageErrors) {
    const Result help = lendo({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("rebuild"), std::string::npos);
    EXPECT_EQ(lendo({}).code, 2);
    EXPECT_EQ(lendo({"frobnicate"}).code, 2);
    EXPECT_EQ(lendo({"export", "--format", "xml", dir.path()}).code, 2);
    EXPECT_EQ(lendo({"import"}).code, 2);
}

// The exit statuses scripts rely on, each case of them on sound files with
// loans: a wrong command line ends with 2 whatever the command, writes
// nothing to standard output and says what is wrong; find that matches
// nothing ends with 1; help ends with 0.
TEST_F(LendoTest, EachCaseEndsWithTheStatusItsNameSays) {
    make_shape(dir.path(), "one leaf");
    const std::string d = dir.path();
    EXPECT_EQ(kExitDone, 0);
    EXPECT_EQ(kExitDamaged, 1);
    EXPECT_EQ(kExitRefused, 1);
    EXPECT_EQ(kExitNoMatch, 1);
    EXPECT_EQ(kExitUnusable, 2);
    EXPECT_EQ(kExitFailed, 2);
    EXPECT_EQ(kExitUsage, 2);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // what standard error holds ("" nothing)
    };
    const Case cases[] = {
        {{}, kExitUsage, "Usage: lendo COMMAND"},
        {{"frobnicate", d}, kExitUsage, "unknown command 'frobnicate'"},
        {{"check", "--frob", d}, kExitUsage, "check: unknown option --frob"},
        {{"check", d, d}, kExitUsage, "wrong number of arguments"},
        {{"rebuild", "--lf", d}, kExitUsage, "rebuild: unknown option --lf"},
        {{"export", "--format", "xml", d}, kExitUsage, "unknown format 'xml' (csv or json)"},
        {{"export", "--order", "tape", d}, kExitUsage, "unknown order 'tape' (key or record)"},
        {{"export", d, "--format"}, kExitUsage, "--format needs a value"},
        {{"import", "--format", "xml", "in.csv", d}, kExitUsage, "unknown format 'xml' (csv or json)"},
        {{"import", "--separator", "ab", "in.csv", d}, kExitUsage, "--separator takes one character"},
        {{"import", "--format=json", "--separator=;", "in.csv", d}, kExitUsage, "--separator is for CSV input"},
        {{"import", "--ignore-column", "", "in.csv", d}, kExitUsage, "--ignore-column needs the name of a column"},
        {{"import"}, kExitUsage, "wrong number of arguments"},
        {{"find", "--format", "xml", "B", d}, kExitUsage, "unknown format 'xml' (table, csv or json)"},
        {{"find", "", d}, kExitUsage, "the text to find is empty"},
        {{"find", "nobody at all", d}, kExitNoMatch, ""},
        {{"find", "B", d}, kExitDone, ""},
        {{"report", "--by", "date", d}, kExitUsage, "unknown order 'date' (borrower or tape)"},
        {{"report", "--page-lines", "x", d}, kExitUsage, "--page-lines takes a number of lines"},
        {{"report", "--page-lines", "3", d}, kExitUsage, "a page must have at least 6 lines"},
        {{"--help"}, kExitDone, ""},
        {{"report", "--help"}, kExitDone, ""},
        {{"check", d}, kExitDone, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const std::vector<uint8_t> dat = read_file(dir.file("LENDO.DAT")), key = read_file(dir.file("LENDO.K01"));
        const Result r = lendo(c.args);
        EXPECT_EQ(r.code, c.status) << r.out << r.err;
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.status == kExitUsage) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(read_file(dir.file("LENDO.DAT")), dat);
        EXPECT_EQ(read_file(dir.file("LENDO.K01")), key);
    }
}

}  // namespace
}  // namespace lendo
