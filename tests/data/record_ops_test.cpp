// The record operations' error codes, the implicit opens with their halts,
// and what each leaves in the record area and the file state.
#include <cstring>

#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

class RecordOpsTest : public DataTest {
protected:
    // Copies the first 70 bytes of the shared record area, with an explicit length so that a zero
    // byte does not cut the copy short. Being a copy, a snapshot taken before an operation stays
    // as it was for comparison afterwards.
    std::string area() const { return std::string(reinterpret_cast<const char*>(&data::RECORD()), 70); }
};

TEST_F(RecordOpsTest, GetOutOfRangeOrDeletedReports35AndLeavesTheRecord) {
    create();
    EXPECT_EQ(data::GET(data::TAP(), 1), 35);  // empty file
    add_all({"A", "B", "C"});
    ASSERT_EQ(data::GET(data::TAP(), 2), 0);
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    // A value that no stored record holds, so a failed GET that copied even part of a slot into
    // the area would show.
    data::set_field(data::RECORD().borrow, 30, "KEEP ME");
    const std::string before = area();
    // With 1 and 3 live, these are the number below the first record, the deleted slot, one past
    // the last slot, and the largest 32-bit value, where an offset computed from the number could
    // wrap.
    for (uint32_t n : {0u, 2u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(data::GET(data::TAP(), n), 35) << n;
        EXPECT_EQ(platform::error_code(), 35) << n;
        EXPECT_EQ(area(), before) << n;
        EXPECT_EQ(data::POINTER(data::TAP()), 0u) << n;
    }
    EXPECT_EQ(data::DELETE(data::TAP()), 33);  // no current record after a failed GET
    EXPECT_EQ(data::PUT(data::TAP()), 33);
    // An earlier failure does not stick, and deleting 2 does not renumber the others: C is still
    // record 3.
    ASSERT_EQ(data::GET(data::TAP(), 3), 0);
    EXPECT_EQ(record_borrower(), "C");
    EXPECT_EQ(data::POINTER(data::TAP()), 3u);
}

TEST_F(RecordOpsTest, PutAndDeleteNeedAnOpenFileAndACurrentRecord) {
    // PUT and DELETE do not open the file themselves as GET and ADD do. A closed file gives the
    // same 33 as a missing current record, so the code alone does not tell the two apart.
    EXPECT_EQ(data::PUT(data::TAP()), 33);
    EXPECT_EQ(data::DELETE(data::TAP()), 33);
    create();
    EXPECT_EQ(data::PUT(data::TAP()), 33);  // nothing read yet
    add("A");
    EXPECT_EQ(data::POINTER(data::TAP()), 1u);  // the added record is current
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    EXPECT_EQ(data::POINTER(data::TAP()), 0u);
    EXPECT_EQ(data::DELETE(data::TAP()), 33);
    add("B");
    // SET on the key starts before its first entry. B is the only live record, so the first NEXT
    // reads it and the second runs off the end.
    data::SET(data::TAP_LENDO_KEY());
    EXPECT_EQ(data::NEXT(data::TAP()), 0);
    EXPECT_EQ(data::NEXT(data::TAP()), 33);
    EXPECT_EQ(data::DELETE(data::TAP()), 33);  // after a failed NEXT
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(data::POINTER(data::TAP()), 0u);
    EXPECT_EQ(data::PUT(data::TAP()), 33);
    EXPECT_EQ(data::CLOSE(data::TAP()), 37);
}

TEST_F(RecordOpsTest, IdenticalAddsGiveTwoRecordsInRecordNumberOrder) {
    create();
    // The borrowers are equal, so the key value cannot order the two; the tape field is there only
    // to tell which record was read.
    add("TWIN", "ONE");
    add("TWIN", "TWO");
    EXPECT_EQ(data::COUNT(data::TAP()), 2u);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 2u);
    data::SET(data::TAP_LENDO_KEY());
    ASSERT_EQ(data::NEXT(data::TAP()), 0);
    EXPECT_EQ(record_tape(), "ONE");
    ASSERT_EQ(data::NEXT(data::TAP()), 0);
    EXPECT_EQ(record_tape(), "TWO");
}

TEST_F(RecordOpsTest, AddLeavesTheRecordAreaAndDeleteUsesTheSavedKey) {
    create();
    add_all({"ADAMS", "BAKER"});
    data::set_field(data::RECORD().borrow, 30, "CLARK");
    const std::string before = area();
    ASSERT_EQ(data::ADD(data::TAP()), 0);
    EXPECT_EQ(area(), before);
    // The procedure changes the area after reading; DELETE still removes
    // the entry of the record as read.
    ASSERT_EQ(data::GET(data::TAP(), 1), 0);
    data::set_field(data::RECORD().borrow, 30, "SOMEONE ELSE");
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    // Three adds less one delete. Had DELETE looked for SOMEONE ELSE, the entry for ADAMS would
    // still be in the key.
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 2u);
    expect_intact();
}

TEST_F(RecordOpsTest, CountsAndBlankRecordKeepTheErrorCode) {
    create();
    // The blank borrower is stored but gets no key entry, hence 3 records in the file and 2 in the
    // key below.
    add_all({"A", "", "B"});
    data::GET(data::TAP(), 9);
    ASSERT_EQ(platform::error_code(), 35);
    EXPECT_EQ(data::COUNT(data::TAP()), 3u);
    EXPECT_EQ(platform::error_code(), 35);
    data::BLANKRECORD(data::TAP());
    EXPECT_EQ(platform::error_code(), 35);
    EXPECT_EQ(area(), std::string(70, ' '));
    EXPECT_EQ(data::POINTER(data::TAP()), 0u);
    EXPECT_EQ(platform::error_code(), 35);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 2u);
    EXPECT_EQ(platform::error_code(), 0);  // COUNT of the key clears it
}

