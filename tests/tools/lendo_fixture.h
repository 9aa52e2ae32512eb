// What the tests of lendo's commands share: a folder of loan files made
// through the data layer, lendo run on it in this process, and the loans
// read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/file_service.h"
#include "support/data/data_reset.h"
#include "support/platform/temp_dir.h"

namespace lendo::test {

// prefix followed by a number (a helper, as std::string + std::to_string
// upsets GCC's overlap warning at -O2).
inline std::string numbered(const char* prefix, long n) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%ld", prefix, n);
    return b;
}

struct Result {
    int code;
    std::string out, err;
};

// A loan as the loan file holds it: code page 437 bytes, trailing blanks
// not counted.
struct Loan {
    std::string borrower, tape, comment;
    bool operator==(const Loan&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Loan& l) {
    return os << "{'" << l.borrower << "' '" << l.tape << "' '" << l.comment << "'}";
}

class LendoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vm::test::reset_data_layers();
        quick.set_commits(false);
    }
    void TearDown() override { vm::test::reset_data_layers(); }

    Result lendo(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int code = run_lendo(args, out, err);
        vm::data::reset_data_layer();
        return Result{code, out.str(), err.str()};
    }

    // Creates the loan files in folder (when missing) and adds the loans,
    // with commits off.
    void add_loans(const std::string& folder, const std::vector<Loan>& loans) {
        vm::platform::set_files(&quick);
        vm::data::KeyedFile& f = vm::data::TAP();
        f.set_folder(folder);
        if (vm::data::OPEN(f) == vm::platform::kDosFileNotFound) {
            f.set_folder(folder);
            ASSERT_EQ(vm::data::CREATE(f), 0);
        }
        ASSERT_TRUE(f.is_open());
        for (const Loan& l : loans) {
            vm::data::LoanRecord& r = vm::data::RECORD();
            vm::data::set_field(r.borrow, sizeof r.borrow, l.borrower);
            vm::data::set_field(r.tape, sizeof r.tape, l.tape);
            vm::data::set_field(r.comment, sizeof r.comment, l.comment);
            ASSERT_EQ(vm::data::ADD(f), 0);
        }
        vm::data::reset_data_layer();
        vm::platform::set_files(nullptr);
    }

    // The folder's loans by record number, or in key order.
    std::vector<Loan> loans_in(const std::string& folder, bool key_order = false) {
        std::vector<Loan> out;
        vm::data::KeyedFile& f = vm::data::TAP();
        f.set_folder(folder);
        f.set_read_only(true);
        if (vm::data::OPEN(f) != 0) {
            vm::data::reset_data_layer();
            return out;
        }
        auto loan = [] {
            const vm::data::LoanRecord& r = vm::data::RECORD();
            return Loan{vm::data::field_text(r.borrow, sizeof r.borrow), vm::data::field_text(r.tape, sizeof r.tape),
                        vm::data::field_text(r.comment, sizeof r.comment)};
        };
        if (key_order) {
            vm::data::SET(vm::data::TAP_LENDO_KEY());
            while (vm::data::NEXT(f) == 0) out.push_back(loan());
        } else {
            for (uint32_t n = 1; n <= f.df.header().slot_count; ++n)
                if (vm::data::GET(f, n) == 0) out.push_back(loan());
        }
        vm::data::reset_data_layer();
        return out;
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        vm::test::write_file(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return path;
    }

    vm::platform::PosixFileService quick;
    vm::test::TempDir dir;
};

}  // namespace lendo::test
