// Two spellings of one loan file in a folder ("lendo.dat" and "Lendo.dat",
// with or without "LENDO.DAT"): VOLMARIS and every lendo command take the
// same pair of files, by one fixed rule: the exact name first, else the
// spelling that sorts first byte by byte. So the one-writer lock, which each
// program takes on the file it opens, keeps them off each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"
#include "support/data/data_reset.h"
#include "support/platform/foreign_lock.h"

namespace vm::test {
namespace {

struct NamesCase {
    const char* name;
    std::vector<std::string> data_names;  // made in this order; each has its own loans and key file
    size_t chosen;                        // the one both programs take
};

// The key file beside a spelling of LENDO.DAT: the same letters' case,
// "K01" for "DAT".
std::string key_name_for(const std::string& data_name) {
    std::string k = data_name.substr(0, 6);
    k += data_name[6] == 'D' ? "K01" : "k01";
    return k;
}

// The borrower of the loans in the pair of files made under spelling i.
std::string borrower_of(size_t i) { return "FROM PAIR " + std::to_string(i + 1); }

class LoanFileNamesTest : public ProgramTest {
protected:
    // Makes the pair of files of each spelling, spelling i with i + 1 loans.
    void make_pairs(const TempDir& folder, const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            TempDir made;
            ASSERT_EQ(::chdir(made.path().c_str()), 0);
            make_loans(std::vector<std::string>(i + 1, borrower_of(i)));
            ASSERT_EQ(std::rename(made.file("LENDO.DAT").c_str(), folder.file(names[i]).c_str()), 0);
            ASSERT_EQ(std::rename(made.file("LENDO.K01").c_str(), folder.file(key_name_for(names[i])).c_str()), 0);
        }
        ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    }
    struct Result {
        int code;
        std::string out, err;
    };
    Result lendo(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int code = lendo::run_lendo(args, out, err);
        reset_data_layers();
        return {code, out.str(), err.str()};
    }
};

TEST_F(LoanFileNamesTest, VolmarisAndLendoTakeTheSameSpellingOfTheLoanFiles) {
    const NamesCase cases[] = {
        {"the exact name among three", {"lendo.dat", "LENDO.DAT", "Lendo.dat"}, 1},
        {"the exact name made last", {"Lendo.dat", "lendo.dat", "LENDO.DAT"}, 2},
        {"two spellings: the first byte-wise", {"lendo.dat", "Lendo.dat"}, 1},
        {"the same two made the other way round", {"Lendo.dat", "lendo.dat"}, 0},
        {"three spellings, none exact", {"lendo.dat", "Lendo.DAT", "LENDO.dat"}, 2},
        {"one spelling alone", {"lendo.dat"}, 0},
    };
    for (const NamesCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_layers();
        con.clear_script();
        TempDir folder;
        make_pairs(folder, c.data_names);
        const std::string chosen = c.data_names[c.chosen];
        const std::string want = borrower_of(c.chosen);
        std::vector<std::vector<unsigned char>> before;
        for (const std::string& n : c.data_names) before.push_back(read_file(folder.file(n)));

        // lendo: every command reads the chosen pair.
        const auto exported = lendo({"export", folder.path()});
        EXPECT_EQ(exported.code, 0) << exported.err;
        EXPECT_NE(exported.out.find("," + want + ",T"), std::string::npos) << exported.out;
        const auto found = lendo({"find", "from pair", folder.path()});
        EXPECT_EQ(found.code, 0) << found.err;
        EXPECT_NE(found.out.find(want), std::string::npos) << found.out;
        EXPECT_EQ(found.out.find(borrower_of(c.chosen == 0 ? 1 : 0)), std::string::npos) << found.out;
        const auto report = lendo({"report", folder.path()});
        EXPECT_NE(report.out.find(std::to_string(c.chosen + 1) +
                                  (c.chosen == 0 ? " loan, 1 borrower" : " loans, 1 borrower")),
                  std::string::npos)
            << report.out;
        // check and rebuild meet the files as files, by the same rule.
        const auto checked = lendo({"check", folder.path()});
        EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
        EXPECT_NE(checked.out.find(std::to_string(c.chosen + 1) + " slots"), std::string::npos) << checked.out;

        // VOLMARIS: the table lists the chosen pair's loans, the file it holds
        // locked is the chosen one, and the loan it adds goes there.
        con.key(platform::bios::kEnter);
        con.then([&] {
            for (size_t i = 0; i < c.data_names.size(); ++i)
                EXPECT_EQ(lock_free(folder.file(c.data_names[i]), true), i != c.chosen) << c.data_names[i];
        });
        con.key(platform::bios::kIns).type("ADDED").key(platform::bios::kEnter).type("T9");
        con.key(platform::bios::kCtrlEnter);
        ASSERT_EQ(run_program(), kScriptEnded);
        const std::vector<std::string> rows = table_borrowers();
        EXPECT_EQ(rows[0], "ADDED");
        for (size_t r = 1; r <= c.chosen + 1; ++r) EXPECT_EQ(rows[r], want) << "row " << r + 1;
        EXPECT_EQ(rows[c.chosen + 2], "");
        reset_all_layers();
        for (size_t i = 0; i < c.data_names.size(); ++i) {
            if (i == c.chosen) {
                EXPECT_NE(read_file(folder.file(c.data_names[i])), before[i]) << c.data_names[i];
            } else {
                EXPECT_EQ(read_file(folder.file(c.data_names[i])), before[i]) << c.data_names[i];
            }
        }
        const auto after = lendo({"find", "added", folder.path()});
        EXPECT_EQ(after.code, 0) << "lendo does not see the loan VOLMARIS added: " << after.err;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

}  // namespace
}  // namespace vm::test
