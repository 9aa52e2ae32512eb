// The redo journal on its own: the CRC and the record format, the ranges
// held beside the files, the journal made at its full length, replay that
// writes the same bytes however often it runs, a journal of other files set
// aside, checkpoints at close, at the size and when idle, and a checkpoint
// whose flush fails.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "data/crc32c.h"
#include "data/journal.h"
#include "data/journal_format.h"
#include "data/journal_replay.h"
#include "data/keyed_file.h"
#include "data/pending_writes.h"
#include "data/record_ops.h"
#include "support/data/data_fixture.h"
#include "support/platform/call_log.h"
#include "support/platform/fault_files.h"
#include "platform/forwarding_files.h"

namespace vm::test {
namespace {

using data::JournalRange;
using data::JournalRecord;
using data::LoanFile;
using data::RecordRead;
using platform::FaultFileService;

TEST(Crc32c, KnownValues) {
    const std::vector<uint8_t> zeros(32, 0x00), ones(32, 0xFF);
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const std::vector<uint8_t>* bytes;
        uint32_t crc;
    } cases[] = {{&digits, 0xE3069283u}, {&zeros, 0x8A9136AAu}, {&ones, 0x62A8AB43u}};
    EXPECT_EQ(data::crc32c("", 0), 0u);
    EXPECT_EQ(data::crc32c("a", 1), 0xC1D04330u);
    for (const Case& c : cases) {
        const std::vector<uint8_t>& b = *c.bytes;
        EXPECT_EQ(data::crc32c(b.data(), b.size()), c.crc) << b.size();
        // In two parts, the result of the first carried into the second.
        for (size_t cut = 0; cut <= b.size(); ++cut)
            EXPECT_EQ(data::crc32c(b.data() + cut, b.size() - cut, data::crc32c(b.data(), cut)), c.crc) << cut;
    }
}

JournalRange range(LoanFile f, uint64_t at, std::vector<uint8_t> bytes) {
    return JournalRange{f, at, std::move(bytes)};
}

TEST(JournalFormat, ARecordReadsBackWholeAndNothingElseReadsAsCommitted) {
    const std::vector<JournalRange> ranges = {
        range(LoanFile::kData, 0, std::vector<uint8_t>(85, 0x41)),
        range(LoanFile::kData, 191, std::vector<uint8_t>(75, 0x42)),
        range(LoanFile::kKey, 512, std::vector<uint8_t>(512, 0x43)),
    };
    std::vector<uint8_t> rec;
    data::encode_record(7, 12, ranges, rec);
    ASSERT_EQ(rec.size(), data::record_length_for(ranges));
    ASSERT_EQ(rec.size() % 8, 0u);
    JournalRecord out;
    size_t len = 0;
    ASSERT_EQ(data::decode_record(rec.data(), rec.size(), 7, 12, out, len), RecordRead::kWhole);
    EXPECT_EQ(len, rec.size());
    EXPECT_EQ(out.sequence, 12u);
    ASSERT_EQ(out.ranges.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.ranges[i].file, ranges[i].file);
        EXPECT_EQ(out.ranges[i].offset, ranges[i].offset);
        EXPECT_EQ(out.ranges[i].bytes, ranges[i].bytes);
    }
    // Another generation or sequence number: the end of the journal.
    EXPECT_EQ(data::decode_record(rec.data(), rec.size(), 8, 12, out, len), RecordRead::kEnd);
    EXPECT_EQ(data::decode_record(rec.data(), rec.size(), 7, 13, out, len), RecordRead::kEnd);
    const std::vector<uint8_t> zeros(rec.size(), 0);
    EXPECT_EQ(data::decode_record(zeros.data(), zeros.size(), 7, 12, out, len), RecordRead::kEnd);
    // Cut short anywhere after its head, or any byte changed: torn.
    for (size_t n = data::journal_record::kRanges; n < rec.size(); n += 7)
        EXPECT_EQ(data::decode_record(rec.data(), n, 7, 12, out, len), RecordRead::kTorn) << n;
    for (size_t i = data::journal_record::kRangeCount; i < rec.size(); i += 13) {
        std::vector<uint8_t> bad = rec;
        bad[i] ^= 0x10;
        EXPECT_EQ(data::decode_record(bad.data(), bad.size(), 7, 12, out, len), RecordRead::kTorn) << i;
    }
}

