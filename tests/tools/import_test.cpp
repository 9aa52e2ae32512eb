// lendo import: the columns a header row names, loans that are there twice,
// input that is refused with its line and column, and an input read from a
// pipe.
#include <unistd.h>

#include <filesystem>

#include "data/data_format.h"
#include "data/integrity.h"
#include "data/key_file.h"
#include "import_fixture.h"
#include "platform/forwarding_files.h"
#include "platform/path_parts.h"
#include "support/platform/fault_files.h"
#include "support/platform/foreign_lock.h"

namespace lendo::test {
namespace {

using vm::test::file_exists;
using vm::test::read_file;

// The class adds nothing to ImportFixture. Its tests write an input, run the import command and
// compare the exit code, the messages and what the folder holds. They expect 0 for an import that
// went in, 1 for an input refused for its own content, and 2 when the folder is in use or locked,
// or the input changed during the run.
class ImportTest : public ImportFixture {};

TEST_F(ImportTest, AHeaderRowNamesTheColumnsInAnyOrder) {
    struct Case {
        const char* name;
        const char* csv;
        std::vector<Loan> loans;
    };
    // The expected loans carry no record number: the 99 under "record" and the leading 7 and 8 of
    // the row form without a header are read past. The byte order mark is a literal of its own
    // because the b of "borrower" is a hex digit and would be drawn into the \xBF escape.
    const Case cases[] = {
        {"borrower, tape and comment",
         "borrower,tape,comment\r\nSmith,T1,first\r\nJones,T2,\r\n",
         {{"Smith", "T1", "first"}, {"Jones", "T2", ""}}},
        {"tape and borrower, no comment",
         "tape,borrower\nT1,Smith\nT2,Jones\n",
         {{"Smith", "T1", ""}, {"Jones", "T2", ""}}},
        {"names in any case, blanks around them",
         " Comment,BORROWER ,Tape,record\nnote,Smith,T1,99\n",
         {{"Smith", "T1", "note"}}},
        {"the export's four columns without a header",
         "7,Smith,T1,first\n8,Jones,T2,\n",
         {{"Smith", "T1", "first"}, {"Jones", "T2", ""}}},
        {"a byte order mark before the header",
         "\xEF\xBB\xBF"
         "borrower,tape\nSmith,T1\n",
         {{"Smith", "T1", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the loans found afterwards come from this input
        // alone.
        vm::test::TempDir d;
        const std::string csv = write("in.csv", c.csv);
        const Result r = lendo({"import", csv, d.path()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(loans_in(d.path()), c.loans);
        EXPECT_FALSE(file_exists(d.file("LENDO.NEW")));
    }
}

TEST_F(ImportTest, ABrokenHeaderRowIsRefused) {
    struct Case {
        const char* csv;
        const char* says;
    };
    const Case cases[] = {
        {"borrower,tape,notes\nSmith,T1,x\n", "unknown column 'notes'"},
        {"borrower,tape,Tape\nSmith,T1,T2\n", "names the column 'tape' twice"},
        {"record,borrower,comment\n1,Smith,x\n", "must name the borrower and tape"},
        {"borrower,tape\nSmith,T1,extra\n", "3 fields, expected 2 (borrower,tape)"},
    };
    // The cases share one folder. That works because a refused import must not even create
    // LENDO.DAT, which is checked after each run.
    for (const Case& c : cases) {
        const std::string csv = write("in.csv", c.csv);
        const Result r = lendo({"import", csv, folder()});
        EXPECT_EQ(r.code, 1) << c.csv;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("LENDO.DAT"))) << c.csv;
    }
}

TEST_F(ImportTest, ALoanThereTwiceIsRefusedByLineUnlessDuplicatesAreAllowed) {
    vm::test::TempDir d;
    add_loans(d.path(), {{"Smith", "T1", "first"}, {"Jones", "T2", ""}});
    // Both files are kept byte for byte: a refused import may not touch the data file or its key,
    // not even a time stamp.
    const auto dat = read_file(d.file("LENDO.DAT")), key = read_file(d.file("LENDO.K01"));
    const std::string csv = write("in.csv",
                                  "borrower,tape,comment\n"
                                  "Brown,T3,\n"         // line 2: new
                                  "Smith,T1,first\n"    // line 3: in the folder
                                  "Brown,T3,\n"         // line 4: as line 2
                                  "smith,T1,first\n"    // line 5: another borrower's case: new
                                  "Jones,T2,  \n"       // line 6: trailing blanks do not count
                                  "Brown,T3,other\n");  // line 7: another comment: new
    const Result r = lendo({"import", csv, d.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.csv:3: the same loan (borrower, tape and comment) as record 1 in the folder"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("in.csv:4: the same loan (borrower, tape and comment) as line 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in.csv:6: the same loan (borrower, tape and comment) as record 2"), std::string::npos)
        << r.err;
    for (const char* line : {"in.csv:2:", "in.csv:5:", "in.csv:7:"})
        EXPECT_EQ(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos);
    EXPECT_EQ(read_file(d.file("LENDO.DAT")), dat);
    EXPECT_EQ(read_file(d.file("LENDO.K01")), key);

    const Result allowed = lendo({"import", "--allow-duplicates", csv, d.path()});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_NE(allowed.out.find("imported 6 loans"), std::string::npos) << allowed.out;
    // The two loans there before and the six rows of the file, duplicates included.
    EXPECT_EQ(loans_in(d.path()).size(), 8u);
    EXPECT_EQ(lendo({"check", d.path()}).code, 0);

    // Importing the same file again finds every row there already.
    const Result again = lendo({"import", csv, d.path()});
    EXPECT_EQ(again.code, 1);
    for (const char* line : {"in.csv:2:", "in.csv:5:", "in.csv:7:"})
        EXPECT_NE(again.err.find(line), std::string::npos) << line << "\n" << again.err;
}

TEST_F(ImportTest, EachBadFieldIsNamedWithItsLineAndColumn) {
    struct Bad {
        const char* name;
        std::string row;
        const char* says;
    };
    // Rows holding a NUL give their length, 12 and 6 bytes, since a string built from a plain
    // literal would end at the NUL. Literals are split after \x7F and \xAE because the following 3
    // would be read as part of the escape. Positions count characters from 1, not bytes: in "Smith
    // " plus the euro sign the sign is character 7. The overlong comment has 31 characters.
    const Bad bads[] = {
        {"a control character", "Smi\x07th,T3,", "column 1: the borrower holds the control character U+0007"},
        {"a NUL", std::string("Smith,T3,a\0b", 12), "column 3: the comment holds the control character U+0000"},
        {"DEL",
         "Smith,T\x7F"
         "3,",
         "column 2: the tape holds the control character U+007F"},
        {"a tab", "Smith,T3,a\tb", "column 3: the comment holds the control character U+0009"},
        {"a quoted line break", "Smith,T3,\"two\nlines\"", "column 3: the comment holds the control character U+000A"},
        {"a borrower of NULs", std::string("\0\0,T3,", 6), "column 1: the borrower is blank"},
        {"a borrower of blanks and controls", " \x01 ,T3,", "column 1: the borrower is blank"},
        {"no code page 437 form", "Smith \xE2\x82\xAC,T3,",
         "column 1: the borrower holds \"\xE2\x82\xAC\" (U+20AC) (character 7), which has no form"},
        {"an invisible character",
         "Smith,T\xE2\x80\xAE"
         "3,",
         "column 2: the tape holds U+202E (character 2)"},
        {"not UTF-8", "Sm\xFFith,T3,", "column 1: the borrower is not UTF-8"},
        {"too long", "Smith,T3,0123456789012345678901234567890", "column 3: the comment is longer than 30"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        const std::string csv = write("in.csv", "borrower,tape,comment\nAlice,T1,\nBob,T2,\n" + bad.row + "\n");
        const Result r = lendo({"import", csv, folder()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string("in.csv:4: ") + bad.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
    }
}

TEST_F(ImportTest, ALineLongerThanFourKilobytesStopsTheReadingAtOnce) {
    std::string csv = "borrower,tape\nAlice,T1\n" + std::string(5000, ',') + "\n,\n,\n";
    Result r = lendo({"import", write("in.csv", csv), folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.csv:3: the line is longer than 4096 bytes; the file is read no further"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("in.csv:4:"), std::string::npos) << "the lines after it are not read\n" << r.err;
    // Quoted line breaks cannot make a record of any length either.
    std::string lines = "borrower,tape,comment\nAlice,T1,\"";
    for (int i = 0; i < 3000; ++i) lines += "a\n";
    r = lendo({"import", write("in.csv", lines + "\"\n"), folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.csv:2: the record that starts on this line is longer than 4096 bytes"), std::string::npos)
        << r.err;
    // 4096 bytes are a line still.
    const std::string just = "borrower,tape,comment\nAlice,T1," + std::string(4096 - 9, ' ') + "\n";
    // "Alice,T1," is 9 bytes, so with 4087 blanks the row is exactly 4096 bytes, the line feed not
    // counted. The blanks are the comment; they run far past 30 characters and are still accepted,
    // as trailing blanks do not count.
    r = lendo({"import", write("in.csv", just), folder()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(file_exists(dir.file("LENDO.NEW")));
}

TEST_F(ImportTest, ManyProblemsAreCountedAndTheFirstShown) {
    std::string csv = "borrower,tape\n";
    for (int i = 0; i < 200; ++i) csv += ",T\n";
    const Result r = lendo({"import", write("in.csv", csv), folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.csv:2: column 1: the borrower is blank"), std::string::npos);
    EXPECT_NE(r.err.find("in.csv:51:"), std::string::npos);
    EXPECT_EQ(r.err.find("in.csv:52:"), std::string::npos);
    EXPECT_NE(r.err.find("150 more problems not shown"), std::string::npos) << r.err;
}

TEST_F(ImportTest, AnInputFromAPipeIsReadTwiceThroughACopy) {
    // A pipe cannot be rewound, while the import reads its input twice: once to check the rows and
    // once to store them.
    const Result r = import_through_fifo("borrower,tape\nSmith,T1\nJones,T2\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(loans_in(folder()), (std::vector<Loan>{{"Smith", "T1", ""}, {"Jones", "T2", ""}}));
}

TEST_F(ImportTest, AWriteErrorAtAnyStepLeavesTheFolderAsItWas) {
    add_loans(folder(), {{"Smith", "T1", ""}, {"Jones", "T2", ""}});
    std::string csv_text = "borrower,tape\n";
    // Enough rows that the staged copy is written out in many pieces: its
    // slots in blocks of a megabyte, its key in blocks of 64 KiB.
    for (int i = 0; i < 30000; ++i) csv_text += numbered("N", 100000 + i) + ",T\n";
    // The helper gives back how many runs ended in an error. The texts passed to it are those
    // expected in the messages of such a run.
    const int errors = import_with_the_disk_full_at_each_change(write("in.csv", csv_text),
                                                                {"nothing was imported", "the disk is full"});
    if (HasFailure()) return;
    // A low count would mean that the failures hit only a few steps and the test proved little.
    // The 30002 loans below are the two from before and one full set of rows, so no failed run
    // left rows behind.
    EXPECT_GT(errors, 20);
    EXPECT_EQ(loans_in(folder()).size(), 30002u);
}

// The key's entries (record number, key value) along its leaf chain.
std::vector<std::pair<uint32_t, std::string>> key_entries(const std::string& folder) {
    // The list stays empty when the key cannot be opened. Two unreadable keys would therefore
    // compare equal, so a caller has to check the size as well.
    std::vector<std::pair<uint32_t, std::string>> out;
    vm::data::KeyFile kf;
    if (kf.open(folder + "/LENDO.K01", vm::data::loan_declaration().keys.at(0), true) != 0) return out;
    uint8_t v[30];
    for (vm::data::KeyPos p = kf.first(); !p.none(); p = kf.after(p)) {
        // The position p only steps along the chain; the record number comes from the entry read
        // there. The value is taken at its full 30 bytes, padding included, so that two keys
        // compare byte for byte.
        const vm::data::KeyPos at = kf.entry_at(p, v);
        out.emplace_back(at.rec, std::string(reinterpret_cast<const char*>(v), sizeof v));
    }
    return out;
}

// The data file's bytes but for the time and date of the last change.
std::vector<unsigned char> data_unstamped(const std::string& folder) {
    std::vector<unsigned char> b = read_file(folder + "/LENDO.DAT");
    // Clears from the start of the time field to the end of the four-byte date, which relies on
    // the time standing before the date in the header. The test against the size keeps a short or
    // empty file from being written past its end.
    for (size_t i = vm::data::data_header_field::kUpdateTime;
         i < vm::data::data_header_field::kUpdateDate + 4 && i < b.size(); ++i)
        b[i] = 0;
    return b;
}

// An import places every loan where ADD places it: the slots at the head
// of the free chain first, then appended, the header as ADD leaves it, and
// the key holding the entries ADD's inserts give, in the same order, into
// empty files and into files with loans and deleted slots, the rows in key
// order or in none.
TEST_F(ImportTest, EachLoanIsPlacedAsAddPlacesIt) {
    struct Case {
        const char* name;
        int before;  // loans in the folder first, every third deleted
        int rows;
        bool sorted;  // the rows in key order
    };
    const Case cases[] = {
        {"into empty files, in key order", 0, 3000, true},
        {"into empty files, in no order", 0, 3000, false},
        {"beside loans and a free chain, in key order", 300, 2000, true},
        {"beside loans and a free chain, in no order", 300, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Loan> rows;
        for (int i = 0; i < c.rows; ++i) {
            // 7919 is prime and divides neither 3000 nor 2000, nor shares a factor with them, so
            // the product modulo the row count takes every value once: row 1 gets 1919 in both
            // sizes. The shuffled rows thus have the same borrowers as the sorted ones.
            const int n = c.sorted ? i : (i * 7919) % c.rows;
            // Neighbouring n share a number, and every third n has a small l. So n = 0 and 1
            // differ in case only, while 4 and 5 give the very same borrower. This puts equal key
            // values into the key, where the order of insertion matters. The tape, made from i,
            // keeps the rows from being the same loan twice.
            rows.push_back({numbered(n % 3 ? "Loan " : "loan ", 10000 + n / 2), numbered("T", i), ""});
        }
        std::string csv_text = "borrower,tape,comment\n";
        for (const Loan& l : rows) csv_text += l.borrower + "," + l.tape + ",\n";
        const std::string csv = write("rows.csv", csv_text);
        vm::test::TempDir imported, added;
        // Both folders get the same loans and the same deletions in the same order, so their free
        // chains match before one is imported into and the other added to.
        for (const std::string& folder : {imported.path(), added.path()}) {
            if (c.before == 0) continue;
            std::vector<Loan> first;
            for (int i = 0; i < c.before; ++i) first.push_back({numbered("Before ", i), "B", "kept"});
            add_loans(folder, first);
            vm::platform::set_files(&quick);
            vm::data::KeyedFile& f = vm::data::TAP();
            f.set_folder(folder);
            ASSERT_EQ(vm::data::OPEN(f), 0);
            // Deletes records 1, 4, 7 and so on up to 298, which is 100 of the 300. DELETE takes
            // no record number, so GET has to fetch the record first. The 2000 rows then outnumber
            // the free slots, and both reuse and appending are exercised.
            for (int i = 1; i <= c.before; i += 3) {
                ASSERT_EQ(vm::data::GET(f, static_cast<uint32_t>(i)), 0);
                ASSERT_EQ(vm::data::DELETE(f), 0);
            }
            // The data layer is reset while the service it worked through is still installed; keep
            // this order, and finish both before the import runs.
            vm::data::reset_data_layer();
            vm::platform::set_files(nullptr);
        }
        const Result r = lendo({"import", csv, imported.path()});
        ASSERT_EQ(r.code, 0) << r.err;
        add_loans(added.path(), rows);
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print two whole
        // files.
        EXPECT_TRUE(data_unstamped(imported.path()) == data_unstamped(added.path()));
        EXPECT_TRUE(key_entries(imported.path()) == key_entries(added.path()));
        // Rounding up gives the number deleted: (300 + 2) / 3 = 100, so 2200 entries are expected,
        // and with empty files 0, so 3000. This also rules out that both keys compared equal
        // because neither could be opened.
        EXPECT_EQ(key_entries(imported.path()).size(), static_cast<size_t>(c.rows + c.before - (c.before + 2) / 3));
        // Equal folders could still be wrong in the same way, so the imported one is checked on
        // its own too.
        const vm::data::IntegrityReport check = vm::data::check_folder(imported.path());
        EXPECT_TRUE(check.ok()) << check.summary();
    }
}

TEST_F(ImportTest, TheFolderInUseOrLockedByAStationIsLeftAlone) {
    add_loans(folder(), {{"Smith", "T1", ""}});
    const std::string csv = write("in.csv", "borrower,tape\nJones,T2\n");
    const auto dat = read_file(dir.file("LENDO.DAT"));
    {
        // Another writer: the lock on the data file, from another description.
        vm::test::ForeignLock writer(dir.file("LENDO.DAT"));
        ASSERT_TRUE(writer.ok());
        const Result r = lendo({"import", csv, folder()});
        // The lock is given up before the checks, which read the data file themselves.
        writer.release();
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("LENDO.DAT in " + folder() + " is in use by another program"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir.file("LENDO.DAT")), dat);
    }
    auto locked = dat;
    locked[2] |= 0x01;  // the station lock bit of the attribute word
    // From here on the bytes with the lock bit set are the ones to be preserved, so the last check
    // compares with them and not with the earlier copy.
    vm::test::write_file(dir.file("LENDO.DAT"), locked);
    const Result r = lendo({"import", csv, folder()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("locked by a station"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), locked);
}

// The input rewritten while the import runs: between its two readings, when
// the staging folder is made for the second. The file keeps its name and
// inode, as an editor or a program writing into it in place would leave it.
class InputChangedAtStaging : public vm::platform::ForwardingFileService {
public:
    InputChangedAtStaging(vm::platform::FileService& inner, std::string input, std::string text)
        : ForwardingFileService(inner), input_(std::move(input)), text_(std::move(text)) {}
    uint16_t make_folder(const std::string& path) override {
        // Acts on the first making of the staging folder only. The test reads the flag afterwards,
        // because a run in which the input was never rewritten would prove nothing.
        if (!changed && vm::platform::name_part(path) == "LENDO.NEW") {
            // The new text is in place before the folder is made, and the call is then passed on
            // as usual, so the import goes on without any sign of an error.
            vm::test::write_file(input_, std::vector<unsigned char>(text_.begin(), text_.end()));
            changed = true;
        }
        return ForwardingFileService::make_folder(path);
    }
    bool changed = false;

private:
    std::string input_, text_;
};

// An input changed between the two readings is refused whatever the change:
// the second reading checks every row as the first did and reads exactly
// the rows the first read, so a row that would have been refused, a loan
// there twice, or another loan in the place of one that was checked never
// goes in. The folder's loans stay as they were.
TEST_F(ImportTest, AnInputChangedBetweenTheTwoReadingsIsRefused) {
    const std::string csv = "borrower,tape,comment\nSmith,T1,a\nJones,T2,b\nBrown,T3,c\n";
    const std::string json =
        "{\"borrower\":\"Smith\",\"tape\":\"T1\"}\n{\"borrower\":\"Jones\",\"tape\":\"T2\"}\n"
        "{\"borrower\":\"Brown\",\"tape\":\"T3\"}\n";
    struct Case {
        const char* name;
        // A reference to one of the two texts above, which outlive the cases. The second text is
        // held by value, since it is mostly a temporary.
        const std::string& first;
        std::string second;
        bool folder_empty = false;
        bool allow_duplicates = false;
    };
    // Replaces the first occurrence. The text searched for has to be there: otherwise the position
    // is npos and replace throws, so a mistyped case cannot pass as an unchanged input.
    auto swap = [](const std::string& text, const std::string& from, const std::string& to) {
        std::string s = text;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Several changes keep the length of the file, such as Jones to Jonas, "T2,b" to "T2,c" or the
    // rows in another order, so comparing sizes would miss them. Some second texts would be a
    // valid import by themselves; they are refused because they are not what the first reading
    // checked. The tape that is too long has 11 characters.
    const Case cases[] = {
        {"a blank borrower", csv, swap(csv, "Jones", "   ")},
        {"a borrower longer than 30", csv, swap(csv, "Jones", std::string(31, 'J'))},
        {"a tape longer than 10", csv, swap(csv, "T2", "T234567890X")},
        {"a control character", csv, swap(csv, "Jones", "Jo\x01nes")},
        {"a character without a code page 437 form", csv, swap(csv, "Jones", "Jo\xE2\x82\xACnes")},
        {"a row that is no row", csv, swap(csv, "Jones,T2,b", "\"Jones,T2,b")},
        {"a loan there twice in the file", csv, swap(csv, "Brown,T3,c", "Jones,T2,b")},
        {"a loan that is in the folder", csv, swap(csv, "Brown,T3,c", "Adams,T0,")},
        {"another loan, as good", csv, swap(csv, "Jones", "Jonas")},
        {"another loan, into an empty folder", csv, swap(csv, "Jones", "Jonas"), true},
        {"another loan, duplicates allowed", csv, swap(csv, "T2,b", "T2,c"), false, true},
        {"the rows in another order", csv, "borrower,tape,comment\nJones,T2,b\nSmith,T1,a\nBrown,T3,c\n"},
        {"the header's columns swapped", csv, swap(csv, "borrower,tape", "tape,borrower")},
        {"a row more", csv, csv + "Green,T4,d\n"},
        {"a row fewer", csv, swap(csv, "Brown,T3,c\n", "")},
        {"JSON: a blank tape", json, swap(json, "\"T2\"", "\" \"")},
        {"JSON: a loan there twice in the file", json, swap(json, "Brown\",\"tape\":\"T3", "Jones\",\"tape\":\"T2")},
        {"JSON: another loan, as good", json, swap(json, "Jones", "Jonas")},
        {"JSON: a key the loans do not have", json, swap(json, "\"tape\":\"T2\"", "\"tape\":\"T2\",\"date\":\"x\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir d;
        if (!c.folder_empty) add_loans(d.path(), {{"Adams", "T0", ""}});
        const std::vector<Loan> before = loans_in(d.path());
        const auto dat =
            file_exists(d.file("LENDO.DAT")) ? read_file(d.file("LENDO.DAT")) : std::vector<unsigned char>();
        const std::string input = write("in.txt", c.first);
        // Unchanged, the same input goes in.
        {
            vm::test::TempDir same;
            if (!c.folder_empty) add_loans(same.path(), {{"Adams", "T0", ""}});
            std::vector<std::string> args = {"import", input, same.path()};
            if (c.allow_duplicates) args.push_back("--allow-duplicates");
            const Result r = lendo(args);
            ASSERT_EQ(r.code, 0) << r.err;
            // The control run, before the changing service is installed: the first text must add
            // its three loans, so that the refusal below can only come from the change.
            EXPECT_EQ(loans_in(same.path()).size(), before.size() + 3);
        }
        InputChangedAtStaging changing(quick, input, c.second);
        // The service is a local object, so it has to be taken out again before the end of the
        // loop body, and before the folder is read back.
        vm::platform::set_files(&changing);
        std::vector<std::string> args = {"import", input, d.path()};
        if (c.allow_duplicates) args.push_back("--allow-duplicates");
        const Result r = lendo(args);
        vm::platform::set_files(nullptr);
        EXPECT_TRUE(changing.changed);
        // The code is 2 for each change, even where the new row would have given 1 had it been in
        // the input from the start.
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("in.txt changed while it was being imported"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(loans_in(d.path()), before);
        // In the case with an empty folder there was no data file to compare with; the check of
        // the loans above covers it.
        if (!dat.empty()) {
            EXPECT_EQ(read_file(d.file("LENDO.DAT")), dat);
        }
        EXPECT_FALSE(file_exists(d.file("LENDO.NEW")));
    }
}

}  // namespace
}  // namespace lendo::test
