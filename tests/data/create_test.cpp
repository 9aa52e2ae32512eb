// CREATE makes the loan files under names of their own and renames them into
// place: what a start cut short left under those names is removed first, a
// symbolic link is replaced and never written through, a key file left in
// another case is replaced rather than twinned, and files another program
// holds are not replaced under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/deadline.h"
#include "support/platform/call_log.h"
#include "support/data/data_fixture.h"
#include "support/platform/foreign_lock.h"

namespace vm::test {
namespace {

using Bytes = std::vector<unsigned char>;

bool is_link(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class CreateTest : public DataTest {
protected:
    // CREATE as the first start does it, then the files are sound and empty.
    void first_start() {
        ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
        ASSERT_EQ(data::CREATE(data::TAP()), 0);
        EXPECT_EQ(data::COUNT(data::TAP()), 0u);
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        expect_intact();
        EXPECT_EQ(bytes(dat()).size(), 191u);
        EXPECT_EQ(bytes(k01()).size(), 1024u);
        EXPECT_FALSE(file_exists(dat() + ".new"));
        EXPECT_FALSE(file_exists(k01() + ".new"));
    }
    TempDir elsewhere;
};

TEST_F(CreateTest, FilesAreWrittenAndCommittedUnderNewNamesThenRenamedKeyFileFirst) {
    CallLog log(quick);
    platform::set_files(&log);
    first_start();
    platform::set_files(&quick);
    std::string seen;
    for (const CallLog::Call& c : log.calls) {
        const unsigned op = c.op;
        using F = platform::FaultFileService;
        if (op == F::kRename) seen += " rename " + c.file;
        if (op == F::kFolder) seen += " folder";
        if (op == F::kCommit) seen += " commit";
        if (op == F::kCreate) seen += " create";
    }
    // Both made and committed (under names that are not the loan files'),
    // then the key file renamed, the data file renamed, the folder committed;
    // then OPEN makes the journal beside them, committed with its folder.
    EXPECT_EQ(seen, " create create commit commit rename LENDO.K01 rename LENDO.DAT folder create commit folder");
}

TEST_F(CreateTest, WhatAStartCutShortLeftIsReplacedAndLinksAreNotWrittenThrough) {
    struct Case {
        const char* name;
        void (*make)(const std::string& dat, const std::string& k01, const std::string& elsewhere);
    } cases[] = {
        {"a data file that is a link to nothing",
         [](const std::string& d, const std::string&, const std::string& e) {
             (void)!::symlink((e + "/target.dat").c_str(), d.c_str());
         }},
        {"a lone key file that is a link to a file elsewhere",
         [](const std::string&, const std::string& k, const std::string& e) {
             write_file(e + "/keep.k01", {1, 2, 3});
             (void)!::symlink((e + "/keep.k01").c_str(), k.c_str());
         }},
        {"a lone key file, whole, from a start cut short",
         [](const std::string&, const std::string& k, const std::string&) { write_file(k, Bytes(1024, 0)); }},
        {"files under the new names, one a link to a file elsewhere",
         [](const std::string& d, const std::string& k, const std::string& e) {
             write_file(d + ".new", Bytes(40, 'x'));
             write_file(e + "/keep.k01", {1, 2, 3});
             (void)!::symlink((e + "/keep.k01").c_str(), (k + ".new").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& p : {dat(), k01(), dat() + ".new", k01() + ".new"}) ::unlink(p.c_str());
        ::unlink(elsewhere.file("keep.k01").c_str());
        c.make(dat(), k01(), elsewhere.path());
        first_start();
        EXPECT_FALSE(is_link(dat()));
        EXPECT_FALSE(is_link(k01()));
        EXPECT_FALSE(file_exists(elsewhere.file("target.dat")));  // nothing written through a link
        if (file_exists(elsewhere.file("keep.k01"))) {
            EXPECT_EQ(read_file(elsewhere.file("keep.k01")), (Bytes{1, 2, 3}));
        }
    }
}

TEST_F(CreateTest, AKeyFileInAnotherCaseIsReplacedNotTwinned) {
    write_file(dir.file("lendo.k01"), Bytes(1024, 0x55));
    ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_FALSE(file_exists(k01()));
    EXPECT_EQ(read_file(dir.file("lendo.k01")).size(), 1024u);
    EXPECT_EQ(read_file(dir.file("lendo.k01"))[29], 14);  // a fresh key header: capacity 14
    EXPECT_TRUE(check().ok() || data::check_files(dat(), dir.file("lendo.k01")).ok());
}

// A folder where a file is to be made is not removed: CREATE reports 5, as
// DOS's create does, and nothing is written.
TEST_F(CreateTest, AFolderInTheWayIsReportedAsAccessDenied) {
    ASSERT_EQ(::mkdir((dat() + ".new").c_str(), 0755), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
    EXPECT_EQ(data::CREATE(data::TAP()), platform::kDosAccessDenied);
    EXPECT_FALSE(file_exists(dat()));
    EXPECT_FALSE(file_exists(k01()));
    ::rmdir((dat() + ".new").c_str());
    first_start();
}

// Held by another program for writing, or for reading only.
TEST_F(CreateTest, FilesAnotherProgramHoldsAreNotReplaced) {
    for (const short kind : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(kind == F_WRLCK ? "a writer" : "a reader");
        data::reset_data_layer();
        for (const std::string& p : {dat(), k01()}) ::unlink(p.c_str());
        create();
        add("SMITH");
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        const Bytes d = bytes(dat()), k = bytes(k01());
        {
            LockingProcess other(dat(), kind == F_WRLCK);
            ASSERT_TRUE(other.locked());
            static long g_pid = 0;
            g_pid = 0;
            platform::set_in_use_handler([](std::string_view, long pid) { g_pid = pid; });
            const Deadline limit("CREATE to refuse loan files another process holds");
            EXPECT_EQ(data::CREATE(data::TAP()), data::kFileAlreadyLocked);
            platform::set_in_use_handler(nullptr);
            EXPECT_EQ(g_pid, static_cast<long>(other.pid()));
        }
        EXPECT_EQ(bytes(dat()), d);
        EXPECT_EQ(bytes(k01()), k);
        EXPECT_FALSE(file_exists(dat() + ".new"));
        EXPECT_FALSE(file_exists(k01() + ".new"));
    }
}

}  // namespace
}  // namespace vm::test
