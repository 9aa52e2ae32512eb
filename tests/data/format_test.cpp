// The files as bytes: a fresh data file and key file exactly as tabled, the
// checks OPEN makes with their error codes, and the file names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>

#include "data/date_stamp.h"
#include "data/dos_path.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/deadline.h"
#include "support/platform/call_log.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

using Bytes = std::vector<unsigned char>;

// The list holds unsigned values so that masked 32-bit expressions pass without a narrowing error.
// Each one is cut to its low byte here.
void append(Bytes& b, std::initializer_list<unsigned> v) {
    for (unsigned x : v) b.push_back(static_cast<unsigned char>(x));
}
// Writes exactly width bytes: a shorter text is padded with blanks, not zeros, and a longer one is
// cut. "RECORD" at width 12 gives the six letters and six blanks, and an empty text gives a field
// of blanks.
void append_text(Bytes& b, const char* text, size_t width) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < width; ++i) b.push_back(i < n ? static_cast<unsigned char>(text[i]) : ' ');
}
// Low byte first, whatever the byte order of the machine running the test: 81590 is 0x00013EB6 and
// goes out as B6 3E 01 00.
void append_long(Bytes& b, uint32_t v) { append(b, {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}); }

// 17 May 2024, 09:41:07.30: hundredths since midnight + 1, days since
// 28 December 1800.
constexpr uint32_t kFixtureTime = 3486731;
// Agrees with the stamp cases below: 29 February 2000 is day 72746, 24 years on adds 8766 days,
// and 17 May lies 78 days after 29 February, which makes 81590.
constexpr uint32_t kFixtureDate = 81590;

// Builds the file from its parts in disk order, without calling the data layer, so a mistake in
// the layer's own layout cannot hide. The order of the appends is the format: the offsets used in
// later tests (5 slot count, 9 deleted count, 19 record length, 21 first slot, 33 free head, 75
// time, 79 date) follow from it.
Bytes expected_fresh_dat() {
    Bytes b;
    append(b, {0x43, 0x33, 0xA0, 0x00, 0x01});  // "C3", attributes, one key
    append_long(b, 0);                          // slot count
    append_long(b, 0);                          // deleted count
    // The record length is the last pair, at offsets 19 and 20. The three fields below take 30 +
    // 10 + 30 = 70 bytes, so 5 of the 75 belong to no field.
    append(b, {3, 0, 0, 0, 0, 0, 75, 0});       // fields, pictures, arrays, record length
    // Equal to the length of everything this function appends, since slots start right behind the
    // descriptions. Another field or a longer entry has to move this number too.
    append_long(b, 191);                        // first slot offset
    append_long(b, 0);                          // last live
    append_long(b, 0);                          // first live
    append_long(b, 0);                          // free chain head
    append_text(b, "RECORD", 12);
    append_text(b, "", 12);
    append_text(b, "TAP", 3);
    append_text(b, "", 3);
    append(b, {0, 0, 0, 0, 0, 0, 0, 0});  // memo size, memo word, reserved
    append_long(b, kFixtureTime);
    append_long(b, kFixtureDate);
    append(b, {0, 0});  // header check
    // Guards the table itself: a part of the wrong width would shift every later offset, and the
    // comparison of whole files would not say where.
    EXPECT_EQ(b.size(), 85u);
    append(b, {3});
    append_text(b, "TAP:BORROW", 16);
    // Offset in the record, then length, both low byte first: 0 and 30 here, 30 and 10 for the
    // tape, 40 and 30 for the comment, so each field starts where the one before it ends.
    append(b, {0x00, 0x00, 0x1E, 0x00, 0, 0, 0, 0, 0, 0});
    append(b, {3});
    append_text(b, "TAP:TAPE", 16);
    append(b, {0x1E, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0});
    append(b, {3});
    append_text(b, "TAP:COMMENT", 16);
    append(b, {0x28, 0x00, 0x1E, 0x00, 0, 0, 0, 0, 0, 0});
    // The key's entry takes 25 bytes where a field's takes 27, so the whole comes to 85 + 3 * 27 +
    // 25 = 191.
    append(b, {1});
    append_text(b, "TAP:LENDO_KEY", 16);
    append(b, {0x30, 0x1E});
    append(b, {0x03, 0x01, 0x00, 0x00, 0x00, 0x1E});
    return b;
}

