// A loan's line written straight into the output is the line made field by
// field from its text (each field converted to UTF-8, then csv_record or
// json_string), for every byte a field can hold, in CSV (either line end)
// and JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "csv.h"
#include "export_format.h"
#include "platform/cp437.h"

namespace lendo::test {
namespace {

using vm::data::LoanRecord;

LoanRecord loan_of(const std::string& borrow, const std::string& tape, const std::string& comment) {
    LoanRecord r;
    vm::data::set_field(r.borrow, sizeof r.borrow, borrow);
    vm::data::set_field(r.tape, sizeof r.tape, tape);
    vm::data::set_field(r.comment, sizeof r.comment, comment);
    return r;
}

std::string utf8_field(const char* field, size_t width) {
    return vm::platform::cp437_to_utf8(vm::data::field_text(field, width));
}

// The loan's line from the texts of its fields.
std::string line_of_texts(uint32_t n, const LoanRecord& r, Format f, bool lf) {
    const std::string borrow = utf8_field(r.borrow, sizeof r.borrow), tape = utf8_field(r.tape, sizeof r.tape),
                      comment = utf8_field(r.comment, sizeof r.comment);
    if (f == Format::kCsv) return csv_record({std::to_string(n), borrow, tape, comment}, lf);
    return "{\"record\":" + std::to_string(n) + ",\"borrower\":" + json_string(borrow) +
           ",\"tape\":" + json_string(tape) + ",\"comment\":" + json_string(comment) + "}\n";
}

void expect_same_lines(uint32_t n, const LoanRecord& r) {
    for (Format f : {Format::kCsv, Format::kJson})
        for (bool lf : {false, true}) {
            std::string line = "before|";
            append_loan_line(line, n, r, f, lf);
            EXPECT_EQ(line, "before|" + line_of_texts(n, r, f, lf))
                << "record " << n << (f == Format::kCsv ? " csv" : " json") << (lf ? " lf" : "");
        }
}

TEST(ExportLineTest, EachLoanIsWrittenAsItsTextWouldBe) {
    const struct {
        uint32_t n;
        LoanRecord r;
    } cases[] = {
        {1, loan_of("Smith", "T1", "")},
        {4294967295u, loan_of("", "", "")},
        {10, loan_of("Smith, Jones", "\"quoted\"", "back\\slash")},
        {20, loan_of("  leading", "a , b", "trailing  ")},
        {30, loan_of("M\x81ller", "\x01\x1f\x7f", "\xe1\xff\x00 zero")},
        {40, loan_of(std::string(30, ','), std::string(10, '"'), std::string(30, '\\'))},
    };
    for (const auto& c : cases) expect_same_lines(c.n, c.r);

    // Every byte in every field, at random places.
    std::mt19937 rng(23);
    for (int i = 0; i < 3000; ++i) {
        LoanRecord r;
        for (char* field : {r.borrow, r.tape, r.comment}) {
            const size_t width = field == r.tape ? sizeof r.tape : sizeof r.borrow;
            for (size_t j = 0; j < width; ++j) field[j] = rng() % 3 == 0 ? ' ' : static_cast<char>(rng() % 256);
        }
        expect_same_lines(rng(), r);
    }
}

}  // namespace
}  // namespace lendo::test
