// lendo export, find and report: what they write, their options in either
// spelling, read-only files, a folder in use, a station's lock, damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "export_format.h"
#include "lendo_fixture.h"
#include "platform/cp437.h"
#include "support/platform/deadline.h"
#include "support/platform/foreign_lock.h"

namespace lendo::test {
namespace {

using vm::test::ForeignLock;
using vm::test::read_file;

// Code page 437 bytes from UTF-8, for fixtures.
std::string cp(const std::string& utf8) {
    // ASSERT_TRUE would not compile in a function that returns a value, so a failed conversion is
    // recorded with EXPECT_TRUE, and the caller still gets whatever is in out.
    std::string out;
    EXPECT_TRUE(vm::platform::utf8_to_cp437(utf8, out)) << utf8;
    return out;
}

// Splits at line feeds and drops them. A final line feed adds no empty line: "a\nb\n" gives {"a",
// "b"}, "a\n\n" gives {"a", ""}, and an empty text gives no lines at all. A carriage return stays
// in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        // Without a further line feed nl is npos; the count is then still huge and substr stops at
        // the end of the text.
        out.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// Counts code points, taking each as one column, by skipping UTF-8 continuation bytes (10xxxxxx).
// "ü" is C3 BC: C3 counts, BC does not, so the result is 1 where size() gives 2.
size_t columns(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

class TransferTest : public LendoFixture {
protected:
    // Records 1 to 7, in key order: 3 (MUELLER), 1, 2, 4, 5, 6; then 7 with
    // a blank borrower. The borrowers differ in case and accents.
    void make_fixture() {
        add_loans(dir.path(), {
                                  {cp("Müller"), "T-100", "first loan"},        // 1
                                  {cp("MÜLLER"), "T-200", ""},                  // 2
                                  {"mueller", "T-300", cp("Müller's friend")},  // 3
                                  {"Smith", "T-050", "holiday tape"},           // 4
                                  {"SMITH", "T-400", ""},                       // 5
                                  {cp("æbel"), "A-1", ""},                      // 6
                                  {"", "BLANK", cp("müller in a comment")},     // 7
                              });
    }
    std::string d() { return dir.path(); }
    // lendo find of text lists exactly these records, in this order (exit 1
    // when none).
    void expect_found(const char* text, const std::vector<uint32_t>& records) {
        SCOPED_TRACE(text);
        const Result r = lendo({"find", "--format=json", text, d()});
        EXPECT_EQ(r.code, records.empty() ? 1 : 0) << r.err;
        std::vector<uint32_t> got;
        for (const std::string& line : lines_of(r.out))
            if (!line.empty()) got.push_back(static_cast<uint32_t>(std::stoul(line.substr(10))));
        EXPECT_EQ(got, records) << r.out;
    }
};

// ------------------------------------------------------------------ export

TEST_F(TransferTest, JsonEscapesQuoteBackslashAndEveryControlCharacter) {
    // The input is a std::string because the first case is a NUL byte, which a C string would end
    // at. The expected text includes the surrounding quotes.
    struct Case {
        std::string in;
        const char* json;
    };
    // Typed from the JSON grammar: the short escapes where this writer uses
    // them, \u00XX for the other control characters and DEL.
    // clang-format off
    const Case cases[] = {
        {std::string(1, '\0'), "\"\\u0000\""}, {"\x01", "\"\\u0001\""}, {"\x02", "\"\\u0002\""},
        {"\x03", "\"\\u0003\""}, {"\x04", "\"\\u0004\""}, {"\x05", "\"\\u0005\""}, {"\x06", "\"\\u0006\""},
        {"\x07", "\"\\u0007\""}, {"\x08", "\"\\u0008\""}, {"\t", "\"\\t\""},       {"\n", "\"\\n\""},
        {"\x0B", "\"\\u000b\""}, {"\x0C", "\"\\u000c\""}, {"\r", "\"\\r\""},       {"\x0E", "\"\\u000e\""},
        {"\x0F", "\"\\u000f\""}, {"\x10", "\"\\u0010\""}, {"\x11", "\"\\u0011\""}, {"\x12", "\"\\u0012\""},
        {"\x13", "\"\\u0013\""}, {"\x14", "\"\\u0014\""}, {"\x15", "\"\\u0015\""}, {"\x16", "\"\\u0016\""},
        {"\x17", "\"\\u0017\""}, {"\x18", "\"\\u0018\""}, {"\x19", "\"\\u0019\""}, {"\x1A", "\"\\u001a\""},
        {"\x1B", "\"\\u001b\""}, {"\x1C", "\"\\u001c\""}, {"\x1D", "\"\\u001d\""}, {"\x1E", "\"\\u001e\""},
        {"\x1F", "\"\\u001f\""}, {"\x7F", "\"\\u007f\""}, {"\"", "\"\\\"\""},      {"\\", "\"\\\\\""},
        {"/ ~", "\"/ ~\""},      {"\xC3\xBC\xE2\x82\xAC", "\"\xC3\xBC\xE2\x82\xAC\""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.json) << static_cast<int>(c.in[0]);
}

// A field is as long as its characters, not its UTF-8 bytes: one that fills
// its width exactly, letters beyond ASCII among them, is imported whole, and
// what export writes of it comes in again; one character more is refused.
TEST_F(TransferTest, AFieldThatExactlyFillsItsWidthIsImportedWhateverItsLetters) {
    std::string a30;  // thirty a's with diaeresis, two bytes each
    for (int i = 0; i < 30; ++i) a30 += "\xC3\xA4";
    struct Case {
        const char* name;
        std::string borrower, tape, comment;  // UTF-8, as in the CSV
    };
    const Case fits[] = {
        {"borrower: M\xC3\xBCller and 24 x's", "M\xC3\xBCller" + std::string(24, 'x'), "T1", ""},
        {"borrower: thirty two-byte letters", a30, "T2", ""},
        {"tape: ten with \xC3\x9C and \xC2\xBD", "Ann",
         "\xC3\x9C-12345\xC2\xBD"
         "6",
         ""},
        {"comment: 29 and a three-byte sign", "Bob", "T3", std::string(29, 'c') + "\xE2\x82\xA7"},
        {"comment: box drawing", "Cy", "T4", "\xE2\x95\x94" + std::string(28, '=') + "\xE2\x95\x97"},
    };
    for (const Case& c : fits) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir d1, d2;
        const std::string csv =
            write("in.csv", "borrower,tape,comment\n" + c.borrower + "," + c.tape + "," + c.comment + "\n");
        const Result r = lendo({"import", csv, d1.path()});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<Loan> want = {{cp(c.borrower), cp(c.tape), cp(c.comment)}};
        EXPECT_EQ(loans_in(d1.path()), want);
        // What export writes of it is taken back as it was.
        const Result exported = lendo({"export", d1.path()});
        ASSERT_EQ(exported.code, 0) << exported.err;
        const Result again = lendo({"import", write("out.csv", exported.out), d2.path()});
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(loans_in(d2.path()), want);
    }
    // One character more than the width.
    struct Over {
        const char* name;
        std::string row;
        const char* says;
    };
    const Over over[] = {
        {"borrower: M\xC3\xBCller and 25 x's", "M\xC3\xBCller" + std::string(25, 'x') + ",T1,",
         "column 1: the borrower is longer than 30 characters (31)"},
        {"borrower: thirty-one two-byte letters", a30 + "\xC3\xA4,T2,",
         "column 1: the borrower is longer than 30 characters (31)"},
        {"tape: eleven with \xC3\x9C", "Ann,\xC3\x9C-123456789,",
         "column 2: the tape is longer than 10 characters (11)"},
    };
    for (const Over& c : over) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir d1;
        const Result r = lendo({"import", write("in.csv", "borrower,tape,comment\n" + c.row + "\n"), d1.path()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string("in.csv:2: ") + c.says), std::string::npos) << r.err;
    }
}

TEST_F(TransferTest, ExportWritesTheScreenGlyphsOfControlBytesAndEscapesQuotes) {
    // The loan file's text is screen text: its bytes 1-31 and 127 are the
    // PC's glyphs, which export writes as UTF-8 (typed here from the PC's
    // character set).
    add_loans(d(), {{"say \"hi\" \\ you", std::string("\x01\x07\x0A\x0D\x1F\x7F", 6), "\x81\xE1\x9A\xAB, ok"}});
    const Result r = lendo({"export", "--format", "json", d()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"record\":1,\"borrower\":\"say \\\"hi\\\" \\\\ you\",\"tape\":\"\xE2\x98\xBA\xE2\x80\xA2\xE2\x97\x99"
              "\xE2\x99\xAA\xE2\x96\xBC\xE2\x8C\x82\",\"comment\":\"\xC3\xBC\xC3\x9F\xC3\x9C\xC2\xBD, ok\"}\n");
    const Result csv = lendo({"export", d()});
    // Fields with a quote or a comma are quoted and their quotes doubled; the backslash stays
    // single. The tape needs no quotes: its bytes 0A and 0D have become glyphs and no longer break
    // a line. Rows end in CR LF unless --lf is given.
    EXPECT_EQ(csv.out,
              "record,borrower,tape,comment\r\n1,\"say \"\"hi\"\" \\ you\",\xE2\x98\xBA\xE2\x80\xA2\xE2\x97\x99"
              "\xE2\x99\xAA\xE2\x96\xBC\xE2\x8C\x82,\"\xC3\xBC\xC3\x9F\xC3\x9C\xC2\xBD, ok\"\r\n");
    const Result lf = lendo({"export", "--lf", d()});
    // The tape's byte 0D is written as a three-byte glyph, so a CR found here could come from a
    // line end alone.
    EXPECT_EQ(lf.out.find('\r'), std::string::npos);
    // The heading is 28 characters; the 29th must be the bare line feed.
    EXPECT_EQ(lf.out.substr(0, 29), "record,borrower,tape,comment\n");
}

// Cells that a spreadsheet would take for a formula (=, +, -, @ first) are
// written as the loan holds them, by export, find and report alike: an
// export read back by import gives the same loans, and nothing is added to
// a borrower, tape or comment. (lendo.1 warns about opening an export in a
// spreadsheet.)
TEST_F(TransferTest, FormulaLikeCellsAreWrittenVerbatim) {
    const std::vector<Loan> loans = {
        {"=HYPERLINK(\"x\")", "+1", "-2"},
        {"@SUM(A1)", "=1+1", "+cmd|' /C calc'!A0"},
        {"-minus", "@T", "=A1"},
    };
    add_loans(d(), loans);
    const Result csv = lendo({"export", "--lf", d()});
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_NE(csv.out.find("\"=HYPERLINK(\"\"x\"\")\",+1,-2\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",@SUM(A1),=1+1,+cmd|' /C calc'!A0\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",-minus,@T,=A1\n"), std::string::npos) << csv.out;
    const Result json = lendo({"export", "--format", "json", d()});
    EXPECT_NE(json.out.find("\"borrower\":\"@SUM(A1)\",\"tape\":\"=1+1\""), std::string::npos) << json.out;
    const Result found = lendo({"find", "--format", "csv", "--lf", "=", d()});
    EXPECT_NE(found.out.find(",@SUM(A1),=1+1,"), std::string::npos) << found.out;
    const Result report = lendo({"report", d()});
    EXPECT_NE(report.out.find("-minus"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("=HYPERLINK(\"x\")"), std::string::npos) << report.out;

    // The round trip: the export imported into an empty folder gives the
    // same loans.
    vm::test::TempDir again;
    const std::string file = write("formulas.csv", csv.out);
    const Result imported = lendo({"import", file, again.path()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(loans_in(again.path(), true), loans_in(d(), true));
}

TEST_F(TransferTest, OptionsMayBeGivenWithASpaceOrAnEqualsSign) {
    make_fixture();
    // Two spellings of one command line. Some pairs also move an option behind the folder or swap
    // the order of two options, which must make no difference.
    struct Case {
        std::vector<std::string> a, b;
    };
    // clang-format off
    const Case cases[] = {
        {{"export", "--format", "json", d()}, {"export", "--format=json", d()}},
        {{"export", "--order", "record", d()}, {"export", d(), "--order=record"}},
        {{"export", "--format", "json", "--order", "record", d()}, {"export", "--order=record", "--format=json", d()}},
        {{"find", "--format", "csv", "smith", d()}, {"find", "--format=csv", "smith", d()}},
        {{"report", "--by", "tape", "--page-lines", "8", d()}, {"report", "--by=tape", "--page-lines=8", d()}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both runs read the same untouched files, so their output can be compared byte for byte.
        const Result a = lendo(c.a), b = lendo(c.b);
        EXPECT_EQ(a.code, 0) << c.a[1] << " " << a.err;
        EXPECT_EQ(a.out, b.out) << c.a[1];
        // Two runs that both wrote nothing would also compare equal; this rules that out.
        EXPECT_FALSE(a.out.empty());
    }
    // Equal output does not show that the options had an effect. Here the first line must be JSON
    // and record 1; in key order record 3 would come first.
    const Result json = lendo({"export", "--format=json", "--order=record", d()});
    EXPECT_EQ(json.out.substr(0, json.out.find('\n')),
              "{\"record\":1,\"borrower\":\"M\xC3\xBCller\",\"tape\":\"T-100\",\"comment\":\"first loan\"}");
    // Covers an empty value, unknown values, a value missing at the end of the line, a misspelt
    // option, a number that is not one, and a page too short: 5 lines are refused, while 7 and 8
    // are accepted elsewhere in these tests. Each is a usage error with exit code 2.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"export", "--format=", d()},
             {"export", "--format=xml", d()},
             {"export", "--order=name", d()},
             {"export", d(), "--format"},
             {"export", "--frmat=csv", d()},
             {"report", "--page-lines=ten", d()},
             {"report", "--page-lines", "5", d()},
             {"report", "--by=comment", d()},
             {"find", "--format=xml", "x", d()},
         }) {
        EXPECT_EQ(lendo(bad).code, 2) << bad[1];
    }
}

// ------------------------------------------------------------------ find

TEST_F(TransferTest, FindMatchesWithoutRegardToCaseInBorrowerOrder) {
    make_fixture();
    struct Case {
        const char* text;
        std::vector<uint32_t> records;  // in the order listed; none: exit 1
    };
    // clang-format off
    const Case cases[] = {
        {"müller", {3, 1, 2, 7}},      // borrower in either case, the comments of 3 and 7
        {"MÜLLER", {3, 1, 2, 7}},
        {"smith", {4, 5}},
        {"HOLIDAY", {4}},              // a comment
        {"t-2", {2}},                  // a tape
        {"ÆBEL", {6}},                 // æ and Æ are a pair of code page 437
        {"mue", {3}},
        {"zzz", {}},
        {"t-100 ", {}},                // trailing blanks of a field are not its text
    };
    // clang-format on
    for (const Case& c : cases) expect_found(c.text, c.records);
}

// The Greek capitals of code page 437 (Σ, Φ, Ω, ...) match their small
// letters too, also the small ones the code page lacks (ω).
TEST_F(TransferTest, FindFoldsTheGreekLettersOfTheCodePage) {
    add_loans(d(), {
                       {cp("ΣTAVROS"), "T1", ""},      // 1
                       {"Omega", "T2", cp("Ω club")},  // 2
                       {"Phil", "T3", cp("Φ and π")},  // 3
                   });
    struct Case {
        const char* text;
        std::vector<uint32_t> records;
    };
    const Case cases[] = {
        {"σtavros", {1}}, {"ΣTAVROS", {1}}, {"ω", {2}}, {"Ω CLUB", {2}}, {"φ", {3}}, {"Π", {3}}, {"δ", {}},
    };
    for (const Case& c : cases) expect_found(c.text, c.records);
}

// What a command shows must reach its reader: output that cannot be
// written (a full disk, a closed pipe) ends every command with exit code 2
// and a word on the errors, never with success.
TEST_F(TransferTest, OutputThatCannotBeWrittenIsAFailure) {
    make_fixture();
    // A stream whose every write fails, as standard output on a full disk.
    struct FullDisk : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    };
    const std::vector<std::vector<std::string>> commands = {
        {"export", d()},        {"export", "--format=json", d()},
        {"find", "smith", d()}, {"find", "--format=csv", "smith", d()},
        {"report", d()},        {"report", "--by=tape", d()},
        {"check", d()},         {"--help"},
        {"--version"},          {"find", "--help"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
        FullDisk full;
        std::ostream out(&full);
        std::ostringstream err;
        EXPECT_EQ(run_lendo(args, out, err), 2);
        vm::data::reset_data_layer();
        EXPECT_NE(err.str().find("cannot be written"), std::string::npos) << err.str();
    }
    // A find that matches nothing writes nothing: no failure to tell.
    FullDisk full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(run_lendo({"find", "nobody at all", d()}, out, err), 1);
    vm::data::reset_data_layer();
    EXPECT_EQ(err.str(), "");
}

TEST_F(TransferTest, FindWritesAnAlignedTableOrWhatExportWrites) {
    make_fixture();
    const Result t = lendo({"find", "smith", d()});
    EXPECT_EQ(t.code, 0);
    // The record number is right-aligned in 6 columns, the borrower takes 30 and the tape 10, with
    // one blank between them. A row with an empty comment ends after the tape, without trailing
    // blanks.
    EXPECT_EQ(t.out,
              "Record Borrower                       Tape       Comment\n"
              "     4 Smith                          T-050      holiday tape\n"
              "     5 SMITH                          T-400\n");
    const Result u = lendo({"find", "Müller", d()});
    // 6 + 1 + 30 + 1 + 10 + 1 leaves 30 columns for the comment within 79. Width is counted in
    // characters, since "Müller" has 7 bytes but fills 6 columns.
    for (const std::string& line : lines_of(u.out)) EXPECT_LE(columns(line), 79u) << line;
    EXPECT_NE(u.out.find("     1 M\xC3\xBCller                         T-100      first loan\n"), std::string::npos)
        << u.out;
    // With --format, find writes the same heading, quoting and line ends as export, for the
    // matching loans.
    const Result csv = lendo({"find", "--format", "csv", "holiday", d()});
    EXPECT_EQ(csv.out, "record,borrower,tape,comment\r\n4,Smith,T-050,holiday tape\r\n");
    const Result json = lendo({"find", "--format", "json", "holiday", d()});
    EXPECT_EQ(json.out, "{\"record\":4,\"borrower\":\"Smith\",\"tape\":\"T-050\",\"comment\":\"holiday tape\"}\n");
}

TEST_F(TransferTest, FindRefusesATextItCannotLookFor) {
    make_fixture();
    // Three different reasons for a refusal: no text at all, valid UTF-8 that code page 437 lacks,
    // and bytes that are not UTF-8. All must give code 2, not the 1 of a search without hits.
    struct Case {
        const char* text;
        const char* says;
    };
    // clang-format off
    const Case cases[] = {
        {"", "the text to find is empty"},
        {"\xE2\x82\xAC", "has no form in the loan files"},  // the euro sign
        {"\xFF", "not UTF-8"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Result r = lendo({"find", c.text, d()});
        EXPECT_EQ(r.code, 2) << c.text;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // A text starting with a dash, after "--".
    const Result dash = lendo({"find", "--", "-100", d()});
    // "-100" is part of tape T-100, so code 0 shows that the text was searched for and not taken
    // as an option.
    EXPECT_EQ(dash.code, 0) << dash.err;
}

// ------------------------------------------------------------------ report

TEST_F(TransferTest, ReportListsEveryLoanWithTotalsAndBreaksPages) {
    make_fixture();
    // The command function is called directly so that the date can be fixed and the whole output
    // compared. The runs further down go through lendo().
    ReportOptions o;
    o.today = "2024-05-17";
    std::ostringstream out, err;
    ASSERT_EQ(report_command(d(), o, out, err), 0) << err.str();
    // This call did not go through lendo(), so the test resets the data layer itself before the
    // next command uses it.
    vm::data::reset_data_layer();
    // The report's title shows the resolved path, which can differ from dir.path() if a part of
    // that is a symbolic link.
    const std::string folder = std::filesystem::canonical(d()).string();
    const std::string title = "Loans in " + folder;
    // The first line is 80 columns with the date in the last 10. The title must stay within 70
    // characters, or the unsigned padding count wraps round. The literal is split after \xC3\xA6
    // because the "be" of "bel" would otherwise be read as more hex digits.
    const std::string expected = title + std::string(80 - title.size() - 10, ' ') + "2024-05-17\n" +
                                 "\n"
                                 "Borrower                        Tape        Comment\n"
                                 "------------------------------  ----------  ------------------------------\n"
                                 "mueller                         T-300       M\xC3\xBCller's friend\n"
                                 "M\xC3\xBCller                          T-100       first loan\n"
                                 "M\xC3\x9CLLER                          T-200\n"
                                 "Smith                           T-050       holiday tape\n"
                                 "SMITH                           T-400\n"
                                 "\xC3\xA6"
                                 "bel                            A-1\n"
                                 "                                BLANK       m\xC3\xBCller in a comment\n"
                                 "\n"
                                 "7 loans, 5 borrowers\n";
    // The five borrowers are mueller, Müller, Smith, æbel and the blank one: names that differ
    // just in case count once, and a blank name counts too.
    EXPECT_EQ(out.str(), expected);

    // Tape order.
    const Result tape = lendo({"report", "--by", "tape", d()});
    const std::vector<std::string> tape_lines = lines_of(tape.out);
    // Four heading lines, seven loans, then the blank line and the totals.
    ASSERT_EQ(tape_lines.size(), 4u + 7u + 2u) << tape.out;
    // The leading blanks make each match start at a field, not in the middle of other text.
    const char* tapes[] = {"  A-1", "  BLANK", "  T-050", "  T-100", "  T-200", "  T-300", "  T-400"};
    for (size_t i = 0; i < 7; ++i) EXPECT_NE(tape_lines[4 + i].find(tapes[i]), std::string::npos) << tape.out;

    // Pages of 7 lines: the heading (4) and 3 loans, 3 more, then the last
    // loan and the totals.
    const Result paged = lendo({"report", "--page-lines", "7", d()});
    ASSERT_EQ(paged.code, 0) << paged.err;
    std::vector<std::string> pages;
    size_t at = 0;
    // A form feed stands between pages and not after the last, so what follows the last one is
    // itself a page. A closing form feed would make a fourth piece and fail the size check.
    for (size_t ff; (ff = paged.out.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(paged.out.substr(at, ff - at));
    pages.push_back(paged.out.substr(at));
    ASSERT_EQ(pages.size(), 3u) << paged.out;
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::vector<std::string> lines = lines_of(pages[p]);
        // lines_of gives an empty last line if the page ends in a blank line; that one is not
        // counted against the page length.
        EXPECT_LE(lines.size() - (lines.back().empty() ? 1 : 0), 7u) << pages[p];
        EXPECT_NE(lines[0].find("page " + std::to_string(p + 1)), std::string::npos) << lines[0];
        EXPECT_EQ(lines[2].substr(0, 8), "Borrower");
    }
    // Key order puts records 3, 1 and 2 on the first page and 4, 5 and 6 on the second, so Smith
    // is there.
    EXPECT_NE(pages[1].find("Smith"), std::string::npos);
    EXPECT_EQ(lines_of(pages[2])[4], "                                BLANK       m\xC3\xBCller in a comment");
    EXPECT_EQ(lines_of(pages[2])[6], "7 loans, 5 borrowers");
}

// By tape: the tapes in order (folded as the key folds, so "t-1" and "T-1"
// are one tape), and the loans of one tape in borrower order, as the table
// lists them: equal borrowers by record number, a blank borrower last.
TEST_F(TransferTest, ReportByTapeListsTheLoansOfOneTapeInBorrowerOrder) {
    add_loans(d(), {
                       {"Zoe", "T-1", "rec 1"},      // 1
                       {"mallory", "T-2", "rec 2"},  // 2
                       {"", "T-1", "rec 3"},         // 3: blank borrower
                       {"Bob", "t-1", "rec 4"},      // 4: the same tape in lower case
                       {"ALICE", "T-1", "rec 5"},    // 5
                       {"bob", "T-1", "rec 6"},      // 6: after record 4 among the Bobs
                       {"Carol", "A-9", "rec 7"},    // 7
                       {"alice", "T-2", "rec 8"},    // 8
                   });
    const Result r = lendo({"report", "--by", "tape", d()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u + 8u + 2u) << r.out;
    const char* comments[] = {"rec 7", "rec 5", "rec 4", "rec 6", "rec 1", "rec 3", "rec 8", "rec 2"};
    for (size_t i = 0; i < 8; ++i) {
        const std::string& line = lines[4 + i];
        EXPECT_EQ(line.substr(line.size() - 5), comments[i]) << "line " << 4 + i << " of\n" << r.out;
    }
    EXPECT_EQ(lines[13], "8 loans, 5 borrowers");
}

// The totals and the blank line before them stay on one page: a page with
// room for only one of them ends after the last loan, and the next page has
// its heading, the blank line and the totals.
TEST_F(TransferTest, ReportKeepsTheTotalsTogetherOnOnePage) {
    make_fixture();  // 7 loans
    struct Case {
        unsigned page_lines;
        std::vector<size_t> lines_per_page;  // the lines of each page, the heading's 4 among them
    };
    const Case cases[] = {
        {7, {7, 7, 7}},        // 3 + 3 + 1 loans; the last page has room for the totals
        {8, {8, 7, 6}},        // 4 + 3 loans; the totals would split: a page of their own
        {11, {11, 6}},         // 7 loans fill the first page; the totals on the next
        {13, {13}},            // all on one page
        {6, {6, 6, 6, 5, 6}},  // 2 loans a page, the last one alone, the totals after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page_lines);
        const Result r = lendo({"report", "--page-lines", std::to_string(c.page_lines), d()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> pages;
        size_t at = 0;
        for (size_t ff; (ff = r.out.find('\f', at)) != std::string::npos; at = ff + 1)
            pages.push_back(r.out.substr(at, ff - at));
        pages.push_back(r.out.substr(at));
        std::vector<size_t> counts;
        for (const std::string& page : pages) {
            std::vector<std::string> lines = lines_of(page);
            counts.push_back(lines.size());
            EXPECT_EQ(lines[2].substr(0, 8), "Borrower") << page;
        }
        EXPECT_EQ(counts, c.lines_per_page) << r.out;
        const std::vector<std::string> last = lines_of(pages.back());
        ASSERT_GE(last.size(), 6u);
        EXPECT_EQ(last[last.size() - 2], "");
        EXPECT_EQ(last.back(), "7 loans, 5 borrowers");
    }
}

TEST_F(TransferTest, ReportFitsEightyColumnsWithLongFieldsAndALongFolder) {
    std::string deep = d();
    // Each round adds 26 characters, 156 in all, so the folder alone is longer than the 80 columns
    // of a line.
    for (int i = 0; i < 6; ++i) deep += "/a-folder-with-a-long-name";
    std::filesystem::create_directories(deep);
    // Every field is filled to its full width. The block characters take three bytes each in
    // UTF-8, so a width measured in bytes would go wrong here: 30 columns are 90 bytes.
    add_loans(deep, {{std::string(30, '\xDB'), std::string(10, 'W'), std::string(30, '\xB2')}});
    const Result r = lendo({"report", "--page-lines", "10", deep});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    for (const std::string& line : lines) EXPECT_LE(columns(line), 80u) << line;
    EXPECT_EQ(columns(lines[0]), 80u);
    // A folder too long for the title is shortened with "...", and its end is kept, followed by
    // the page number.
    EXPECT_NE(lines[0].find("..."), std::string::npos);
    EXPECT_NE(lines[0].find("a-folder-with-a-long-name  page 1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines.back(), "1 loan, 1 borrower");
    // The date of today.
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    // The date starts at column 70 (80 - 10). The offset is in bytes, which works as long as the
    // title is plain ASCII. Taking the rest of the line also shows that nothing follows the date.
    EXPECT_EQ(lines[0].substr(70), today);
}

// ------------------------------------------------------------------ refusals

TEST_F(TransferTest, DamagedFilesAreRefusedWithAdviceAndNothingWritten) {
    make_fixture();
    // The intact data file is kept to make the shortened copy from and to put back before the key
    // file is damaged.
    const auto dat = read_file(dir.file("LENDO.DAT"));
    // A key file without entries: the named loans are not listed.
    vm::test::TempDir empty;
    // The files of a folder without loans supply a well-formed key file with no entries. Beside a
    // data file with seven loans, each file is readable but the two disagree.
    add_loans(empty.path(), {});
    std::filesystem::copy_file(empty.file("LENDO.K01"), dir.file("LENDO.K01"),
                               std::filesystem::copy_options::overwrite_existing);
    // Taking the empty key file at its word would give an empty report, and code 1 from find. Both
    // must refuse and name the command that examines the folder.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"report", d()}, {"find", "smith", d()}}) {
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("run `lendo check " + d() + "`"), std::string::npos) << r.err;
    }
    // A data file cut short inside its slots: OPEN refuses a header that
    // counts more slots than the file holds.
    auto cut = dat;
    cut.resize(dat.size() - 100);
    vm::test::write_file(dir.file("LENDO.DAT"), cut);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"report", d()}, {"find", "smith", d()}, {"export", d()}}) {
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find("INVALID MIRVANE FILE (code 53)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("run `lendo check " + d() + "`"), std::string::npos) << r.err;
        if (args[0] != "export") {
            EXPECT_TRUE(r.out.empty()) << args[0] << ": " << r.out;
        }
    }
    // The commands that read must leave a damaged file byte for byte as it was.
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), cut);
    // A key node that holds more entries than fit: reading it halts.
    vm::test::write_file(dir.file("LENDO.DAT"), dat);
    // This is still the key file without entries copied in above, so its root is a single leaf.
    auto key = read_file(dir.file("LENDO.K01"));
    // Makes sure that the byte changed next exists.
    ASSERT_GT(key.size(), 512u);
    key[512] = 0xFF;  // the count byte of node 1, the root leaf
    vm::test::write_file(dir.file("LENDO.K01"), key);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"report", d()}, {"find", "smith", d()}, {"export", d()}}) {
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("run `lendo check " + d() + "`"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << args[0] << ": " << r.out;
    }
    EXPECT_EQ(read_file(dir.file("LENDO.K01")), key);
}

TEST_F(TransferTest, ReadersWorkBesideAWriterAndStopForAStationLock) {
    make_fixture();
    const std::vector<std::vector<std::string>> readers = {{"export", d()}, {"find", "smith", d()}, {"report", d()}};
    std::vector<std::string> alone;
    for (const auto& args : readers) alone.push_back(lendo(args).out);
    {
        // Beside another program writing the folder, each reads what it
        // reads alone.
        ForeignLock writer(dir.file("LENDO.DAT"), true);
        ASSERT_TRUE(writer.ok());
        const vm::test::Deadline limit("lendo's readers and import beside another writer's lock");
        for (size_t i = 0; i < readers.size(); ++i) {
            const Result r = lendo(readers[i]);
            EXPECT_EQ(r.code, 0) << readers[i][0] << ": " << r.err;
            EXPECT_EQ(r.out, alone[i]) << readers[i][0];
        }
        // A second writer is refused.
        const Result w = lendo({"import", write("in.csv", "borrower,tape\nNew,T\n"), d()});
        EXPECT_EQ(w.code, 2);
        EXPECT_NE(w.err.find("is in use by another program"), std::string::npos) << w.err;
    }
    {
        // Beside a reader, readers read and a writer writes.
        ForeignLock reader(dir.file("LENDO.DAT"), false);
        ASSERT_TRUE(reader.ok());
        const vm::test::Deadline limit("lendo's readers and import beside another reader's shared lock");
        for (const auto& args : readers) EXPECT_EQ(lendo(args).code, 0) << args[0];
        const Result w = lendo({"import", write("in.csv", "borrower,tape\nNew,T\n"), d()});
        EXPECT_EQ(w.code, 0) << w.err;
    }
    auto dat = read_file(dir.file("LENDO.DAT"));
    dat[2] |= 0x01;  // the station lock bit: the data layer's open would wait for ever
    vm::test::write_file(dir.file("LENDO.DAT"), dat);
    const vm::test::Deadline limit("lendo's readers to refuse a LENDO.DAT marked as locked by a station");
    for (const auto& args : readers) {
        const Result r = lendo(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find("locked by a station"), std::string::npos) << r.err;
    }
}

TEST_F(TransferTest, ReadersWorkOnFilesTheyCannotWrite) {
    make_fixture();
    // Taken while the files can still be written, as the measure for the child's export.
    const std::string expected = lendo({"export", d()}).out;
    ASSERT_FALSE(expected.empty());
    ::chmod(dir.file("LENDO.DAT").c_str(), 0444);
    ::chmod(dir.file("LENDO.K01").c_str(), 0444);
    ::chmod(d().c_str(), 0555);
    // The CSV file lies outside the folder, which has just become read-only, and is readable by
    // all so that the child can open it after changing user. The process id keeps parallel runs
    // apart.
    const std::string csv = "/tmp/volmaris-import-" + std::to_string(::getpid()) + ".csv";
    vm::test::write_file(csv,
                         {'b', 'o', 'r', 'r', 'o', 'w', 'e', 'r', ',', 't', 'a', 'p', 'e', '\n', 'X', ',', 'T', '\n'});
    ::chmod(csv.c_str(), 0644);
    // As root, permissions keep no one out: the child becomes nobody.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One bit for each failed step. Test failures recorded in the child would not reach the
        // parent, so the exit status carries them; for example 5 means that export and report
        // failed.
        int bad = 0;
        // The group must change first: after setuid the process no longer has the right to change
        // it. Code 100 cannot be mistaken for the step bits, which add up to 15 at most. The child
        // leaves with _exit, so it does not run the parent's exit handlers or clean up its folder.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        if (lendo({"export", d()}).out != expected) bad |= 1;
        if (lendo({"find", "smith", d()}).code != 0) bad |= 2;
        if (lendo({"report", d()}).code != 0) bad |= 4;
        // The import must fail because of the folder's files, not the CSV, hence the check of the
        // message besides the code.
        const Result w = lendo({"import", csv, d()});
        if (w.code != 2 || w.err.find("cannot be written") == std::string::npos) bad |= 8;
        ::_exit(bad);
    }
    // Once the child has been waited for, the folder is made writable again and the CSV removed
    // before its result is checked, so a failed check does not leave them behind.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(d().c_str(), 0755);
    std::remove(csv.c_str());
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 export, 2 find, 4 report, 8 import, 100 no change of user";
}

TEST_F(TransferTest, VersionAndTheHelpOfEveryCommand) {
    const Result v = lendo({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.substr(0, 6), "lendo ");
    EXPECT_NE(v.out.find('.'), std::string::npos);
    for (const char* cmd : {"check", "rebuild", "export", "import", "find", "report"}) {
        for (const char* help : {"--help", "-h"}) {
            // Help needs no folder on the command line.
            const Result r = lendo({cmd, help});
            EXPECT_EQ(r.code, 0) << cmd;
            // "Usage: lendo " is 13 characters; the command's name must follow directly.
            EXPECT_EQ(r.out.substr(0, 13 + std::strlen(cmd)), std::string("Usage: lendo ") + cmd) << r.out;
        }
        // The folder is given, so the unknown option is the thing to complain about.
        const Result r = lendo({cmd, "--no-such-option", d()});
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.err.find("unknown option --no-such-option"), std::string::npos) << r.err;
    }
    const Result usage = lendo({"--help"});
    for (const char* cmd : {"check", "rebuild", "export", "import", "find", "report", "--version"})
        EXPECT_NE(usage.out.find(cmd), std::string::npos) << cmd;
}

}  // namespace
}  // namespace lendo::test