TEST_F(RecordOpsTest, ClosedFileIsOpenedByGetAddCountAndSet) {
    create();
    add("A");
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and work only on global state.
        void (*op)();
    } cases[] = {
        {"GET", [] { EXPECT_EQ(data::GET(data::TAP(), 1), 0); }},
        {"ADD",
         [] {
             data::set_field(data::RECORD().borrow, 30, "B");
             EXPECT_EQ(data::ADD(data::TAP()), 0);
         }},
        {"COUNT(file)", [] { EXPECT_GE(data::COUNT(data::TAP()), 1u); }},
        {"COUNT(key)", [] { EXPECT_GE(data::COUNT(data::TAP_LENDO_KEY()), 1u); }},
        {"SET", [] { EXPECT_EQ(data::SET(data::TAP_LENDO_KEY()), 0); }},
    };
    // Closing first makes each operation do the opening itself. The cases share one file and ADD
    // enlarges it, so the counts are checked as at least 1.
    for (const Case& c : cases) {
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        c.op();
        EXPECT_TRUE(data::TAP().is_open()) << c.name;
    }
}

// There is no create() here, so the files do not exist and the open inside each operation fails.
// GET and ADD halt with code 2, SET and COUNT with 1024.
TEST_F(RecordOpsTest, FailedImplicitOpenHalts) {
    struct Case {
        const char* name;
        void (*op)();
        uint16_t code;
        const char* subject;
    } cases[] = {
        {"GET", [] { data::GET(data::TAP(), 1); }, 2, "ERROR FROM GET"},
        {"ADD", [] { data::ADD(data::TAP()); }, 2, "FILE SYSTEM ERROR IN ADD"},
        {"SET", [] { data::SET(data::TAP_LENDO_KEY()); }, 1024, "FILE SYSTEM ERROR IN SET"},
        {"SET(key, key)", [] { data::SET(data::TAP_LENDO_KEY(), data::TAP_LENDO_KEY()); }, 1024,
         "FILE SYSTEM ERROR IN SET"},
        {"COUNT(file)", [] { data::COUNT(data::TAP()); }, 1024, "FILE SYSTEM ERROR IN COUNT"},
        {"COUNT(key)", [] { data::COUNT(data::TAP_LENDO_KEY()); }, 1024, "FILE SYSTEM ERROR IN COUNT"},
    };
    for (const Case& c : cases) {
        try {
            c.op();
            // Reached only when the operation returns instead of halting; the failure is not
            // fatal, so the remaining cases still run.
            ADD_FAILURE() << c.name << " returned";
        } catch (const Halted& h) {
            EXPECT_EQ(h.code, c.code) << c.name;
            EXPECT_EQ(h.subject, c.subject) << c.name;
        }
    }
    // A failed open must not leave a new data file behind.
    EXPECT_FALSE(file_exists(dat()));
}

TEST_F(RecordOpsTest, ReadingAClosedFileReports33AndNothingElse) {
    EXPECT_EQ(data::NEXT(data::TAP()), 33);
    EXPECT_EQ(data::PREVIOUS(data::TAP()), 33);
    // SKIP returns 0 even on a closed file, where NEXT and PREVIOUS return 33. End and beginning
    // of file are both true at once, so a loop that runs until either one stops immediately.
    EXPECT_EQ(data::SKIP(data::TAP(), 3), 0);
    EXPECT_TRUE(data::IS_EOF(data::TAP()));
    EXPECT_TRUE(data::IS_BOF(data::TAP()));
    EXPECT_FALSE(file_exists(dat()));
}

TEST_F(RecordOpsTest, CreateOverAnOpenFileStartsAfresh) {
    create();
    add_all({"A", "B"});
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    // With no records the data file is 191 bytes, the offset at which slot 1 would begin, so both
    // old slots are gone.
    EXPECT_EQ(bytes(dat()).size(), 191u);
    EXPECT_EQ(bytes(k01()).size(), 1024u);
    // Still one data file and one key file: the second CREATE replaces the open pair and does not
    // add to it.
    EXPECT_EQ(data::open_files().size(), 2u);
}

TEST_F(RecordOpsTest, OpenFilesListsTheDataAndKeyFiles) {
    EXPECT_TRUE(data::open_files().empty());
    create();
    const auto list = data::open_files();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].kind, "FILE");
    EXPECT_EQ(list[0].state, 'S');
    EXPECT_EQ(list[0].path, dat());
    // The handle's number depends on what else the process has open, so only its being valid is
    // checked.
    EXPECT_GE(list[0].handle, 0);
    EXPECT_STREQ(list[1].kind, "KEY");
    EXPECT_EQ(list[1].state, ' ');
    EXPECT_EQ(list[1].path, k01());
    data::close_all_files();
    EXPECT_TRUE(data::open_files().empty());
    EXPECT_FALSE(data::TAP().is_open());
    // Closing everything leaves the files on disk, and the same file can be opened again.
    EXPECT_EQ(data::OPEN(data::TAP()), 0);
}

}  // namespace
}  // namespace vm::test
