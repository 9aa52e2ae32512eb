// Failures of the file system under the record operations: full disks with
// the critical-error prompt, I/O errors, short transfers, power cuts at every
// call, and the commits every change makes. Also the POSIX file service.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/fault_files.h"
#include "support/platform/call_log.h"
#include "support/platform/crash_sweep.h"
#include "support/data/data_fixture.h"
#include "support/platform/unprivileged.h"

namespace vm::test {
namespace {

using platform::CriticalAnswer;
using platform::CriticalError;
using platform::FaultFileService;

// "prefix" followed by a number.
std::string numbered(const char* prefix, uint64_t n) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%llu", prefix, static_cast<unsigned long long>(n));
    return b;
}

// The critical-error prompt of the tests: counts its calls and answers as
// told.
int g_prompts = 0;
bool g_prompt_write = false;
CriticalAnswer g_answer = CriticalAnswer::kRetry;
CriticalAnswer prompt(const CriticalError& e) {
    ++g_prompts;
    g_prompt_write = e.write;
    return g_answer;
}

class FaultTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        g_prompts = 0;
        g_answer = CriticalAnswer::kRetry;
        platform::set_critical_handler(prompt);
    }
    void use(FaultFileService& f) { platform::set_files(&f); }
    // The loans L01.. added before the fault test starts.
    void make(int n) {
        create();
        for (int i = 1; i <= n; ++i) add(loan(i));
    }
    static std::string loan(int i) {
        char b[16];
        std::snprintf(b, sizeof b, "L%02d", i);
        return b;
    }
    void put_borrower(const std::string& s) { data::set_field(data::RECORD().borrow, 30, s); }
};

TEST_F(FaultTest, DiskFullDuringAddIsRetriedAfterTheSpaceIsBack) {
    make(14);  // the next add splits the root leaf: writes to both files
    FaultFileService count(quick);
    use(count);
    put_borrower("L15");
    ASSERT_EQ(data::ADD(data::TAP()), 0);
    const uint64_t writes = count.calls(FaultFileService::kWrite);
    ASSERT_GT(writes, 5u);
    ASSERT_EQ(data::GET(data::TAP(), 15), 0);
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    platform::set_files(&quick);

    // Each write of the add in turn fails twice with ENOSPC; the prompt
    // answers Retry both times and the third attempt goes through.
    for (uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE(numbered("write ", k));
        FaultFileService full(quick);
        full.fail_at(k, FaultFileService::kWrite, ENOSPC, 2);
        use(full);
        g_prompts = 0;
        put_borrower("NEW");
        ASSERT_EQ(data::ADD(data::TAP()), 0);
        EXPECT_TRUE(full.fired());
        EXPECT_EQ(g_prompts, 2);
        EXPECT_TRUE(g_prompt_write);
        const uint32_t n = data::POINTER(data::TAP());
        platform::set_files(&quick);
        expect_intact();
        ASSERT_EQ(data::GET(data::TAP(), n), 0);
        EXPECT_EQ(record_borrower(), "NEW");
        ASSERT_EQ(data::DELETE(data::TAP()), 0);
    }
    expect_intact();
}

// A full disk answered with Abort halts with the code of the file written:
// the journal's record (the edit is then not there), or a write in place
// after the record was flushed (the edit is committed: the next open
// writes it from the journal).
TEST_F(FaultTest, AbortOnAFullDiskHaltsWithTheFilesCode) {
    make(3);
    struct Case {
        uint64_t write;
        uint16_t code;
        bool committed;
    } cases[] = {
        {1, 36, false},  // the journal's record
        {2, 36, true},   // the data header, in place
        {3, 36, true},   // the slot
        {4, 38, true},   // the key header
        {5, 38, true},   // the leaf
    };
    uint32_t loans = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(numbered("write ", c.write));
        FaultFileService full(quick);
        full.fail_at(c.write, FaultFileService::kWrite, ENOSPC);
        use(full);
        g_answer = CriticalAnswer::kAbort;
        g_prompts = 0;
        put_borrower("NEW");
        try {
            data::ADD(data::TAP());
            FAIL() << "ADD returned";
        } catch (const Halted& h) {
            EXPECT_EQ(h.code, c.code);
            EXPECT_EQ(platform::dos_error(), platform::kDosDiskFull);
        }
        EXPECT_EQ(g_prompts, 1);
        // The run ends there: nothing more reaches the disk.
        full.crash_at(1, FaultFileService::kChanges);
        data::reset_data_layer();
        platform::set_files(&quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        if (c.committed) ++loans;
        EXPECT_EQ(data::COUNT(data::TAP()), loans);
        EXPECT_TRUE(check().ok()) << check().summary();
    }
}

