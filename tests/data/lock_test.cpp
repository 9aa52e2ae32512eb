// One writer per folder: the lock OPEN takes on the data file, the shared
// lock of a read-only open, what a refused open reports, and the folder a
// file is found in.
#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data/data_fixture.h"
#include "support/platform/foreign_lock.h"

namespace vm::test {
namespace {

std::string g_in_use_path;
long g_in_use_pid = -1;
int g_in_use_calls = 0;

void note_in_use(std::string_view path, long pid) {
    g_in_use_path = std::string(path);
    g_in_use_pid = pid;
    ++g_in_use_calls;
}

class LockTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        g_in_use_path.clear();
        g_in_use_pid = -1;
        g_in_use_calls = 0;
        platform::set_in_use_handler(note_in_use);
        create();
        add("SMITH");
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    }
    void TearDown() override {
        platform::set_in_use_handler(nullptr);
        DataTest::TearDown();
    }
};

TEST_F(LockTest, AnotherWriterKeepsOpenOutAndNothingIsTouched) {
    const std::vector<unsigned char> before = bytes(dat());
    {
        ForeignLock other(dat(), true);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);
        EXPECT_FALSE(data::TAP().is_open());
        EXPECT_EQ(g_in_use_calls, 1);
        EXPECT_EQ(g_in_use_path, dat());
        EXPECT_EQ(g_in_use_pid, 0);  // a lock of this process: no other program to name
        data::TAP().set_read_only(true);
        EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);  // a reader waits for no writer either
        data::TAP().set_read_only(false);
    }
    EXPECT_EQ(bytes(dat()), before);
    // Once the other program has gone, the file opens.
    EXPECT_EQ(data::OPEN(data::TAP()), 0);
}

TEST_F(LockTest, ReadersShareTheFileButKeepAWriterOut) {
    {
        ForeignLock reader(dat(), false);
        ASSERT_TRUE(reader.ok());
        EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);
        data::TAP().set_read_only(true);
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        EXPECT_EQ(data::GET(data::TAP(), 1), 0);
        EXPECT_EQ(record_borrower(), "SMITH");
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    }
    // An open file keeps its lock until it is closed.
    data::TAP().set_read_only(false);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ForeignLock late(dat(), false);
    EXPECT_FALSE(late.ok());
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ForeignLock after(dat(), false);
    EXPECT_TRUE(after.ok());
}

TEST_F(LockTest, TheHolderIsNamedWhenItIsAnotherProcess) {
    {
        LockingProcess other(dat());
        ASSERT_TRUE(other.locked());
        EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);
        EXPECT_EQ(g_in_use_pid, static_cast<long>(other.pid()));
    }
    EXPECT_EQ(data::OPEN(data::TAP()), 0);
}

TEST_F(LockTest, AFolderOtherThanTheCurrentOneIsUsedWhenGiven) {
    TempDir other;
    data::TAP().set_folder(other.path());
    ASSERT_EQ(data::OPEN(data::TAP()), 2);
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
    EXPECT_EQ(data::TAP().path(), other.file("LENDO.DAT"));
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(read_file(other.file("LENDO.K01")).size(), 1024u);
    data::TAP().set_folder("");
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::COUNT(data::TAP()), 1u);  // the current folder's loan
}

}  // namespace
}  // namespace vm::test
