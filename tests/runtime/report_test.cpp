// The halt report's text: date, 12-hour time, and the code and DOS lines.
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "runtime/report.h"
#include "runtime_fixture.h"

namespace vm::test {
namespace {

class ReportTest : public RuntimeTest {};

// Both texts are eight characters wide: month and hour are padded with a space, day and minute
// with a zero. The year keeps its last two digits, so 2105 gives 05.
struct ClockCase {
    platform::DateTime t;
    const char* date;
    const char* time;
};

TEST_F(ReportTest, DateAndTime) {
    const ClockCase cases[] = {
        {at(2026, 12, 20, 0, 5), "12/20/26", " 0:05 AM"},   // midnight shows hour 0
        {at(2026, 12, 20, 12, 5), "12/20/26", "12:05 PM"},  // noon
        {at(2026, 12, 20, 13, 7), "12/20/26", " 1:07 PM"},  {at(2026, 12, 20, 23, 59), "12/20/26", "11:59 PM"},
        {at(2026, 12, 20, 11, 59), "12/20/26", "11:59 AM"}, {at(1999, 1, 5, 9, 0), " 1/05/99", " 9:00 AM"},
        {at(2000, 7, 1, 1, 30), " 7/01/00", " 1:30 AM"},    {at(2105, 3, 9, 18, 0), " 3/09/05", " 6:00 PM"},
    };
    for (const ClockCase& c : cases) {
        EXPECT_EQ(runtime::format_report_date(c.t), c.date);
        EXPECT_EQ(runtime::format_report_time(c.t), c.time);
    }
}

// The expected lines carry no line end; the loop adds the \r\n after each.
struct ReportCase {
    uint16_t code;
    uint16_t dos;
    const char* code_line;
    const char* dos_line;
};

TEST_F(ReportTest, CodeAndDosLines) {
    // Has to come before the loop, since the case with code 999 expects this text after its
    // number.
    platform::set_error_999("OWN TEXT");
    // A DOS error equal to the code counts as none, so 28 with 28 shows 0, and a zero keeps the
    // space after it. Codes 61 and 1024 share the internal error text, while 28 has no text at
    // all.
    const ReportCase cases[] = {
        {35, 0, "ERROR CODE:35 RECORD NOT FOUND", "DOS ERROR :0 "},
        {2, 2, "ERROR CODE:2 FILE NOT FOUND", "DOS ERROR :0 "},  // equal: shown as 0
        {36, 5, "ERROR CODE:36 INVALID DATA FILE", "DOS ERROR :5 ACCESS DENIED"},
        {61, 0, "ERROR CODE:61 ** INTERNAL ERROR **", "DOS ERROR :0 "},
        {1024, 6, "ERROR CODE:1024 ** INTERNAL ERROR **", "DOS ERROR :6 INVALID HANDLE"},
        {999, 0, "ERROR CODE:999 OWN TEXT", "DOS ERROR :0 "},
        {38, 29, "ERROR CODE:38 INVALID KEY FILE", "DOS ERROR :29 UNKNOWN DOS ERROR"},
        {28, 28, "ERROR CODE:28 ", "DOS ERROR :0 "},
    };
    for (const ReportCase& c : cases) {
        const std::string r = runtime::format_report(c.code, "SUBJECT", c.dos, at(2026, 12, 20, 14, 30));
        // The two spaces before 2:30 are the separator and the padding of the one-digit hour, 14 -
        // 12 = 2.
        EXPECT_EQ(r, std::string("MIRVANE Version 2.0 Release 2006 12/20/26  2:30 PM\r\nSUBJECT\r\n") + c.code_line +
                         "\r\n" + c.dos_line + "\r\n");
    }
}

}  // namespace
}  // namespace vm::test
