// The lendo commands. Each returns lendo's exit code and writes its report to
// out and its errors to err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "export_format.h"

namespace lendo {

// What lendo knows of where its output goes: whether standard output and
// standard error are terminals (progress is shown only on a terminal), and
// the terminal's width.
struct Terminal {
    bool out = false;
    bool err = false;
    unsigned columns = 80;
};

int run_lendo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const Terminal& terminal = Terminal{});

int check_command(const std::string& dir, std::ostream& out, std::ostream& err);
int rebuild_command(const std::string& dir, bool clear_lock, std::ostream& out, std::ostream& err);

enum class Order { kKey, kRecord };

struct ExportOptions {
    Format format = Format::kCsv;
    Order order = Order::kKey;
    bool lf = false;  // CSV lines end in LF instead of CRLF
};
int export_command(const std::string& dir, const ExportOptions& options, std::ostream& out, std::ostream& err);

// How the import file is written: CSV or JSON lines, or (kAuto) JSON lines
// when its first character is '{', else CSV.
enum class ImportFormat { kAuto, kCsv, kJson };

struct ImportOptions {
    bool allow_duplicates = false;
    ImportFormat format = ImportFormat::kAuto;
    char separator = ',';              // of CSV fields
    bool separator_given = false;      // --separator: CSV input only
    std::vector<std::string> ignored;  // columns or keys left out (--ignore-column), as plain_name() has them
};
int import_command(const std::string& file, const std::string& dir, const ImportOptions& options, std::ostream& out,
                   std::ostream& err);

struct FindOptions {
    bool table = true;  // the aligned text table; else `format` as export writes it
    Format format = Format::kCsv;
    bool lf = false;
};
int find_command(const std::string& text, const std::string& dir, const FindOptions& options, std::ostream& out,
                 std::ostream& err);

struct ReportOptions {
    bool by_tape = false;
    unsigned page_lines = 0;  // 0: no page breaks
    std::string today;        // the date in the heading, YYYY-MM-DD
};
// The fewest lines a page can have: the heading, a loan, and room for the
// totals on a page of their own.
constexpr unsigned kMinPageLines = 6;
int report_command(const std::string& dir, const ReportOptions& options, std::ostream& out, std::ostream& err);

extern const char* const kUsage;

}  // namespace lendo
