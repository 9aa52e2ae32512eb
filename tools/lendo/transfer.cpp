#include "transfer.h"

#include <unistd.h>

#include <cstdio>

#include "csv.h"
#include "data/loan.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/cp437.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime_guard.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;

constexpr const char* kColumns[] = {"record", "borrower", "tape", "comment"};
constexpr size_t kBorrowWidth = sizeof(LoanRecord::borrow);
constexpr size_t kTapeWidth = sizeof(LoanRecord::tape);
constexpr size_t kCommentWidth = sizeof(LoanRecord::comment);

std::string utf8_field(const char* field, size_t width) {
    return vm::platform::cp437_to_utf8(vm::data::field_text(field, width));
}

ExportedLoan from_record(unsigned n) {
    const LoanRecord& r = vm::data::RECORD();
    return ExportedLoan{n, utf8_field(r.borrow, kBorrowWidth), utf8_field(r.tape, kTapeWidth),
                        utf8_field(r.comment, kCommentWidth)};
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

bool read_loans(const std::string& dir, Order order, std::vector<ExportedLoan>& out, std::string& error) {
    FolderSession session(dir);
    if (!session.ok()) {
        error = session.error();
        return false;
    }
    auto& f = vm::data::TAP();
    if (vm::data::OPEN(f) != 0) {
        error = "cannot open the loan files in " + dir + ": " + error_message(vm::error_code());
        return false;
    }
    const uint32_t live = vm::data::COUNT(f);
    std::vector<bool> listed;
    if (order == Order::kKey) {
        vm::data::SET(vm::data::TAP_LENDO_KEY());
        while (vm::data::NEXT(f) == 0) {
            const unsigned n = vm::data::POINTER(f);
            out.push_back(from_record(n));
            if (listed.size() <= n) listed.resize(n + 1, false);
            listed[n] = true;
        }
    }
    // In record order every live slot; after a key-order listing the loans
    // with a blank borrower, which the key leaves out, follow in record order.
    uint32_t found = 0;
    for (uint32_t n = 1; found < live && n <= f.df.header().slot_count; ++n) {
        if (vm::data::GET(f, n) != 0) continue;
        ++found;
        if (n < listed.size() && listed[n]) continue;
        out.push_back(from_record(n));
    }
    vm::data::CLOSE(f);
    return true;
}

std::string format_loans(const std::vector<ExportedLoan>& loans, Format format) {
    std::string out;
    if (format == Format::kCsv) {
        out += csv_record({kColumns[0], kColumns[1], kColumns[2], kColumns[3]});
        for (const ExportedLoan& l : loans)
            out += csv_record({std::to_string(l.record), l.borrower, l.tape, l.comment});
    } else {
        for (const ExportedLoan& l : loans) {
            out += "{\"record\":" + std::to_string(l.record) + ",\"borrower\":" + json_string(l.borrower) +
                   ",\"tape\":" + json_string(l.tape) + ",\"comment\":" + json_string(l.comment) + "}\n";
        }
    }
    return out;
}

std::vector<ImportProblem> parse_import(const std::string& csv, std::vector<ImportLoan>& loans) {
    std::vector<ImportProblem> problems;
    const CsvResult parsed = parse_csv(csv);
    if (parsed.error_line != 0) problems.push_back({parsed.error_line, "malformed CSV: " + parsed.error});
    std::vector<ImportLoan> good;
    bool header = true;
    for (const CsvRow& row : parsed.rows) {
        if (header) {
            header = false;
            if (!row.fields.empty() && row.fields[0] == kColumns[0]) {
                if (row.fields.size() != 4 || row.fields[1] != kColumns[1] || row.fields[2] != kColumns[2] ||
                    row.fields[3] != kColumns[3]) {
                    problems.push_back({row.line, "the header row must be record,borrower,tape,comment"});
                }
                continue;
            }
        }
        if (row.fields.size() != 4) {
            problems.push_back({row.line, "malformed row: " + std::to_string(row.fields.size()) +
                                              " fields, expected 4 (record,borrower,tape,comment)"});
            continue;
        }
        ImportLoan loan;
        struct Column {
            const char* name;
            size_t width;
            bool required;
            std::string* out;
        };
        const Column columns[] = {{"borrower", kBorrowWidth, true, &loan.borrower},
                                  {"tape", kTapeWidth, true, &loan.tape},
                                  {"comment", kCommentWidth, false, &loan.comment}};
        bool ok = true;
        for (size_t i = 0; i < 3; ++i) {
            const Column& c = columns[i];
            std::string text = row.fields[i + 1];
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::string cp;
            if (!vm::platform::utf8_to_cp437(text, cp)) {
                problems.push_back({row.line, std::string("the ") + c.name +
                                                  " holds a character that has no form in the loan files"});
                ok = false;
                continue;
            }
            if (cp.size() > c.width) {
                problems.push_back({row.line, std::string("the ") + c.name + " is longer than " +
                                                  std::to_string(c.width) + " characters"});
                ok = false;
                continue;
            }
            if (c.required && cp.find_first_not_of(' ') == std::string::npos) {
                problems.push_back({row.line, std::string("the ") + c.name + " is blank"});
                ok = false;
                continue;
            }
            *c.out = cp;
        }
        if (ok) good.push_back(loan);
    }
    if (problems.empty()) loans = std::move(good);
    return problems;
}

bool add_loans(const std::string& dir, const std::vector<ImportLoan>& loans, std::string& error) {
    FolderSession session(dir);
    if (!session.ok()) {
        error = session.error();
        return false;
    }
    auto& f = vm::data::TAP();
    vm::data::OPEN(f);
    if (vm::error_code() == vm::platform::kDosFileNotFound) vm::data::CREATE(f);
    if (vm::error_code() != 0) {
        error = "cannot open or create the loan files in " + dir + ": " + error_message(vm::error_code());
        return false;
    }
    // Every add but the last leaves its commit out; the last commits both files.
    vm::platform::PosixFileService quick;
    quick.set_commits(false);
    for (size_t i = 0; i < loans.size(); ++i) {
        vm::platform::set_files(i + 1 < loans.size() ? &quick : nullptr);
        LoanRecord& r = vm::data::RECORD();
        vm::data::set_field(r.borrow, kBorrowWidth, loans[i].borrower);
        vm::data::set_field(r.tape, kTapeWidth, loans[i].tape);
        vm::data::set_field(r.comment, kCommentWidth, loans[i].comment);
        if (vm::data::ADD(f) != 0) {
            vm::platform::set_files(nullptr);
            error = "adding a loan failed: " + error_message(vm::error_code());
            vm::data::CLOSE(f);
            return false;
        }
    }
    vm::platform::set_files(nullptr);
    vm::data::CLOSE(f);
    return true;
}

}  // namespace lendo
