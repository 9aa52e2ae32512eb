// One writer per folder: the lock OPEN takes on the data file, the shared
// lock of a read-only open, what a refused open reports, and the folder a
// file is found in.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/forwarding_files.h"
#include "support/platform/deadline.h"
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

TEST_F(LockTest, AnotherWriterKeepsOpenOutAndNothingIsTouchedButAReaderOpens) {
    const std::vector<unsigned char> before = bytes(dat());
    {
        ForeignLock other(dat(), true);
        ASSERT_TRUE(other.ok());
        const Deadline limit("OPEN to refuse a LENDO.DAT another writer holds");
        EXPECT_EQ(data::OPEN(data::TAP()), data::kFileAlreadyLocked);
        EXPECT_FALSE(data::TAP().is_open());
        EXPECT_EQ(g_in_use_calls, 1);
        EXPECT_EQ(g_in_use_path, dat());
        EXPECT_EQ(g_in_use_pid, 0);  // a lock of this process: no other program to name
        // A reader opens beside the writer.
        data::TAP().set_read_only(true);
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        EXPECT_TRUE(data::TAP().journal_view().writer_present);
        EXPECT_EQ(data::GET(data::TAP(), 1), 0);
        EXPECT_EQ(record_borrower(), "SMITH");
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        data::TAP().set_read_only(false);
    }
    EXPECT_EQ(bytes(dat()), before);
    // Once the other program has gone, the file opens.
    EXPECT_EQ(data::OPEN(data::TAP()), 0);
}

// A reader keeps the files as they were when it began: the writer's edits
// are committed to the journal meanwhile and written in place once the
// reader lets go.
TEST_F(LockTest, AReaderKeepsTheFilesStillWhileTheWriterCommitsThroughTheJournal) {
    const std::vector<unsigned char> dat0 = bytes(dat()), k010 = bytes(k01());
    {
        ForeignLock reader(dat(), false);
        ASSERT_TRUE(reader.ok());
        const Deadline limit("OPEN beside a reader's shared lock on LENDO.DAT");
        ASSERT_EQ(data::OPEN(data::TAP()), 0);  // a writer opens beside a reader
        add("JONES");
        EXPECT_EQ(bytes(dat()), dat0);
        EXPECT_EQ(bytes(k01()), k010);
        // Committed: another program reading the folder sees both loans.
        const data::IntegrityReport r = data::check_folder(dir.path());
        EXPECT_TRUE(r.ok()) << r.summary();
        EXPECT_EQ(r.live_count, 2u);
        // While the reader stays, the checkpoint of the close waits for it
        // and then leaves the edit to the journal.
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        EXPECT_EQ(bytes(dat()), dat0);
        // The next writer takes it from there once the reader has gone.
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        EXPECT_EQ(data::COUNT(data::TAP()), 2u);
        EXPECT_EQ(bytes(dat()), dat0);
        reader.release();
        data::idle_files(1000);  // the files are let go: written in place
        EXPECT_NE(bytes(dat()), dat0);
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    }
    // Nothing left in the journal, and the files alone hold both loans.
    data::TAP().set_read_only(true);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::TAP().journal_view().records, 0u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    data::TAP().set_read_only(false);
    const data::IntegrityReport r = data::check_files(dat(), k01());
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.live_count, 2u);
}

// An open writer keeps its lock until it is closed.
TEST_F(LockTest, AWriterKeepsItsLockUntilItCloses) {
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ForeignLock late(dat(), true);
    EXPECT_FALSE(late.ok());
    ForeignLock reader(dat(), false);
    EXPECT_TRUE(reader.ok());
    reader.release();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ForeignLock after(dat(), true);
    EXPECT_TRUE(after.ok());
}

