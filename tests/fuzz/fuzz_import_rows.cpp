// Fuzzes the readings of lendo import: any bytes, read as CSV (with the
// first byte choosing the separator and whether a column is left out) and
// as JSON lines, give rows and problems without crashing; every row's line
// is a line of the input and goes up, every problem names a line, the
// readings end, and reading in small pieces gives what reading whole gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "import_csv.h"
#include "import_json.h"
#include "import_rows.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Hands the bytes over in pieces of at most `piece` bytes.
class Pieces : public lendo::ByteSource {
public:
    Pieces(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    size_t read(char* buf, size_t n) override {
        const size_t k = std::min({n, piece_, bytes_.size()});
        std::memcpy(buf, bytes_.data(), k);
        bytes_.remove_prefix(k);
        return k;
    }

private:
    std::string_view bytes_;
    size_t piece_;
};

std::string run(lendo::RowSource& rows, size_t lines) {
    std::string seen;
    lendo::ImportRow row;
    std::vector<lendo::RowProblem> problems;
    std::vector<std::string> texts;
    vm::data::LoanRecord loan;
    int last = 0;
    for (size_t rounds = 0;; ++rounds) {
        require(rounds <= lines + 2);
        problems.clear();
        const bool more = rows.next(row, problems);
        for (const lendo::RowProblem& p : problems) {
            require(p.line >= 1 && static_cast<size_t>(p.line) <= lines + 1);
            seen += std::to_string(p.line) + ":" + p.text + "\n";
        }
        if (!more) break;
        require(row.line > last && static_cast<size_t>(row.line) <= lines + 1);
        last = row.line;
        texts.clear();
        const bool ok = lendo::check_row(row, loan, texts);
        require(ok == texts.empty());
        seen += std::to_string(row.line) + (ok ? " ok " + std::string(loan.borrow, sizeof loan) : " bad") + "\n";
    }
    return seen + rows.hint();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t lines = 1;
    for (char c : in) lines += (c == '\n' || c == '\r') ? 1 : 0;
    static constexpr char kSeparators[] = {',', ';', '\t', '|'};
    lendo::CsvImportOptions csv;
    csv.separator = kSeparators[mode & 3];
    if (mode & 4) csv.ignored.push_back("date");
    const size_t piece = 1 + ((mode >> 3) & 31);

    Pieces whole_csv(in, in.size() + 1), bits_csv(in, piece);
    lendo::CsvRows a(whole_csv, csv), b(bits_csv, csv);
    require(run(a, lines) == run(b, lines));

    Pieces whole_json(in, in.size() + 1), bits_json(in, piece);
    lendo::JsonRows c(whole_json, csv.ignored), d(bits_json, csv.ignored);
    require(run(c, lines) == run(d, lines));
    lendo::looks_like_json(in);
    return 0;
}