TEST(JournalFormat, TheHeaderReadsBackAndADamagedOneIsNoHeader) {
    data::JournalHeader h;
    h.generation = 0x1122334455667788ull;
    h.first_sequence = 99;
    h.checkpoint_size = 4096;
    for (size_t i = 0; i < sizeof h.base; ++i) h.base[i] = static_cast<uint8_t>(i);
    uint8_t image[data::kJournalHeaderSize];
    data::encode_journal_header(h, image);
    EXPECT_EQ(std::memcmp(image, "LENDOJNL", 8), 0);
    data::JournalHeader back;
    ASSERT_TRUE(data::decode_journal_header(image, back));
    EXPECT_EQ(back.generation, h.generation);
    EXPECT_EQ(back.first_sequence, 99u);
    EXPECT_EQ(std::memcmp(back.base, h.base, sizeof h.base), 0);
    for (size_t i = 0; i < data::kJournalHeaderSize; i += 31) {
        uint8_t bad[data::kJournalHeaderSize];
        std::memcpy(bad, image, sizeof bad);
        bad[i] ^= 1;
        EXPECT_FALSE(data::decode_journal_header(bad, back)) << i;
    }
}

// Random puts over a range map against a plain array of bytes.
TEST(RangeMap, HoldsTheNewestBytesOfEveryPut) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        data::RangeMap m;
        std::vector<int> model(4096, -1);  // -1: not held
        for (int i = 0; i < 60; ++i) {
            const size_t at = rng() % 3900, n = 1 + rng() % 190;
            std::vector<uint8_t> b(n);
            for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
            m.put(at, b.data(), n);
            for (size_t j = 0; j < n; ++j) model[at + j] = b[j];
        }
        std::vector<uint8_t> buf(4096, 0xEE);
        m.patch(0, buf.data(), buf.size());
        uint64_t end = 0;
        for (size_t j = 0; j < model.size(); ++j) {
            if (model[j] >= 0) {
                EXPECT_EQ(buf[j], model[j]) << j;
                end = j + 1;
            } else {
                EXPECT_EQ(buf[j], 0xEE) << j;
            }
        }
        EXPECT_EQ(m.end(), end);
        // No two ranges overlap.
        uint64_t last = 0;
        m.each([&](uint64_t at, const std::vector<uint8_t>& bytes) {
            EXPECT_GE(at, last);
            last = at + bytes.size();
        });
    }
}

// "prefix" and a number.
std::string numbered(const char* prefix, size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%zu", prefix, n);
    return b;
}

class JournalTest : public DataTest {
protected:
    std::string jnl() const { return dir.file("LENDO.JNL"); }
    // The journal's records as a reader finds them.
    size_t records_in_journal() {
        data::Journal j;
        bool present = false;
        EXPECT_EQ(j.open_reader(jnl(), present), 0);
        if (!present) return 0;
        data::JournalScan s;
        EXPECT_EQ(j.scan(s), 0);
        return s.records.size();
    }
    // An add of borrower to the files open now, the program crashed after
    // its record's write and flush (at the third change: nothing of it in
    // place), then the data layer ended and the files used as they are.
    void add_crashed_after_its_commit(const std::string& borrower) {
        FaultFileService fs(quick);
        platform::set_files(&fs);
        fs.crash_at(3, FaultFileService::kChanges);
        add(borrower);
        data::reset_data_layer();
        platform::set_files(&quick);
    }
};

TEST_F(JournalTest, MadeAtItsFullLengthAndARecordChangesNoLength) {
    create();
    EXPECT_EQ(bytes(jnl()).size(), data::kJournalLength);
    for (size_t i = 0; i < 20; ++i) add(numbered("L", i));
    EXPECT_EQ(bytes(jnl()).size(), data::kJournalLength);
    EXPECT_EQ(records_in_journal(), 20u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    // The close checkpoints: the files alone hold every loan.
    EXPECT_EQ(records_in_journal(), 0u);
    const data::IntegrityReport r = check();
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.live_count, 20u);
}