TEST_F(LockTest, TheHolderIsNamedWhenItIsAnotherProcess) {
    {
        LockingProcess other(dat());
        ASSERT_TRUE(other.locked());
        const Deadline limit("OPEN to refuse a LENDO.DAT another process holds");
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

// Says when the program asks for the folder's lock, then asks for it.
class AskingForTheFolder : public platform::ForwardingFileService {
public:
    explicit AskingForTheFolder(platform::FileService& inner) : ForwardingFileService(inner) {}
    uint16_t lock_folder(const std::string& folder, bool exclusive, int wait_ms, platform::Handle& out) override {
        if (!told_) {
            told_ = true;
            asked.set_value();
        }
        return inner().lock_folder(folder, exclusive, wait_ms, out);
    }
    std::promise<void> asked;

private:
    bool told_ = false;
};

// Two first starts in one empty folder: while the first (here a thread that
// holds the folder's lock) makes its files, the second's CREATE waits; it
// then finds LENDO.DAT in use and leaves the first one's files alone.
TEST_F(LockTest, ASecondFirstStartWaitsForTheFirstAndLeavesItsFilesAlone) {
    TempDir other;
    AskingForTheFolder asking(quick);
    platform::set_files(&asking);
    // The first start's data file, made under another name and held open
    // with its lock by a process of its own (started before the folder is
    // locked, so that it holds nothing else).
    std::filesystem::copy_file(dat(), other.file("FIRST.DAT"));
    LockingProcess first_in_use(other.file("FIRST.DAT"));
    ASSERT_TRUE(first_in_use.locked());
    std::promise<void> holding;
    std::thread first([&] {
        const int dir_fd = ::open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        ASSERT_EQ(::flock(dir_fd, LOCK_EX), 0);
        holding.set_value();
        // Once the second start is asking for the folder (or has gone on
        // without it), the first puts its files in place, in use.
        asking.asked.get_future().wait_for(std::chrono::seconds(3));
        std::filesystem::copy_file(k01(), other.file("LENDO.K01"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(other.file("FIRST.DAT"), other.file("LENDO.DAT"));
        ::close(dir_fd);
    });
    const Deadline limit("a second first start to wait for the first one's folder lock and then give way");
    holding.get_future().wait();
    data::TAP().set_folder(other.path());
    EXPECT_EQ(data::CREATE(data::TAP()), data::kFileAlreadyLocked);
    first.join();
    EXPECT_FALSE(data::TAP().is_open());
    EXPECT_EQ(g_in_use_calls, 1);
    EXPECT_EQ(g_in_use_pid, static_cast<long>(first_in_use.pid()));  // found by its lock, after the wait
    EXPECT_EQ(bytes(other.file("LENDO.DAT")), bytes(dat()));
    EXPECT_EQ(bytes(other.file("LENDO.K01")), bytes(k01()));
    EXPECT_FALSE(std::filesystem::exists(other.file("LENDO.DAT.new")));
    EXPECT_FALSE(std::filesystem::exists(other.file("LENDO.K01.new")));
    platform::set_files(&quick);
    data::TAP().set_folder("");
}

TEST_F(LockTest, AFolderKeptLockedForTheWholeWaitIsReportedInUse) {
    TempDir other;
    const int dir_fd = ::open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    ASSERT_EQ(::flock(dir_fd, LOCK_EX), 0);
    platform::Handle h = platform::kNoHandle;
    const Deadline limit("the folder's lock, kept by another, to be given up after its 30 ms wait");
    EXPECT_EQ(quick.lock_folder(other.path(), true, 30, h), platform::kDosSharingViolation);
    EXPECT_EQ(h, platform::kNoHandle);
    ::close(dir_fd);
    ASSERT_EQ(quick.lock_folder(other.path(), true, 30, h), platform::kDosOk);
    EXPECT_NE(h, platform::kNoHandle);
    platform::Handle second = platform::kNoHandle;
    EXPECT_EQ(quick.lock_folder(other.path(), true, 0, second), platform::kDosSharingViolation);
    quick.close(h);
}

}  // namespace
}  // namespace vm::test