// An empty key file is already two blocks' worth of meaning in one 1024-byte image: what the head
// below does not set has to be zero on disk, so stray bytes left in an unused part fail the
// comparison.
Bytes expected_fresh_k01() {
    Bytes b(1024, 0);
    // Seven longs fill offsets 0 to 27, which puts the capacity at 29, the entry size at 31 and 32
    // and the depth at 33. The bad-header cases spoil those bytes by number. With no entries there
    // is still one node, which is both root and last leaf.
    const unsigned char head[] = {
        1,    0,  0, 0,            // root
        0,    0,  0, 0,            // entry count
        1,    0,  0, 0,            // node count
        1,    0,  0, 0,            // last leaf
        0,    0,  0, 0,            // last record
        0,    0,  0, 0,            // first record
        0,    0,  0, 0,            // reserved
        0x30, 14, 1, 34, 0, 1, 0,  // flags, capacity, components, entry size, depth
    };
    std::memcpy(b.data(), head, sizeof head);
    return b;
}

class FormatTest : public DataTest {};

TEST_F(FormatTest, FreshFolderGivesTabledFiles) {
    // The clock has to be set before the files are created, because the header carries the time of
    // creation and is compared byte for byte.
    con.set_now(platform::DateTime{2024, 5, 17, 9, 41, 7, 30});
    create();
    EXPECT_EQ(bytes(dat()), expected_fresh_dat());
    EXPECT_EQ(bytes(k01()), expected_fresh_k01());
    // With no records, end and beginning of file hold at the same time.
    EXPECT_TRUE(data::IS_EOF(data::TAP()));
    EXPECT_TRUE(data::IS_BOF(data::TAP()));
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 0u);
    expect_intact();
}