TEST_F(JournalTest, ACheckpointComesWhenTheRecordsPassItsSizeAndAboutTwoSecondsAfterTheLastEdit) {
    create();
    size_t most = 0, adds = 0;
    for (; adds < 2000; ++adds) {
        add(numbered("LOAN", adds));
        most = std::max<size_t>(most, data::TAP().journal().used());
    }
    EXPECT_LT(most, data::kCheckpointBytes + 4096);  // never much beyond it
    EXPECT_LT(data::TAP().journal().records(), adds);
    EXPECT_EQ(bytes(jnl()).size(), data::kJournalLength);
    // Idle: nothing before about two seconds (36 ticks), the checkpoint after.
    add("LAST");
    ASSERT_GT(data::TAP().journal().records(), 0u);
    const uint32_t t = con.ticks();
    data::idle_files(t + 20);
    EXPECT_GT(data::TAP().journal().records(), 0u);
    data::idle_files(t + 40);
    EXPECT_EQ(data::TAP().journal().records(), 0u);
    EXPECT_TRUE(data::TAP().journal_clean());
}

// Records written into the files twice, or cut off and written again, leave
// the same files as written once: a replay may stop anywhere.
TEST_F(JournalTest, ReplayIsTheSameHoweverOftenItRuns) {
    create();
    add_all({"A", "B", "C"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto dat0 = bytes(dat()), k010 = bytes(k01());
    // Three edits committed, nothing of them in place: the run stops at the
    // first write in place of each.
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add_crashed_after_its_commit("D");
    EXPECT_EQ(bytes(dat()), dat0);
    EXPECT_EQ(records_in_journal(), 1u);
    const auto jnl0 = bytes(jnl());
    // Replayed once.
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::TAP().replayed(), 1u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto dat1 = bytes(dat()), k011 = bytes(k01());
    EXPECT_NE(dat1, dat0);
    // The same journal again over the files it was already written into.
    write_file(jnl(), jnl0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::TAP().replayed(), 1u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(bytes(dat()), dat1);
    EXPECT_EQ(bytes(k01()), k011);
    expect_intact();
}

// Loan files put back from a copy after a stop: the journal's records are
// of other files. They are never laid over these; the writer sets the
// journal aside whole and begins a new one.
TEST_F(JournalTest, AJournalOfOtherFilesIsSetAsideNotReplayed) {
    create();
    add_all({"A", "B"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto dat0 = bytes(dat()), k010 = bytes(k01());
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add_crashed_after_its_commit("C");
    ASSERT_EQ(records_in_journal(), 1u);
    const auto jnl0 = bytes(jnl());
    // Other files in their place: an empty pair made now.
    ::unlink(dat().c_str());
    ::unlink(k01().c_str());
    ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(bytes(jnl() + ".bak"), jnl0);
    EXPECT_EQ(records_in_journal(), 0u);
    expect_intact();
    // A reader meets such a journal and reads the files as they are.
    write_file(dat(), dat0);
    write_file(k01(), k010);
    write_file(jnl(), jnl0);
    ::unlink(dat().c_str());
    ::unlink(k01().c_str());
    ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    write_file(jnl(), jnl0);
    data::TAP().set_read_only(true);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::TAP().journal_view().records, 0u);
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    data::TAP().set_read_only(false);
}

// A checkpoint whose flush of the loan files fails: the system may have
// dropped what it could not write, so everything of the generation is
// written again, and the journal keeps it. A later checkpoint that works
// leaves the edits on the disk, even though the failed flush's pages were
// lost.
TEST_F(JournalTest, ACheckpointWhoseFlushFailsWritesTheGenerationAgain) {
    create();
    add_all({"A", "B"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    FaultFileService power(quick);
    power.set_power_loss(true);
    platform::set_files(&power);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add("C");
    add("D");
    // The first flush of the checkpoint fails and drops what it could not
    // write (it stays uncertain until written again).
    power.fail_at(1, FaultFileService::kCommit, EIO);
    EXPECT_FALSE(data::TAP().checkpoint(0));
    EXPECT_TRUE(power.fired());
    EXPECT_FALSE(data::TAP().journal_clean());
    EXPECT_TRUE(data::TAP().checkpoint(0));
    EXPECT_TRUE(data::TAP().journal_clean());
    // The power goes: only what was committed is there.
    power.crash_at(1);
    data::reset_data_layer();
    power.materialise(std::vector<bool>(power.unsynced().size(), false), 0);
    platform::set_files(&quick);
    EXPECT_EQ(records_in_journal(), 0u);
    const data::IntegrityReport r = check();  // the files alone
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.live_count, 4u);
}

// A folder the program may only read, with edits in its journal: a reader
// reads through the journal in memory and writes nothing.
TEST_F(JournalTest, AReaderThatCannotWriteReadsThroughTheJournal) {
    create();
    add("A");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add_crashed_after_its_commit("B");
    const auto dat0 = bytes(dat()), k010 = bytes(k01()), jnl0 = bytes(jnl());
    data::TAP().set_read_only(true);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(data::TAP().journal_view().records, 1u);
    EXPECT_FALSE(data::TAP().journal_view().writer_present);
    EXPECT_EQ(data::COUNT(data::TAP()), 2u);
    data::SET(data::TAP_LENDO_KEY());
    std::vector<std::string> seen;
    while (data::NEXT(data::TAP()) == 0) seen.push_back(record_borrower());
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    data::TAP().set_read_only(false);
    EXPECT_EQ(bytes(dat()), dat0);
    EXPECT_EQ(bytes(k01()), k010);
    EXPECT_EQ(bytes(jnl()), jnl0);
    // check_folder reads the same way: sound, two loans.
    const data::IntegrityReport r = data::check_folder(dir.path());
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.live_count, 2u);
}

// A journal that is a link is replaced, never written through.
TEST_F(JournalTest, AJournalThatIsALinkIsReplacedNotWrittenThrough) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    TempDir elsewhere;
    const std::vector<unsigned char> theirs = {'k', 'e', 'e', 'p'};
    write_file(elsewhere.file("theirs"), theirs);
    ::unlink(jnl().c_str());
    ASSERT_EQ(::symlink(elsewhere.file("theirs").c_str(), jnl().c_str()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add("A");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(bytes(elsewhere.file("theirs")), theirs);
    char target[256];
    EXPECT_LT(::readlink(jnl().c_str(), target, sizeof target), 0);  // a file of its own now
    EXPECT_EQ(bytes(jnl()).size(), data::kJournalLength);
}

// A reader beside the writer reads only records whose flush has returned:
// asked while the writer's flush of a record is under way, it does not see
// that record; once the flush has returned, it does.
class PeekAtCommit : public platform::ForwardingFileService {
public:
    explicit PeekAtCommit(platform::FileService& inner) : ForwardingFileService(inner) {}
    std::function<void()> peek;
    uint16_t commit(platform::Handle h) override {
        if (peek) peek();
        return inner().commit(h);
    }
};

TEST_F(JournalTest, AReaderBesideTheWriterReadsOnlyRecordsWhoseFlushHasReturned) {
    create();
    add("A");
    auto records_a_reader_sees = [&] {
        platform::Handle h = platform::kNoHandle;
        EXPECT_EQ(platform::files().open(dat(), true, h), 0);
        data::PendingWrites through;
        data::JournalScan s;
        bool laid = false;
        EXPECT_EQ(data::read_journal_over(h, dat(), through, s, laid), 0);
        platform::files().close(h);
        return s.records.size();
    };
    EXPECT_EQ(records_a_reader_sees(), 1u);
    PeekAtCommit peek(quick);
    size_t during = 99;
    peek.peek = [&] { during = records_a_reader_sees(); };
    platform::set_files(&peek);
    add("B");
    platform::set_files(&quick);
    EXPECT_EQ(during, 1u);  // B's record is written, its flush not returned
    EXPECT_EQ(records_a_reader_sees(), 2u);
}

}  // namespace
}  // namespace vm::test
