// A loan's line written straight into the output is the line loan_line
// writes from its text, for every byte a field can hold, in CSV (either line
// end) and JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "export_format.h"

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

void expect_same_lines(uint32_t n, const LoanRecord& r) {
    for (Format f : {Format::kCsv, Format::kJson})
        for (bool lf : {false, true}) {
            std::string line = "before|";
            append_loan_line(line, n, r, f, lf);
            EXPECT_EQ(line, "before|" + loan_line(loan_text(n, r), f, lf))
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