TEST_F(FormatTest, CreatedFilesTakeTheUmask) {
    // The umask belongs to the whole process, so it is put back right after the files are made,
    // before an assertion can leave the test. 027 takes write from the group and everything from
    // others: 0666 becomes 0640.
    const mode_t old = ::umask(027);
    create();
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(dat().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(k01().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Midnight gives 1, not 0, in the time stamp, and 1 January 1801 gives day 4. The other dates
// check the leap years: 1900 has no 29 February and 2000 has one, 60 days after 31 December 1999.
TEST_F(FormatTest, StampsCountFromTheLastDaysOf1800) {
    struct Case {
        platform::DateTime t;
        uint32_t time, date;
    } cases[] = {
        {{1801, 1, 1, 0, 0, 0, 0}, 1, 4},
        {{1901, 1, 1, 0, 0, 0, 0}, 1, 36528},
        {{1999, 12, 31, 23, 59, 59, 99}, 23 * 360000 + 59 * 6000 + 59 * 100 + 99 + 1, 72686},
        {{2000, 2, 29, 12, 0, 0, 0}, 12 * 360000 + 1, 72746},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data::stamp_time(c.t), c.time) << c.t.year;
        EXPECT_EQ(data::stamp_date(c.t), c.date) << c.t.year;
    }
}

TEST_F(FormatTest, EveryChangeRestampsTheHeader) {
    create();
    // The clock is moved far back, then further back still, so the stamps must follow the
    // console's clock rather than keep the latest time seen.
    con.set_now(platform::DateTime{1901, 1, 1, 0, 0, 0, 0});
    add("SMITH");
    EXPECT_EQ(dat_long(75), 1u);
    EXPECT_EQ(dat_long(79), 36528u);
    con.set_now(platform::DateTime{1801, 1, 1, 0, 0, 1, 0});
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    // One second past midnight is 100 hundredths, plus 1.
    EXPECT_EQ(dat_long(75), 101u);
    EXPECT_EQ(dat_long(79), 4u);
}

TEST_F(FormatTest, OpenOfMissingFileReportsTwoAndCreateThenOpens) {
    EXPECT_EQ(data::OPEN(data::TAP()), 2);
    EXPECT_EQ(platform::error_code(), 2);
    // A failed OPEN must not leave an empty file behind, which the next OPEN would refuse with 53
    // instead of reporting 2.
    EXPECT_FALSE(file_exists(dat()));
    EXPECT_EQ(data::CREATE(data::TAP()), 0);
    EXPECT_EQ(platform::error_code(), 0);
    // The header and descriptions alone, with no slots yet, and one key block.
    EXPECT_EQ(bytes(dat()).size(), 191u);
    EXPECT_EQ(bytes(k01()).size(), 1024u);
    // CREATE leaves the file open, so no OPEN is needed after it.
    EXPECT_EQ(data::OPEN(data::TAP()), 51);  // open already
}

TEST_F(FormatTest, OpenWithoutKeyFileReportsFortySixAndStaysClosed) {
    create();
    add("SMITH");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(std::remove(k01().c_str()), 0);
    const Bytes before = bytes(dat());
    // The data file is there and good, so the failure comes from the key file alone. Nothing may
    // stay half open: CLOSE answers 37 and the list of open files is empty.
    EXPECT_EQ(data::OPEN(data::TAP()), 46);
    EXPECT_EQ(data::CLOSE(data::TAP()), 37);  // not open
    EXPECT_TRUE(data::open_files().empty());
    EXPECT_EQ(bytes(dat()), before);
}

TEST_F(FormatTest, OpenTwiceReportsFiftyOneAndChangesNothing) {
    create();
    add("SMITH");
    // Gives the file a current position that the refused OPEN could disturb.
    ASSERT_TRUE(data::GET(data::TAP(), 1) == 0);
    EXPECT_EQ(data::OPEN(data::TAP()), 51);
    EXPECT_EQ(data::POINTER(data::TAP()), 1u);  // file state untouched
    EXPECT_EQ(data::open_files().size(), 2u);
}

// Bad headers: each case writes a data file (and a good key file) and expects
// the code OPEN reports. Nothing is written to either file.
TEST_F(FormatTest, OpenRefusesBadHeaders) {
    // Each case spoils one file of the pair, and the code tells which: 53 for the data file, 38
    // for the key file. The offsets are those of the tables above. The good files hold one loan,
    // so a deleted count of 5 or a free head of 9 lies beyond the single slot.
    struct Case {
        const char* name;
        void (*spoil)(Bytes& dat, Bytes& k01);
        uint16_t code;
    } cases[] = {
        {"short data header", [](Bytes& d, Bytes&) { d.resize(84); }, 53},
        {"empty data file", [](Bytes& d, Bytes&) { d.clear(); }, 53},
        {"foreign signature",
         [](Bytes& d, Bytes&) {
             d[0] = 'P';
             d[1] = 'K';
         },
         53},
        {"attribute bit 0x10", [](Bytes& d, Bytes&) { d[2] |= 0x10; }, 53},
        {"deleted count above slots", [](Bytes& d, Bytes&) { d[9] = 5; }, 53},
        {"free head beyond slots", [](Bytes& d, Bytes&) { d[33] = 9; }, 53},
        {"first slot inside the header",
         [](Bytes& d, Bytes&) {
             // 191 is stored as BF 00, so both low bytes are set to make the offset 10, well
             // inside the 85-byte header.
             d[21] = 10;
             d[22] = 0;
         },
         53},
        {"entry size 33", [](Bytes&, Bytes& k) { k[31] = 33; }, 38},
        {"entry size 0",
         [](Bytes&, Bytes& k) {
             k[31] = 0;
             k[32] = 0;
         },
         38},
        {"short key block 0", [](Bytes&, Bytes& k) { k.resize(300); }, 38},
        {"empty key file", [](Bytes&, Bytes& k) { k.clear(); }, 38},
        {"capacity above what fits", [](Bytes&, Bytes& k) { k[29] = 15; }, 38},
        {"depth 0", [](Bytes&, Bytes& k) { k[33] = 0; }, 38},
    };
    create();
    add("SMITH");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const Bytes good_dat = bytes(dat()), good_k01 = bytes(k01());
    for (const Case& c : cases) {
        // Fresh copies for every case, so the damage of one does not carry over to the next.
        Bytes d = good_dat, k = good_k01;
        c.spoil(d, k);
        write_file(dat(), d);
        write_file(k01(), k);
        EXPECT_EQ(data::OPEN(data::TAP()), c.code) << c.name;
        EXPECT_EQ(platform::error_code(), c.code) << c.name;
        // A refusal has to leave the file closed, or the next case would get 51 instead of its own
        // code.
        EXPECT_FALSE(data::TAP().is_open()) << c.name;
        EXPECT_TRUE(data::open_files().empty()) << c.name;
        EXPECT_EQ(bytes(dat()), d) << c.name;
        EXPECT_EQ(bytes(k01()), k) << c.name;
    }
}

TEST_F(FormatTest, RecordLengthOtherThan75Halts47) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    // The low byte of the record length. Unlike the damage above, a length that differs from the
    // declared record is not returned as a code: OPEN halts, which the test sees as a thrown
    // Halted naming the data file.
    d[19] = 76;
    write_file(dat(), d);
    try {
        data::OPEN(data::TAP());
        FAIL() << "OPEN returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 47);
        EXPECT_EQ(h.subject, dat());
    }
    EXPECT_EQ(bytes(dat()), d);
}

TEST_F(FormatTest, OpenNeverRewritesAnExistingDataFile) {
    create();
    add("SMITH");
    add("JONES");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const Bytes d = bytes(dat()), k = bytes(k01());
    // A clock far from the one the files were stamped with, so that a restamp by OPEN, the reading
    // loop or CLOSE would show in the bytes.
    con.set_now(platform::DateTime{2030, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    data::SET(data::TAP_LENDO_KEY());
    while (data::NEXT(data::TAP()) == 0) {
    }
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    EXPECT_EQ(bytes(dat()), d);
    EXPECT_EQ(bytes(k01()), k);
}

TEST_F(FormatTest, NamesCopiedFromDosMediaAreFoundWithoutRegardToCase) {
    create();
    add("SMITH");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(std::rename(dat().c_str(), dir.file("lendo.dat").c_str()), 0);
    ASSERT_EQ(std::rename(k01().c_str(), dir.file("Lendo.K01").c_str()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ASSERT_EQ(data::GET(data::TAP(), 1), 0);
    EXPECT_EQ(record_borrower(), "SMITH");
    add("JONES");
    // On a file system that tells case apart, an add that went to the declared name would have
    // made a second data file here.
    EXPECT_FALSE(file_exists(dat()));  // the lower-case files were used
    EXPECT_EQ(data::check_folder(dir.path()).live_count, 2u);
}

// A loan file that is not a plain file (a pipe, a device) is refused by
// OPEN as a file with a wrong header is (53 for the data file, 38 for the
// key file), before anything is read from it: a read of a pipe with no
// writer would wait for ever. A data file that is a symbolic link to a plain
// file is used as that file.
TEST_F(FormatTest, LoanFilesThatAreNoPlainFilesAreRefusedUnreadAndLinksAreFollowed) {
    create();
    add("SMITH");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const Bytes d = bytes(dat()), k = bytes(k01());
    struct Case {
        const char* name;
        void (*make)(const std::string& dat, const std::string& k01);
        uint16_t code;
    } cases[] = {
        {"a pipe as the data file", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0644); }, 53},
        {"a pipe as the key file", [](const std::string&, const std::string& p) { ::mkfifo(p.c_str(), 0644); }, 38},
        {"a device as the data file",
         [](const std::string& p, const std::string&) { (void)!::symlink("/dev/zero", p.c_str()); }, 53},
        {"a device as the key file",
         [](const std::string&, const std::string& p) { (void)!::symlink("/dev/null", p.c_str()); }, 38},
    };
    for (bool read_only : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (read_only ? ", read-only" : ""));
            write_file(dat(), d);
            write_file(k01(), k);
            // The code also tells which of the two names is replaced. The plain file just written
            // there has to go first, since mkfifo and symlink fail on a name that exists.
            const std::string name = c.code == 53 ? dat() : k01();
            std::remove(name.c_str());
            c.make(dat(), k01());
            data::TAP().set_read_only(read_only);
            CallLog log(quick);
            platform::set_files(&log);
            {
                // A read of a pipe with no writer would wait for ever.
                const Deadline limit(std::string("OPEN to refuse ") + c.name);
                EXPECT_EQ(data::OPEN(data::TAP()), c.code);
            }
            EXPECT_FALSE(data::TAP().is_open());
            // The code alone would not prove the file was left unread: /dev/null reads as an empty
            // key file, which gives 38 as well. Reads of the other file are allowed, as a good
            // data file may be read before the key file is refused.
            for (const CallLog::Call& call : log.calls)
                EXPECT_FALSE(call.op == platform::FaultFileService::kRead && name.find(call.file) != std::string::npos)
                    << "read from " << call.file;
            // The log lives for one round, so the file service is put back before it goes.
            platform::set_files(&quick);
            data::TAP().set_read_only(false);
            // The next round writes plain files under these names, and must not write into the
            // pipe or through the link to the device.
            std::remove(name.c_str());
        }
    }
    // A link to a plain file elsewhere is that file.
    TempDir elsewhere;
    write_file(elsewhere.file("loans.dat"), d);
    write_file(k01(), k);
    std::remove(dat().c_str());
    ASSERT_EQ(::symlink(elsewhere.file("loans.dat").c_str(), dat().c_str()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    add("JONES");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    // The loan added through the link is found in the file it leads to, so the link was followed
    // and not replaced. The key file is the one beside the link, not one beside the target.
    EXPECT_EQ(data::check_files(elsewhere.file("loans.dat"), k01()).live_count, 2u);
    EXPECT_EQ(data::check_files(elsewhere.file("loans.dat"), k01()).problems.size(), 0u);
}

TEST_F(FormatTest, LockedFileIsWaitedForUntilTheBitClears) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    // The lowest bit of the attribute byte marks the file as held by another station.
    d[2] |= 0x01;
    write_file(dat(), d);
    // The console's clock moves by a second per wait; after three waits the
    // other station lets go of the file. An OPEN that waits on past that for
    // long fails the test, saying so.
    struct Unlocker : platform::ScriptedConsole {
        int most_waits = 50;
        std::string path;
        int waits = 0;
        void delay_ticks(uint32_t n) override {
            platform::ScriptedConsole::delay_ticks(n);
            // Checked before counting, so the 51st wait fails. ADD_FAILURE does not stop the test
            // by itself, and the throw is what gets out of OPEN's waiting loop.
            if (waits >= most_waits) {
                ADD_FAILURE() << "OPEN waited " << most_waits << " times for a station's lock let go at wait 3";
                throw platform::ScriptExhausted{};
            }
            if (++waits == 3) {
                Bytes b = read_file(path);
                // Clears the lock bit and keeps the other attributes. The change is made on disk
                // alone, so OPEN has to read the header again after a wait to notice it.
                b[2] &= ~0x01;
                write_file(path, b);
            }
        }
    } unlocker;
    unlocker.path = dat();
    // Declared names are qualified with the console's folder, so the replacement console needs the
    // same one.
    unlocker.set_directory(dir.path());
    platform::set_console(&unlocker);
    EXPECT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(unlocker.waits, 3);
    // Each wait is 18 ticks, about a second of the DOS clock, and the third wait is the last.
    EXPECT_EQ(unlocker.ticks(), 3u * 18u);
    data::CLOSE(data::TAP());
    // The replacement console is local to this test and must not stay set after it.
    platform::set_console(&con);
}

TEST_F(FormatTest, CtrlBreakWhileWaitingForALockGivesUp) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    d[2] |= 0x01;
    write_file(dat(), d);
    con.set_break_flag(true);
    // The bit is never cleared here, so the break is what ends the wait. OPEN then reports 32, the
    // DOS sharing violation, and uses up the flag so that it does not stop something later.
    EXPECT_EQ(data::OPEN(data::TAP()), 32);
    EXPECT_FALSE(con.break_flag());
    EXPECT_FALSE(data::TAP().is_open());
}

// Trailing blanks are dropped, a name without an extension gets .DAT, backslashes become slashes
// and ".." is folded away. A drive letter is dropped and the path starts at the root. Blank names,
// wildcards, a bar and a folder without a file name are refused.
TEST(DataPath, DeclaredNamesAreQualified) {
    platform::ScriptedConsole con;
    con.set_directory("/srv/loans");
    platform::set_console(&con);
    struct Case {
        const char* declared;
        bool ok;
        const char* path;
    } cases[] = {
        {"LENDO.DAT", true, "/srv/loans/LENDO.DAT"},
        {"LENDO   ", true, "/srv/loans/LENDO.DAT"},
        {"SUB\\LENDO", true, "/srv/loans/SUB/LENDO.DAT"},
        {"..\\OLD\\LENDO.BAK", true, "/srv/OLD/LENDO.BAK"},
        {"C:\\DATA\\LENDO.DAT", true, "/DATA/LENDO.DAT"},
        {"/abs/x.y", true, "/abs/x.y"},
        {"", false, ""},
        {"   ", false, ""},
        {"LEN?DO.DAT", false, ""},
        {"A|B", false, ""},
        {"DIR\\", false, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(data::qualify_data_path(c.declared, path), c.ok) << c.declared;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.declared;
        }
    }
    EXPECT_EQ(data::key_file_path("/srv/loans/LENDO.DAT", 1), "/srv/loans/LENDO.K01");
    // The key number is written as two digits in base 36: 47 is 1 * 36 + 11, and 11 is B, so K1B.
    EXPECT_EQ(data::key_file_path("/srv/loans/LENDO.DAT", 36 + 11), "/srv/loans/LENDO.K1B");
    // The dot in the folder's name is not taken for the start of an extension.
    EXPECT_EQ(data::key_file_path("/srv/a.b/LENDO", 2), "/srv/a.b/LENDO.K02");
    platform::set_console(nullptr);
}

}  // namespace
}  // namespace vm::test
