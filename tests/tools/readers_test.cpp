// Readers beside the writer: lendo check and export run again and again in
// this process while another process adds, changes and deletes loans
// through the data layer. Each reading is one state the writer's edits
// passed through (a whole number of edits, in order, never an edit in
// part), check finds each sound, and the states a reader sees never go
// back.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "lendo_fixture.h"

namespace lendo::test {
namespace {

constexpr int kEdits = 400;

// The writer's edits: step i adds the loan W<i>; every fifth step also
// changes the borrower of the loan added five steps before to X<i-5> (it
// moves in key order), every seventh deletes the loan added seven steps
// before. Each ADD, PUT and DELETE is one edit.
struct Model {
    std::map<long, std::string> loans;  // by the step that added it -> borrower
};

// Every state after a whole number of edits, as the sorted borrowers.
std::vector<std::multiset<std::string>> states() {
    std::vector<std::multiset<std::string>> out;
    Model m;
    auto snapshot = [&] {
        std::multiset<std::string> s;
        for (const auto& [k, b] : m.loans) s.insert(b);
        out.push_back(s);
    };
    snapshot();
    for (long i = 0; i < kEdits; ++i) {
        m.loans[i] = numbered("W", 10000 + i);
        snapshot();
        if (i % 5 == 4 && m.loans.count(i - 5)) {
            m.loans[i - 5] = numbered("X", 10000 + i - 5);
            snapshot();
        }
        if (i % 7 == 6 && m.loans.count(i - 7)) {
            m.loans.erase(i - 7);
            snapshot();
        }
    }
    return out;
}

class ReadersTest : public LendoFixture {};

TEST_F(ReadersTest, CheckAndExportBesideAWriterEachSeeOneStateOfWholeEdits) {
    vm::test::TempDir dir;
    add_loans(dir.path(), {});
    const std::vector<std::multiset<std::string>> all = states();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(ready[0]);
        vm::data::KeyedFile& f = vm::data::TAP();
        f.set_folder(dir.path());
        if (vm::data::OPEN(f) != 0) ::_exit(10);
        if (::write(ready[1], "y", 1) != 1) ::_exit(11);
        std::map<long, uint32_t> record;  // step -> record number
        auto set_borrower = [](const std::string& b) {
            vm::data::BLANKRECORD(vm::data::TAP());
            vm::data::set_field(vm::data::RECORD().borrow, 30, b);
            vm::data::set_field(vm::data::RECORD().tape, 10, "T");
        };
        for (long i = 0; i < kEdits; ++i) {
            set_borrower(numbered("W", 10000 + i));
            if (vm::data::ADD(f) != 0) ::_exit(12);
            record[i] = vm::data::POINTER(f);
            if (i % 5 == 4 && record.count(i - 5)) {
                if (vm::data::GET(f, record[i - 5]) != 0) ::_exit(13);
                vm::data::set_field(vm::data::RECORD().borrow, 30, numbered("X", 10000 + i - 5));
                if (vm::data::PUT(f) != 0) ::_exit(14);
            }
            if (i % 7 == 6 && record.count(i - 7)) {
                if (vm::data::GET(f, record[i - 7]) != 0) ::_exit(15);
                if (vm::data::DELETE(f) != 0) ::_exit(16);
                record.erase(i - 7);
            }
        }
        vm::data::CLOSE(f);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    int readings = 0, checks = 0, status = 0;
    size_t last = 0;
    bool done = false;
    while (!done) {
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        const Result check = lendo({"check", dir.path()});
        ++checks;
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        const Result exp = lendo({"export", "--lf", dir.path()});
        ASSERT_EQ(exp.code, 0) << exp.err;
        std::multiset<std::string> seen;
        std::istringstream lines(exp.out);
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            const size_t a = line.find(','), b = line.find(',', a + 1);
            seen.insert(line.substr(a + 1, b - a - 1));
        }
        // One of the states, and not before the one seen last.
        size_t at = last;
        while (at < all.size() && all[at] != seen) ++at;
        ASSERT_LT(at, all.size()) << "export shows " << seen.size() << " loans in no state the writer passed through";
        last = at;
        ++readings;
        if (HasFailure()) break;
    }
    if (!done) ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(last, all.size() - 1);  // the last reading, after the writer ended, sees every edit
    EXPECT_GT(readings, 1);
    std::printf("[          ] %d readings and %d checks beside %zu edits\n", readings, checks, all.size() - 1);
}

}  // namespace
}  // namespace lendo::test
