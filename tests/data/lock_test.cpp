// One writer per folder: the lock OPEN takes on the data file, the shared
// lock of a read-only open, what a refused open reports, and the folder a
// file is found in.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data_fixture.h"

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

// A lock on the file taken through a description of its own, as another
// program's would be.
class ForeignLock {
public:
    ForeignLock(const std::string& path, bool exclusive) {
        fd_ = ::open(path.c_str(), exclusive ? O_RDWR : O_RDONLY | O_CLOEXEC);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        ok_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    ~ForeignLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class LockTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        g_in_use_path.clear();
        g_in_use_pid = -1;
        g_in_use_calls = 0;
        set_in_use_handler(note_in_use);
        create();
        add("SMITH");
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    }
    void TearDown() override {
        set_in_use_handler(nullptr);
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
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ForeignLock held(dat(), true);
        char c = held.ok() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);
    EXPECT_EQ(g_in_use_pid, static_cast<long>(child));
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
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
