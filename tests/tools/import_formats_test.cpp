// lendo import of what spreadsheets and lendo itself write: CSV with another
// separator (and the hint that names it), columns that are no part of a loan
// (--ignore-column), the duplicates hint only when a row was a duplicate, and
// JSON lines as `lendo export --format json` writes them, with the same
// checks, FILE:LINE problems and all-or-nothing staging as CSV, and an
// export -> import round trip that gives the same two files.
#include <unistd.h>

#include <sstream>

#include "data/data_format.h"
#include "import_fixture.h"
#include "support/platform/fault_files.h"

namespace lendo::test {
namespace {

using vm::test::file_exists;
using vm::test::read_file;

class ImportFormatsTest : public ImportFixture {};

constexpr const char* kDuplicatesHint = "(--allow-duplicates imports loans that are there already)";

// ---------------------------------------------------------------- CSV

// The hint names the separator when every line is one field holding it,
// and only then; --separator then reads the file.
TEST_F(ImportFormatsTest, TheSeparatorHintNamesTheSeparatorEveryLineHolds) {
    struct Case {
        const char* name;
        std::string csv;
        const char* hint;  // empty: none
        std::vector<std::string> separator;
    };
    const Case cases[] = {
        {"semicolons",
         "borrower;tape;comment\nSmith;T1;x\nJones;T2;\n",
         "lendo: every line is one field holding ';': if ';' separates the fields, --separator ';' reads them\n",
         {"--separator", ";"}},
        {"tabs",
         "borrower\ttape\nSmith\tT1\nJones\tT2\n",
         "lendo: every line is one field holding a tab: if a tab separates the fields, --separator tab reads them\n",
         {"--separator=tab"}},
        {"vertical bars",
         "borrower|tape\nSmith|T1\nJones|T2\n",
         "lendo: every line is one field holding '|': if '|' separates the fields, --separator '|' reads them\n",
         {"--separator", "|"}},
        {"one line without a semicolon", "borrower;tape\nSmith;T1\nJones\n", "", {}},
        {"commas, a short row", "borrower,tape\nSmith,T1\nJones\n", "", {}},
        {"one field, no separator", "Smith\nJones\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir d;
        const std::string csv = write("in.csv", c.csv);
        const Result r = lendo({"import", csv, d.path()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("in.csv:"), std::string::npos) << r.err;
        if (*c.hint != '\0') {
            EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("--separator"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(file_exists(d.file("LENDO.DAT")));
        if (c.separator.empty()) continue;
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.separator.begin(), c.separator.end());
        args.push_back(csv);
        args.push_back(d.path());
        const Result again = lendo(args);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(loans_in(d.path()).size(), 2u);
    }
}

TEST_F(ImportFormatsTest, ASeparatorThatCannotBeOneIsRefused) {
    const std::string csv = write("in.csv", "borrower,tape\nSmith,T1\n");
    for (const char* sep : {"\"", "", ";;", "\xC3\xA9"}) {
        const Result r = lendo({"import", "--separator", sep, csv, folder()});
        EXPECT_EQ(r.code, 2) << sep;
        EXPECT_NE(r.err.find("--separator takes one character"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
}

// A column that is no part of a loan refuses the file with the option that
// leaves it out; with it the loans go in without it.
TEST_F(ImportFormatsTest, AnUnknownColumnIsLeftOutOnlyWhenAskedFor) {
    const std::string csv =
        write("in.csv", "Date,Borrower,Tape,Due date\n2024-03-01,Smith,T1,x\n2024-03-02,Jones,T2,y\n");
    const Result refused = lendo({"import", csv, folder()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("in.csv:1: the header row names an unknown column 'Date' (record, borrower, tape, "
                               "comment); --ignore-column Date imports the loans without it"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("in.csv:1: the header row names an unknown column 'Due date' (record, borrower, tape, "
                               "comment); --ignore-column 'Due date' imports the loans without it"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find(kDuplicatesHint), std::string::npos) << "no row was a duplicate\n" << refused.err;
    EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));

    const Result half = lendo({"import", "--ignore-column", "date", csv, folder()});
    EXPECT_EQ(half.code, 1);
    EXPECT_EQ(half.err.find("'Date'"), std::string::npos) << half.err;
    EXPECT_NE(half.err.find("'Due date'"), std::string::npos) << half.err;

    const Result r = lendo({"import", "--ignore-column", "DATE", "--ignore-column=due date", csv, folder()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(loans_in(folder()), (std::vector<Loan>{{"Smith", "T1", ""}, {"Jones", "T2", ""}}));
}

TEST_F(ImportFormatsTest, IgnoringAColumnTheFileDoesNotHaveIsRefused) {
    struct Case {
        const char* csv;
        const char* says;
    };
    const Case cases[] = {
        {"borrower,tape\nSmith,T1\n",
         "in.csv:1: the header row has no column 'date' to leave out (--ignore-column date)"},
        {"1,Smith,T1,x\n", "in.csv:1: --ignore-column needs a header row that names the columns; line 1 is not one"},
    };
    for (const Case& c : cases) {
        const Result r = lendo({"import", "--ignore-column", "Date", write("in.csv", c.csv), folder()});
        EXPECT_EQ(r.code, 1) << c.csv;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
    }
}

// "--allow-duplicates imports loans that are there already" ends a refusal
// only when a row was refused as a loan that is there already.
TEST_F(ImportFormatsTest, TheDuplicatesHintComesOnlyWithADuplicate) {
    add_loans(folder(), {{"Smith", "T1", ""}});
    struct Case {
        const char* name;
        const char* csv;
        bool hint;
    };
    const Case cases[] = {
        {"a blank tape", "borrower,tape\nJones,\n", false},
        {"a malformed row", "borrower,tape\nJones,T2,x\n", false},
        {"a loan in the folder", "borrower,tape\nSmith,T1\n", true},
        {"a loan twice in the file", "borrower,tape\nJones,T2\nJones,T2\n", true},
        {"a duplicate among other problems", "borrower,tape\nJones,\nSmith,T1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = lendo({"import", write("in.csv", c.csv), folder()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("lendo: nothing was imported"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kDuplicatesHint) != std::string::npos, c.hint) << r.err;
    }
}

// ---------------------------------------------------------------- JSON

// The loans of a folder with every kind of text a loan can hold: quotes,
// backslashes, commas, leading blanks, letters beyond ASCII, the PC's
// glyphs and box characters.
const char* const kVariedCsv =
    "borrower,tape,comment\r\n"
    "Smith,T1,\"first, with a comma\"\r\n"
    "\"Quote \"\"q\"\"\",T2,back\\slash /\r\n"
    "  Lead,T3,\xC3\xA9 \xE2\x96\x91 \xE2\x98\xBA \xE2\x8C\x82 \xE2\x95\x94\r\n"
    "smith,T1,\r\n"
    "\xC3\x86sa \xC3\x91u\xC3\xB1"
    "ez,T-100000,30 characters of comment here.\r\n";

// export --format json --order record, then import into an empty folder:
// the same two files, byte for byte, but the data file header's time and
// date of the last update; and the export of the copy is the same text.
TEST_F(ImportFormatsTest, AJsonRoundTripGivesTheSameFiles) {
    vm::test::TempDir a, b;
    ASSERT_EQ(lendo({"import", write("in.csv", kVariedCsv), a.path()}).code, 0);
    // More than one leaf of the key file, in an order that is not the key's.
    std::string more = "borrower,tape\n";
    for (int i = 0; i < 300; ++i) more += numbered("B", (i * 7919) % 1000) + "," + numbered("T", i) + "\n";
    ASSERT_EQ(lendo({"import", write("more.csv", more), a.path()}).code, 0);

    const Result exported = lendo({"export", "--format", "json", "--order", "record", a.path()});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const std::string json = write("loans.jsonl", exported.out);
    const Result imported = lendo({"import", json, b.path()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 305 loans\n");

    auto dat_a = read_file(a.file("LENDO.DAT")), dat_b = read_file(b.file("LENDO.DAT"));
    ASSERT_EQ(dat_a.size(), dat_b.size());
    for (size_t i = vm::data::data_header_field::kUpdateTime; i < vm::data::data_header_field::kUpdateDate + 4; ++i)
        dat_a[i] = dat_b[i] = 0;
    EXPECT_TRUE(dat_a == dat_b) << "the data files differ beyond the time and date of the last update";
    EXPECT_TRUE(read_file(a.file("LENDO.K01")) == read_file(b.file("LENDO.K01"))) << "the key files differ";
    EXPECT_EQ(lendo({"export", "--format", "json", "--order", "record", b.path()}).out, exported.out);
    EXPECT_EQ(lendo({"check", b.path()}).code, 0);
}

// Blanks between the parts, keys in any order, a line without record or
// comment, a byte order mark, blank lines, CRLF, escapes of every kind.
TEST_F(ImportFormatsTest, JsonLinesAreReadAsJson) {
    const std::string json =
        "\xEF\xBB\xBF"
        "{\"record\":7,\"borrower\":\"Smith\",\"tape\":\"T1\",\"comment\":\"first\"}\r\n"
        "\n"
        "  { \"tape\" : \"T2\" , \"borrower\" : \"Jones\" }  \n"
        "{\"borrower\":\"Qu\\\"o\\\\te\\/\",\"tape\":\"\\u0054\\u0033\",\"comment\":\"\\u00e9\\u2591\"}\n"
        "{\"borrower\":\"Astral \\ud83d\\ude00\",\"tape\":\"T4\"}\n";
    const Result r =
        lendo({"import", write("in.jsonl", json.substr(0, json.rfind("{\"borrower\":\"Astral"))), folder()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(loans_in(folder()),
              (std::vector<Loan>{{"Smith", "T1", "first"}, {"Jones", "T2", ""}, {"Qu\"o\\te/", "T3", "\x82\xB0"}}));
    // A character beyond the code page, even as a pair of \u escapes, is
    // refused as in CSV.
    vm::test::TempDir other;
    const Result astral = lendo({"import", write("in.jsonl", json), other.path()});
    EXPECT_EQ(astral.code, 1);
    EXPECT_NE(astral.err.find("in.jsonl:5: the borrower holds"), std::string::npos) << astral.err;
    EXPECT_NE(astral.err.find("(U+1F600)"), std::string::npos) << astral.err;
}

// Every problem a JSON line can have, with its line; nothing is written.
TEST_F(ImportFormatsTest, EachBadJsonLineIsNamedWithItsLine) {
    struct Bad {
        const char* name;
        std::string line;
        const char* says;
    };
    const Bad bads[] = {
        {"a blank borrower", R"({"borrower":"  ","tape":"T3"})", "the borrower is blank"},
        {"no tape", R"({"borrower":"Carol"})", "there is no \"tape\""},
        {"too long", R"({"borrower":"Carol","tape":"T3","comment":"0123456789012345678901234567890"})",
         "the comment is longer than 30 characters (31)"},
        {"a control character", R"({"borrower":"Ca\u0007rol","tape":"T3"})",
         "the borrower holds the control character U+0007"},
        {"a line break", R"({"borrower":"Carol","tape":"T3","comment":"two\nlines"})",
         "the comment holds the control character U+000A"},
        {"no code page 437 form", "{\"borrower\":\"Carol \xE2\x82\xAC\",\"tape\":\"T3\"}",
         "the borrower holds \"\xE2\x82\xAC\" (U+20AC) (character 7), which has no form"},
        {"not UTF-8", "{\"borrower\":\"Ca\xFFrol\",\"tape\":\"T3\"}", "the borrower is not UTF-8"},
        {"a tape that is a number", R"({"borrower":"Carol","tape":3})", "the tape (\"tape\") is not a string"},
        {"a record that is text", R"({"record":"1","borrower":"Carol","tape":"T3"})",
         "the record (\"record\") is not a number"},
        {"a record below 0", R"({"record":-1,"borrower":"Carol","tape":"T3"})",
         "the record (\"record\") is not a record number: -1"},
        {"a key twice", R"({"borrower":"Carol","tape":"T3","tape":"T4"})", "the key \"tape\" is there twice"},
        {"an unknown key", R"({"borrower":"Carol","tape":"T3","due":"May"})",
         "unknown key \"due\" (record, borrower, tape, comment); --ignore-column due imports the loans without it"},
        {"not an object", R"(["Carol","T3"])", "malformed JSON at byte 1: a line must hold one object"},
        {"a trailing comma", R"({"borrower":"Carol","tape":"T3",})", "malformed JSON at byte 33: a string expected"},
        {"an unclosed string", R"({"borrower":"Carol,"tape":"T3"})", "malformed JSON at byte 21: ',' or '}' expected"},
        {"a raw control character", "{\"borrower\":\"Ca\trol\",\"tape\":\"T3\"}",
         "malformed JSON at byte 16: a control character in a string"},
        {"a lone surrogate", R"({"borrower":"\ud83d","tape":"T3"})",
         "malformed JSON at byte 20: a high surrogate \\u escape without its low half"},
        {"text after the object", R"({"borrower":"Carol","tape":"T3"} x)", "malformed JSON at byte 34: text after"},
        {"a CSV line", "Carol,T3,", "malformed JSON at byte 1: a line must hold one object"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        const std::string json = write("in.jsonl",
                                       "{\"borrower\":\"Alice\",\"tape\":\"T1\"}\n"
                                       "{\"borrower\":\"Bob\",\"tape\":\"T2\"}\n" +
                                           bad.line + "\n{\"borrower\":\"Dan\",\"tape\":\"T4\"}\n");
        const Result r = lendo({"import", json, folder()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string("in.jsonl:3: ") + bad.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("in.jsonl:4:"), std::string::npos) << "the next line is read and sound\n" << r.err;
        EXPECT_NE(r.err.find("lendo: nothing was imported\n"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
    }
}

// An unknown key is named once, with the option; later lines point back.
// --ignore-column leaves the key out, whatever its value.
TEST_F(ImportFormatsTest, AnUnknownJsonKeyIsLeftOutOnlyWhenAskedFor) {
    const std::string json = write("in.jsonl",
                                   "{\"borrower\":\"Ann\",\"tape\":\"T1\",\"Due\":\"May\"}\n"
                                   "{\"borrower\":\"Bob\",\"tape\":\"T2\",\"due\":[1,{\"a\":null}]}\n");
    const Result r = lendo({"import", json, folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.jsonl:1: unknown key \"Due\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in.jsonl:2: unknown key \"due\", as on line 1"), std::string::npos) << r.err;
    const Result ok = lendo({"import", "--ignore-column", "due", json, folder()});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(loans_in(folder()), (std::vector<Loan>{{"Ann", "T1", ""}, {"Bob", "T2", ""}}));
}

// The same loan twice, or one in the folder, is refused as in CSV, with
// the duplicates hint.
TEST_F(ImportFormatsTest, ALoanThereTwiceInJsonIsRefusedByLine) {
    add_loans(folder(), {{"Smith", "T1", "first"}});
    const std::string json = write("in.jsonl",
                                   "{\"borrower\":\"Brown\",\"tape\":\"T3\"}\n"
                                   "{\"borrower\":\"Smith\",\"tape\":\"T1\",\"comment\":\"first\"}\n"
                                   "{\"tape\":\"T3\",\"borrower\":\"Brown\",\"comment\":\"\"}\n");
    const Result r = lendo({"import", json, folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.jsonl:2: the same loan (borrower, tape and comment) as record 1 in the folder"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("in.jsonl:3: the same loan (borrower, tape and comment) as line 1"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(kDuplicatesHint), std::string::npos) << r.err;
    EXPECT_EQ(lendo({"import", "--allow-duplicates", json, folder()}).code, 0);
    EXPECT_EQ(loans_in(folder()).size(), 4u);
}

TEST_F(ImportFormatsTest, AJsonLineLongerThanFourKilobytesStopsTheReading) {
    const std::string json = "{\"borrower\":\"Ann\",\"tape\":\"T1\"}\n{\"borrower\":\"" + std::string(5000, 'x') +
                             "\",\"tape\":\"T\"}\n{\"borrower\":\"\",\"tape\":\"T\"}\n";
    const Result r = lendo({"import", write("in.jsonl", json), folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.jsonl:2: the line is longer than 4096 bytes; the file is read no further"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("in.jsonl:3:"), std::string::npos) << r.err;
}

// The format is JSON lines when the first character is '{', CSV otherwise;
// --format says it outright; --separator is for CSV alone.
TEST_F(ImportFormatsTest, TheFormatComesFromTheFileOrFromFormat) {
    const std::string json = write("in.jsonl", "\n  {\"borrower\":\"Ann\",\"tape\":\"T1\"}\n");
    Result r = lendo({"import", "--format", "csv", json, folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.jsonl:2: malformed CSV"), std::string::npos) << r.err;
    r = lendo({"import", "--separator", ";", json, folder()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--separator is for CSV input"), std::string::npos) << r.err;
    r = lendo({"import", "--format", "json", "--separator", ";", json, folder()});
    EXPECT_EQ(r.code, 2);
    r = lendo({"import", "--format", "xml", json, folder()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unknown format 'xml' (csv or json)"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
    r = lendo({"import", "--format=json", json, folder()});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string csv = write("in.csv", "borrower,tape\nBob,T2\n");
    r = lendo({"import", "--format", "json", csv, folder()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.csv:1: malformed JSON at byte 1"), std::string::npos) << r.err;
    EXPECT_EQ(loans_in(folder()), (std::vector<Loan>{{"Ann", "T1", ""}}));
}

TEST_F(ImportFormatsTest, JsonFromAPipeIsReadTwiceThroughACopy) {
    const Result r =
        import_through_fifo("{\"borrower\":\"Smith\",\"tape\":\"T1\"}\n{\"borrower\":\"Jones\",\"tape\":\"T2\"}\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(loans_in(folder()), (std::vector<Loan>{{"Smith", "T1", ""}, {"Jones", "T2", ""}}));
}

// A JSON import goes through the same staging as CSV: a failed write at any
// step leaves the folder's files as they were.
TEST_F(ImportFormatsTest, AWriteErrorAtAnyStepOfAJsonImportLeavesTheFolderAsItWas) {
    add_loans(folder(), {{"Smith", "T1", ""}});
    std::string text;
    for (int i = 0; i < 400; ++i) text += "{\"borrower\":\"" + numbered("N", 1000 + i) + "\",\"tape\":\"T\"}\n";
    const int errors = import_with_the_disk_full_at_each_change(write("in.jsonl", text), {"nothing was imported"});
    if (HasFailure()) return;
    EXPECT_GT(errors, 10);
    EXPECT_EQ(loans_in(folder()).size(), 401u);
}

}  // namespace
}  // namespace lendo::test
