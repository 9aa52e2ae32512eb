// One wording for each refusal across lendo: the loan files in use by
// another program, marked as locked by a station, or not there at all read
// the same from every command, for a folder given and for the current one
// ("in the current folder", never "in .").
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lendo_fixture.h"
#include "support/platform/foreign_lock.h"

namespace lendo::test {
namespace {

using vm::test::read_file;

class RefusalTest : public LendoFixture {
protected:
    // Each command that refuses, with the folder as given (empty: none, the
    // current folder) at the end of its arguments.
    std::vector<std::vector<std::string>> commands(const std::string& folder, bool with_rebuild) {
        const std::string csv = write("in.csv", "borrower,tape\nNew,T9\n");
        std::vector<std::vector<std::string>> all = {
            {"check"}, {"export"}, {"find", "x"}, {"report"}, {"import", csv},
        };
        if (with_rebuild) all.push_back({"rebuild"});
        if (!folder.empty())
            for (auto& a : all) a.push_back(folder);
        return all;
    }

    // Runs fn with the loan folder as the current folder.
    template <typename Fn>
    void in_folder(Fn fn) {
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        fn();
        ASSERT_EQ(::chdir(old), 0);
    }
};

// Another writer has the files: the writing commands (import, rebuild) are
// refused in one wording; the reading ones read beside it.
TEST_F(RefusalTest, FilesInUseAreRefusedInOneWording) {
    add_loans(dir.path(), {{"Smith", "T1", ""}});
    auto writer = std::make_unique<vm::test::LockingProcess>(dir.file("LENDO.DAT"), true);
    ASSERT_TRUE(writer->locked());
    const std::string pid = std::to_string(writer->pid());
    auto expect_refused = [&](const std::vector<std::string>& args, const std::string& place) {
        SCOPED_TRACE(args[0] + " in " + place);
        const Result r = lendo(args);
        const bool writes = args[0] == "import" || args[0] == "rebuild";
        if (!writes) {
            EXPECT_EQ(r.code, args[0] == "find" ? 1 : 0) << r.err;  // find: "x" matches nothing
            EXPECT_EQ(r.err, "");
            return;
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "lendo: LENDO.DAT in " + place + " is in use by another program (pid " + pid +
                             "); nothing was done\n");
        EXPECT_EQ(r.out, "");
    };
    for (const auto& args : commands(dir.path(), true)) expect_refused(args, dir.path());
    in_folder([&] {
        for (const auto& args : commands("", true)) expect_refused(args, "the current folder");
    });
    writer.reset();
    EXPECT_EQ(loans_in(dir.path()).size(), 1u);
}

TEST_F(RefusalTest, AStationsLockIsRefusedInOneWording) {
    add_loans(dir.path(), {{"Smith", "T1", ""}});
    auto dat = read_file(dir.file("LENDO.DAT"));
    dat[2] |= 0x01;  // the station lock bit of the attribute word
    vm::test::write_file(dir.file("LENDO.DAT"), dat);
    auto expect_refused = [&](const std::vector<std::string>& args, const std::string& place,
                              const std::string& rebuild) {
        SCOPED_TRACE(args[0] + " in " + place);
        const Result r = lendo(args);
        EXPECT_EQ(r.code, args[0] == "rebuild" ? 1 : 2);
        const std::string words = "lendo: LENDO.DAT in " + place +
                                  " is marked as locked by a station (the lock bit of its header, which VOLMARIS "
                                  "waits on); nothing was done. When no station uses the files, `" +
                                  rebuild + "` clears the mark";
        EXPECT_EQ(r.err.substr(0, words.size()), words) << r.err;
    };
    for (auto args : commands(dir.path(), true)) {
        if (args[0] == "check") continue;  // check reports the mark among the problems it finds
        expect_refused(args, dir.path(), "lendo rebuild --clear-lock " + dir.path());
    }
    in_folder([&] {
        for (auto args : commands("", true)) {
            if (args[0] == "check") continue;
            expect_refused(args, "the current folder", "lendo rebuild --clear-lock");
        }
    });
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), dat);
}

TEST_F(RefusalTest, AFolderWithoutLoanFilesIsRefusedInOneWording) {
    auto expect_refused = [&](const std::vector<std::string>& args, const std::string& place) {
        SCOPED_TRACE(args[0] + " in " + place);
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "lendo: no loan files in " + place + " (there is no LENDO.DAT); nothing was done\n");
    };
    for (auto args : commands(dir.path(), true)) {
        if (args[0] == "import") continue;  // import makes the files
        expect_refused(args, dir.path());
    }
    in_folder([&] {
        for (auto args : commands("", true)) {
            if (args[0] == "import") continue;
            expect_refused(args, "the current folder");
        }
    });
}

}  // namespace
}  // namespace lendo::test
