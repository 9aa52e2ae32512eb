// Getting loans out of the loan files and into them: CSV and JSON export,
// CSV import through ADD.
#pragma once

#include <string>
#include <vector>

namespace lendo {

enum class Format { kCsv, kJson };
enum class Order { kKey, kRecord };

struct ExportedLoan {
    unsigned record = 0;
    std::string borrower, tape, comment;  // UTF-8, trailing blanks removed
};

// Reads every live loan of the loan files in dir. Returns false with a
// message when the files cannot be opened.
bool read_loans(const std::string& dir, Order order, std::vector<ExportedLoan>& out, std::string& error);
std::string format_loans(const std::vector<ExportedLoan>& loans, Format format);

// One problem found in an import file.
struct ImportProblem {
    int line;
    std::string text;
};
struct ImportLoan {
    std::string borrower, tape, comment;  // CP437, not padded
};
// Checks every row of a CSV with the export's columns; the loans come out
// only when no row has a problem.
std::vector<ImportProblem> parse_import(const std::string& csv, std::vector<ImportLoan>& loans);
// Adds the loans to the files in dir (created when missing), committing both
// files once at the end. Returns false with a message on failure.
bool add_loans(const std::string& dir, const std::vector<ImportLoan>& loans, std::string& error);

}  // namespace lendo
