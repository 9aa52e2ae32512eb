/*
 * Holds the CSV writer and reader to exact text: which fields get quotes, that a written record
 * reads back unchanged, which line a row or an error is reported under, and which looser input is
 * accepted.
 */
#include <gtest/gtest.h>

#include "csv.h"

namespace lendo {
namespace {

TEST(Csv, QuotesOnlyWhereNeeded) {
    EXPECT_EQ(csv_record({"1", "Smith, J", "T\"2", "two\nlines"}), "1,\"Smith, J\",\"T\"\"2\",\"two\nlines\"\r\n");
    EXPECT_EQ(csv_record({"", "a"}), ",a\r\n");
    // Each character that ends or breaks a field: quoted; any other alone.
    struct Case {
        const char* field;
        const char* written;
    };
    const Case cases[] = {
        {"a,b", "\"a,b\""}, {"a\"b", "\"a\"\"b\""}, {"a\rb", "\"a\rb\""}, {"a\nb", "\"a\nb\""},
        {"a b", "a b"},     {" a", " a"},           {"a;b\t", "a;b\t"},   {"\xC3\xBC", "\xC3\xBC"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.field), c.written) << c.field;
}

TEST(Csv, ParsesWhatItWrites) {
    // The empty last field checks that a comma right before the line end still gives a fifth field
    // on reading.
    const std::vector<std::string> fields = {"7", "Smith, J", "say \"hi\"", "line\r\nbreak", ""};
    const CsvResult r = parse_csv(csv_record(fields) + csv_record({"8", "b", "c", "d", "e"}));
    ASSERT_EQ(r.error_line, 0) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].fields, fields);
    EXPECT_EQ(r.rows[0].line, 1);
    EXPECT_EQ(r.rows[1].line, 3);  // the quoted line break counts
}

TEST(Csv, ReportsMalformedRecordsWithTheirLine) {
    struct Case {
        const char* input;
        int line;
    };
    // An unclosed quote swallows the rest of the input, yet the line reported is 2, where it
    // opened, not the last.
    const Case cases[] = {
        {"a,b\nc,\"d\n", 2},   // unclosed quote
        {"a,b\nc,d\"e\n", 2},  // quote inside an unquoted field
        {"a\n\"b\"x,c\n", 2},  // text after the closing quote
    };
    for (const Case& c : cases) {
        const CsvResult r = parse_csv(c.input);
        EXPECT_EQ(r.error_line, c.line) << c.input;
        EXPECT_FALSE(r.error.empty()) << c.input;
    }
}

TEST(Csv, AcceptsLfEndingsAndSkipsBlankLines) {
    const CsvResult r = parse_csv("a,b\n\nc,d");
    ASSERT_EQ(r.error_line, 0);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[1].fields, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(r.rows[1].line, 3);
}

}  // namespace
}  // namespace lendo