// The files are read through mappings of them: one another program
// shortens under the program is read as the file service reads it (short),
// and halts with the file's code, never a signal.
TEST_F(FaultTest, AFileShortenedUnderTheProgramHaltsWithItsCodeNotASignal) {
    make(300);  // more leaves than OPEN reads
    platform::set_critical_handler(nullptr);
    struct Case {
        const char* name;
        bool data_file;
        uint16_t code;
    } cases[] = {{"the data file", true, 36}, {"the key file", false, 38}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data::reset_data_layer();
        platform::set_files(&quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        const std::string path = c.data_file ? dat() : k01();
        const std::vector<unsigned char> whole = bytes(path);
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::ftruncate(other, c.data_file ? 191 + 75 * 3 : 512 * 3), 0);
        ::close(other);
        uint16_t halted = 0;
        try {
            data::SET(data::TAP_LENDO_KEY());
            for (int i = 0; i < 400 && data::NEXT(data::TAP()) == 0; ++i) {
            }
        } catch (const Halted& h) {
            halted = h.code;
        }
        EXPECT_EQ(halted, c.code);
        data::reset_data_layer();
        write_file(path, whole);
    }
}

TEST_F(FaultTest, ReadErrorsWithoutAPromptHalt) {
    // Enough loans that the walk reads leaves OPEN has not read: OPEN reads
    // the nodes the first leaf's record numbers name, to check the depth.
    make(240);
    platform::set_critical_handler(nullptr);
    struct Case {
        const char* name;
        int err;
        uint16_t code;
        bool data_file;  // the failing read is of the data file
    } cases[] = {
        {"EIO on a record", EIO, 36, true},
        {"EIO on a node", EIO, 38, false},
        {"EBADF on a record", EBADF, 36, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data::reset_data_layer();
        platform::set_files(&quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        data::SET(data::TAP_LENDO_KEY());
        // Reads of the walk: find one of the wanted file by trying each.
        bool met = false;
        for (uint64_t k = 1; k < 200 && !met; ++k) {
            data::reset_data_layer();
            platform::set_files(&quick);
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            FaultFileService bad(quick);
            bad.fail_at(k, FaultFileService::kRead, c.err);
            use(bad);
            bool done = false;
            try {
                data::SET(data::TAP_LENDO_KEY());
                data::SKIP(data::TAP(), 15);
                while (data::NEXT(data::TAP()) == 0) {
                }
                done = !bad.fired();  // the walk has fewer reads than k
            } catch (const Halted& h) {
                if (h.code == c.code) met = true;
                EXPECT_TRUE(h.code == 36 || h.code == 38);
                EXPECT_EQ(bad.changes(), 0u);
            }
            data::reset_data_layer();  // while `bad` still lives
            platform::set_files(&quick);
            if (done) break;
        }
        EXPECT_TRUE(met);
        platform::set_files(&quick);
    }
}

TEST_F(FaultTest, ShortTransfersAreCompleted) {
    make(14);
    for (unsigned ops : {FaultFileService::kWrite, FaultFileService::kRead}) {
        for (uint64_t k = 1; k <= 12; ++k) {
            FaultFileService shorty(quick);
            shorty.short_at(k, ops, 3);
            use(shorty);
            put_borrower(numbered("S", k));
            ASSERT_EQ(data::ADD(data::TAP()), 0);
            data::SET(data::TAP_LENDO_KEY());
            int n = 0;
            while (data::NEXT(data::TAP()) == 0) ++n;
            EXPECT_EQ(static_cast<uint32_t>(n), data::COUNT(data::TAP()));
            platform::set_files(&quick);
            expect_intact();
        }
    }
}

// A commit that fails leaves what it was to write uncertain: after a power
// cut it may be missing even when a later commit of the file succeeded.
// Each commit of an add that splits the root leaf, a change and a delete
// fails once in turn; Retry writes everything since the last good commit
// again, so a power cut right after the operation still finds it whole.
// A failed commit, at every commit an edit and the close after it make,
// then a power cut that keeps only what was committed: the edit is there
// when the files are opened next. The journal's commit is put to the
// prompt (Retry writes the record again); the checkpoint's at close is not
// (the journal keeps the edit).
TEST_F(FaultTest, RetryAfterAFailedCommitLeavesTheChangeDurable) {
    make(14);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto base_dat = bytes(dat()), base_k01 = bytes(k01()), base_jnl = bytes(dir.file("LENDO.JNL"));
    struct Case {
        const char* name;
        void (*op)();
    } cases[] = {
        {"add",
         [] {
             data::BLANKRECORD(data::TAP());
             data::set_field(data::RECORD().borrow, 30, "L07a");
             EXPECT_EQ(data::ADD(data::TAP()), 0);
         }},
        {"change",
         [] {
             EXPECT_EQ(data::GET(data::TAP(), 3), 0);
             data::set_field(data::RECORD().borrow, 30, "L99");
             EXPECT_EQ(data::PUT(data::TAP()), 0);
         }},
        {"delete",
         [] {
             EXPECT_EQ(data::GET(data::TAP(), 9), 0);
             EXPECT_EQ(data::DELETE(data::TAP()), 0);
         }},
    };
    auto put_back = [&] {
        write_file(dat(), base_dat);
        write_file(k01(), base_k01);
        write_file(dir.file("LENDO.JNL"), base_jnl);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The operation without a fault: its files and its commits.
        put_back();
        FaultFileService count(quick);
        use(count);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        count.reset_counts();
        c.op();
        EXPECT_EQ(count.calls(FaultFileService::kCommit), 1u);  // the journal's, once
        data::reset_data_layer();
        const uint64_t commits = count.calls(FaultFileService::kCommit);
        platform::set_files(&quick);
        const auto done_dat = bytes(dat()), done_k01 = bytes(k01());
        ASSERT_GE(commits, 3u);
        for (uint64_t k = 1; k <= commits; ++k) {
            SCOPED_TRACE(numbered("commit ", k));
            put_back();
            FaultFileService power(quick);
            power.set_power_loss(true);
            use(power);
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            power.fail_at(k, FaultFileService::kCommit, EIO);
            g_prompts = 0;
            c.op();
            data::reset_data_layer();
            EXPECT_TRUE(power.fired());
            EXPECT_EQ(g_prompts, k == 1 ? 1 : 0);
            power.materialise(std::vector<bool>(power.unsynced().size(), false), 0);
            platform::set_files(&quick);
            // The next open writes in what the journal kept.
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            ASSERT_EQ(data::CLOSE(data::TAP()), 0);
            EXPECT_EQ(bytes(dat()), done_dat);
            EXPECT_EQ(bytes(k01()), done_k01);
        }
    }
}

// A power cut at every call of a run of changes: the files opened afterwards
// hold every loan committed before the cut, and nothing crashes.
TEST_F(FaultTest, PowerCutAtAnyCallLosesNothingCommittedBefore) {
    make(13);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto base_dat = bytes(dat()), base_k01 = bytes(k01());

    // Runs six adds and a delete. `committed` ends as the loans that must
    // survive: those of the base, the adds that returned before the cut, and
    // without L02 once its delete returned. A delete cut in the middle may
    // or may not have reached the disk, so L02 is then not checked.
    auto run = [&](FaultFileService& fs, std::vector<std::string>& committed) {
        try {
            if (data::OPEN(data::TAP()) != 0) return;
            for (int i = 1; i <= 6; ++i) {
                put_borrower(numbered("N", i));
                data::ADD(data::TAP());
                if (!fs.crashed()) committed.push_back(numbered("N", i));
            }
            if (data::GET(data::TAP(), 2) != 0) return;
            const bool before = fs.crashed();
            data::DELETE(data::TAP());
            if (!before) committed.erase(committed.begin() + 1);
            data::CLOSE(data::TAP());
        } catch (const Halted&) {
            // After the cut the program may meet what never reached the disk.
            if (!fs.crashed()) throw;
        }
    };
    FaultFileService counter(quick);
    use(counter);
    std::vector<std::string> all;
    for (int i = 1; i <= 13; ++i) all.push_back(loan(i));
    run(counter, all);
    const uint64_t calls = counter.calls();
    ASSERT_GT(calls, 30u);

    for_each_stop(calls, calls, [&](uint64_t k, const std::string& stop) {
        SCOPED_TRACE("a crash at any call: " + stop);
        data::reset_data_layer();
        platform::set_files(&quick);
        write_file(dat(), base_dat);
        write_file(k01(), base_k01);
        FaultFileService cut(quick);
        cut.crash_at(k);
        use(cut);
        std::vector<std::string> committed;
        for (int i = 1; i <= 13; ++i) committed.push_back(loan(i));
        run(cut, committed);
        data::reset_data_layer();
        platform::set_files(&quick);
        // After the power cut.
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        for (size_t i = 0; i < committed.size(); ++i) {
            bool found = false;
            const uint32_t slots = static_cast<uint32_t>(data::TAP().df.header().slot_count);
            for (uint32_t n = 1; n <= slots && !found; ++n)
                found = data::GET(data::TAP(), n) == 0 && record_borrower() == committed[i];
            EXPECT_TRUE(found) << committed[i];
        }
        // Every loan read in key order without a halt: the open wrote in
        // what the journal held, so the files alone are sound.
        data::SET(data::TAP_LENDO_KEY());
        int steps = 0;
        while (data::NEXT(data::TAP()) == 0 && ++steps < 1000) {
        }
        const data::IntegrityReport r = check();
        EXPECT_TRUE(r.ok()) << r.summary();
        return true;
    });
}

// Every change: the journal's record written and committed, then the same
// bytes in place, the data file's before the key file's, nothing committed
// there (the checkpoint does that).
TEST_F(FaultTest, EveryChangeIsOneCommitOfTheJournalThenItsWritesInPlace) {
    make(3);
    struct Case {
        const char* name;
        void (*op)();
        const char* calls;  // the writes (W) and commits (C) of each file, in order
    } cases[] = {
        {"add",
         [] {
             data::set_field(data::RECORD().borrow, 30, "X");
             data::ADD(data::TAP());
         },
         "W JNL, C JNL, W DAT, W DAT, W K01, W K01"},
        {"change of the tape",
         [] {
             data::GET(data::TAP(), 1);
             data::set_field(data::RECORD().tape, 10, "NEW");
             data::PUT(data::TAP());
         },
         "W JNL, C JNL, W DAT, W DAT"},
        {"change of the borrower",
         [] {
             data::GET(data::TAP(), 1);
             data::set_field(data::RECORD().borrow, 30, "MOVED");
             data::PUT(data::TAP());
         },
         "W JNL, C JNL, W DAT, W DAT, W K01, W K01"},
        {"delete",
         [] {
             data::GET(data::TAP(), 2);
             data::DELETE(data::TAP());
         },
         "W JNL, C JNL, W DAT, W DAT, W K01, W K01"},
        {"add of a blank borrower",
         [] {
             data::set_field(data::RECORD().borrow, 30, "");
             data::ADD(data::TAP());
         },
         "W JNL, C JNL, W DAT, W DAT"},
        {"reading",
         [] {
             data::SET(data::TAP_LENDO_KEY());
             while (data::NEXT(data::TAP()) == 0) {
             }
             data::GET(data::TAP(), 1);
         },
         ""},
    };
    for (const Case& c : cases) {
        CallLog log(quick);
        data::reset_data_layer();
        platform::set_files(&log);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        log.calls.clear();
        c.op();
        EXPECT_EQ(platform::error_code(), 0) << c.name;
        EXPECT_EQ(log.summary(FaultFileService::kWrite | FaultFileService::kCommit), c.calls) << c.name;
        data::reset_data_layer();  // closed through the log, which goes now
        platform::set_files(&quick);
    }
    expect_intact();
}

// Where both loan files are flushed, the writeback of each is started before
// the program waits for either, so that the two flushes overlap: at the
// checkpoint of a close, and after each edit of files kept without a journal
// (a staged copy that lendo import fills).
TEST_F(FaultTest, BothFilesWritebackStartsBeforeTheFirstWait) {
    make(3);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const unsigned kFlushes = FaultFileService::kStartCommit | FaultFileService::kCommit;
    struct Case {
        const char* name;
        bool journaled;
        void (*op)();
        const char* flushes;  // starts of writeback (S) and commits (C), in order
    } cases[] = {
        {"close after an add", true,
         [] {
             data::set_field(data::RECORD().borrow, 30, "X");
             data::ADD(data::TAP());
             data::CLOSE(data::TAP());
         },
         "C JNL, S DAT, S K01, C DAT, C K01, C JNL"},
        {"close after a change of the tape: only the data file was written", true,
         [] {
             data::GET(data::TAP(), 1);
             data::set_field(data::RECORD().tape, 10, "NEW");
             data::PUT(data::TAP());
             data::CLOSE(data::TAP());
         },
         "C JNL, S DAT, C DAT, C JNL"},
        {"an add without a journal", false,
         [] {
             data::set_field(data::RECORD().borrow, 30, "Y");
             data::ADD(data::TAP());
         },
         "S DAT, S K01, C DAT, C K01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log(quick);
        data::reset_data_layer();
        platform::set_files(&log);
        data::TAP().set_journaled(c.journaled);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        log.calls.clear();
        c.op();
        EXPECT_EQ(platform::error_code(), 0);
        EXPECT_EQ(log.summary(kFlushes), c.flushes);
        data::reset_data_layer();
        platform::set_files(&quick);
    }
    expect_intact();
}

// The rewrite that Retry makes after a failed commit of the journal's record
// may fail itself. An edit is reported saved only when a commit after a
// whole rewrite worked: then a power cut keeping only what was committed
// still finds it. Otherwise the edit halts with the data file's code and is
// not there after the cut; nothing else is lost either way.
TEST_F(FaultTest, ARewriteAfterRetryThatFailsIsNeverReportedSaved) {
    make(14);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto base_dat = bytes(dat()), base_k01 = bytes(k01()), base_jnl = bytes(dir.file("LENDO.JNL"));
    using A = CriticalAnswer;
    struct Case {
        const char* name;
        int commit_failures;                 // the record's commits that fail, from the first
        void (*rewrite)(FaultFileService&);  // at the first prompt: the fault of the rewrites (write 1: the first)
        std::vector<A> answers;              // the prompts' answers, in turn
        bool saved;
    };
    const Case cases[] = {
        {"the rewrite fails, Abort at its prompt",
         1,
         [](FaultFileService& w) { w.fail_at(1, FaultFileService::kWrite, EIO); },
         {A::kRetry, A::kAbort},
         false},
        {"the rewrite moves nothing",
         1,
         [](FaultFileService& w) { w.short_at(1, FaultFileService::kWrite, 0); },
         {A::kRetry},
         false},
        {"the rewrite fails on a full disk, Abort at its prompt",
         1,
         [](FaultFileService& w) { w.fail_at(1, FaultFileService::kWrite, ENOSPC); },
         {A::kRetry, A::kAbort},
         false},
        {"the commit after the rewrite fails too, Abort", 2, nullptr, {A::kRetry, A::kAbort}, false},
        {"the second rewrite fails, Abort",
         2,
         [](FaultFileService& w) { w.fail_at(2, FaultFileService::kWrite, EIO); },
         {A::kRetry, A::kRetry, A::kAbort},
         false},
        {"the rewrite fails once, Retry writes it",
         1,
         [](FaultFileService& w) { w.fail_at(1, FaultFileService::kWrite, EIO); },
         {A::kRetry, A::kRetry},
         true},
        {"the rewrite on a full disk, Retry once there is room",
         1,
         [](FaultFileService& w) { w.fail_at(1, FaultFileService::kWrite, ENOSPC, 2); },
         {A::kRetry, A::kRetry, A::kRetry},
         true},
        {"the commit after the rewrite fails too, Retry", 2, nullptr, {A::kRetry, A::kRetry}, true},
    };
    static std::vector<A> answers;
    static FaultFileService* rewrites = nullptr;
    static void (*arm)(FaultFileService&) = nullptr;
    platform::set_critical_handler([](const CriticalError&) {
        if (++g_prompts == 1 && arm != nullptr) arm(*rewrites);
        if (answers.empty()) return A::kAbort;
        const A a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    for (const Case& c : cases) {
        for (const bool add : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (add ? ", an add" : ", a delete"));
            data::reset_data_layer();
            platform::set_files(&quick);
            write_file(dat(), base_dat);
            write_file(k01(), base_k01);
            write_file(dir.file("LENDO.JNL"), base_jnl);
            // The disk as a power cut leaves it, in front of the writes that fail.
            FaultFileService writes(quick);
            // (Given as a FileService: a FaultFileService would be copied.)
            FaultFileService power(static_cast<platform::FileService&>(writes));
            power.set_power_loss(true);
            use(power);
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            if (!add) {
                ASSERT_EQ(data::GET(data::TAP(), 9), 0);
            }
            power.fail_at(1, FaultFileService::kCommit, EIO, c.commit_failures);
            rewrites = &writes;
            arm = c.rewrite;
            answers = c.answers;
            g_prompts = 0;
            bool reported_saved = false;
            try {
                if (add) put_borrower("L07a");
                reported_saved = (add ? data::ADD(data::TAP()) : data::DELETE(data::TAP())) == 0;
            } catch (const Halted& h) {
                EXPECT_EQ(h.code, 36);
                EXPECT_NE(h.subject.find("LENDO.JNL"), std::string::npos) << h.subject;
            }
            // The power goes as the edit returns: nothing more reaches the disk.
            power.crash_at(1, FaultFileService::kChanges);
            EXPECT_EQ(reported_saved, c.saved);
            EXPECT_TRUE(c.rewrite == nullptr || writes.fired());
            EXPECT_TRUE(answers.empty()) << answers.size() << " answers left";
            EXPECT_EQ(g_prompts, static_cast<int>(c.answers.size()));
            data::reset_data_layer();
            // Only what was committed is on the disk.
            power.materialise(std::vector<bool>(power.unsynced().size(), false), 0);
            platform::set_files(&quick);
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            std::vector<std::string> names;
            data::SET(data::TAP_LENDO_KEY());
            while (data::NEXT(data::TAP()) == 0) names.push_back(record_borrower());
            std::vector<std::string> want;
            for (int i = 1; i <= 14; ++i) want.push_back(loan(i));
            if (reported_saved) {
                if (add) want.insert(want.begin() + 7, "L07a");
                else want.erase(want.begin() + 8);
            }
            EXPECT_EQ(names, want);
            ASSERT_EQ(data::CLOSE(data::TAP()), 0);
            expect_intact();
            if (HasFailure()) return;
        }
    }
    rewrites = nullptr;
    arm = nullptr;
    platform::set_critical_handler(prompt);
}

// ------------------------------------------------------------- file service

class FileServiceTest : public ::testing::Test {
protected:
    void TearDown() override { platform::set_critical_handler(nullptr); }
    platform::PosixFileService fs;
    TempDir dir;
};

TEST_F(FileServiceTest, ErrnoMapsToDosErrors) {
    struct Case {
        int err;
        uint16_t dos;
    } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},  {EACCES, 5}, {EPERM, 5},
        {EBADF, 6},  {ENOMEM, 8},  {EROFS, 19}, {ENOSPC, 39}, {EIO, 31},   {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::dos_error_from_errno(c.err), c.dos) << c.err;
    for (int e : {EIO, ENOSPC, EDQUOT, EROFS, ENXIO}) EXPECT_TRUE(platform::is_critical_errno(e)) << e;
    for (int e : {ENOENT, EACCES, EBADF, EINVAL}) EXPECT_FALSE(platform::is_critical_errno(e)) << e;
    EXPECT_EQ(platform::to_posix_path("C:\\DATA\\LENDO.DAT"), "/DATA/LENDO.DAT");
    EXPECT_EQ(platform::to_posix_path("SUB\\A.B"), "SUB/A.B");
}

TEST_F(FileServiceTest, OpenFindsTheExactNameFirstThenAnyCase) {
    write_file(dir.file("lendo.dat"), {1});
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(fs.open(dir.file("LENDO.DAT"), false, h), 0);
    unsigned char b = 0;
    size_t got = 0;
    ASSERT_EQ(fs.read(h, &b, 1, got), 0);
    EXPECT_EQ(b, 1);
    EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
    fs.close(h);

    write_file(dir.file("LENDO.DAT"), {2});
    ASSERT_EQ(fs.open(dir.file("LENDO.DAT"), true, h), 0);
    ASSERT_EQ(fs.read(h, &b, 1, got), 0);
    EXPECT_EQ(b, 2);  // the exact name wins
    fs.close(h);

    std::string found;
    EXPECT_EQ(fs.find(dir.file("Lendo.Dat"), found), 0);
    EXPECT_EQ(fs.find(dir.file("NONE.DAT"), found), 2);
    EXPECT_EQ(fs.find(dir.file("NODIR/NONE.DAT"), found), 3);
    EXPECT_EQ(fs.open(dir.file("NONE.DAT"), false, h), 2);
    EXPECT_EQ(h, platform::kNoHandle);
    EXPECT_EQ(fs.open(dir.file("NODIR\\X"), false, h), 2);
    EXPECT_EQ(fs.open(dir.path(), true, h), 5);  // a folder is not a file
}

TEST_F(FileServiceTest, CreateTruncatesAndBackslashesSeparate) {
    ::mkdir(dir.file("SUB").c_str(), 0755);
    write_file(dir.file("SUB/X.DAT"), {1, 2, 3});
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(fs.create(dir.path() + "\\SUB\\X.DAT", h), 0);
    size_t put = 0;
    ASSERT_EQ(fs.write_at(h, 0, "ab", 2, put), 0);
    fs.close(h);
    EXPECT_EQ(read_file(dir.file("SUB/X.DAT")), (std::vector<unsigned char>{'a', 'b'}));
    // A folder its user may not write to refuses a new file with 5. Root is
    // not bound by that: the check runs as "nobody", who may write beside it.
    ::chmod(dir.file("SUB").c_str(), 0555);
    ::mkdir(dir.file("OPEN").c_str(), 0777);
    ::chmod(dir.file("OPEN").c_str(), 0777);
    open_to_everyone(dir.path());
    EXPECT_EQ(run_unprivileged([&]() -> std::string {
                  platform::Handle n = platform::kNoHandle;
                  const uint16_t refused = fs.create(dir.file("SUB/NEW.DAT"), n);
                  if (refused != 5) return "create in a read-only folder gave " + std::to_string(refused);
                  const uint16_t made = fs.create(dir.file("OPEN/NEW.DAT"), n);
                  if (made != 0) return "create in a writable folder gave " + std::to_string(made);
                  fs.close(n);
                  return std::string();
              }),
              "");
    EXPECT_FALSE(file_exists(dir.file("SUB/NEW.DAT")));
    ::chmod(dir.file("SUB").c_str(), 0755);
}

int g_full_handle = -1;

TEST_F(FileServiceTest, FullDeviceGoesToTheCriticalPrompt) {
    platform::Handle h = platform::kNoHandle;
    if (fs.open("/dev/full", false, h) != 0) GTEST_SKIP() << "no /dev/full";
    g_prompts = 0;
    g_full_handle = h;
    platform::set_critical_handler([](const CriticalError& e) {
        ++g_prompts;
        EXPECT_TRUE(e.write);
        EXPECT_FALSE(e.write_protected);
        EXPECT_EQ(e.sys_errno, ENOSPC);  // for the words printed after an Abort
        EXPECT_EQ(e.handle, g_full_handle);
        return g_prompts < 3 ? CriticalAnswer::kRetry : CriticalAnswer::kAbort;
    });
    size_t put = 0;
    EXPECT_EQ(fs.write(h, "x", 1, put), platform::kDosDiskFull);
    EXPECT_EQ(g_prompts, 3);  // retried twice, then aborted
    platform::set_critical_handler(nullptr);
    EXPECT_EQ(fs.write(h, "x", 1, put), platform::kDosDiskFull);
    EXPECT_EQ(g_prompts, 3);
    fs.close(h);
}

}  // namespace
}  // namespace vm::test
