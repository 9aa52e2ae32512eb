// The real `lendo` binary on 1,000,000 loans, each command against SQLite
// doing the same job on the same rows: `lendo import` of a CSV file into an
// empty folder against SQLite loading the same rows in one transaction into
// its table with the borrower index (the input in key order, as the default
// export writes it, and in record order); `lendo export` in record and key
// order against SQLite writing the same CSV by rowid and by the borrower
// index; `lendo check` against `PRAGMA integrity_check`; `lendo find`
// against a LIKE query on the borrower column in index order; `lendo report`
// against SQLite writing the same report lines in index order. `lendo
// rebuild` of the imported folder is measured against `lendo import` of the
// same loans. Each side is a process of its own, started in turn round after
// round; its wall time and peak resident memory come from wait4.
//
// The inputs are made once into build/bench-fixtures/import-1e6. The
// import is checked by the export: in record order it must give the input
// back byte for byte; every other command's output is checked against
// SQLite's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/bench_util.h"
#include "common/loans.h"
#include "common/process.h"
#include "common/sqlite_peer.h"

namespace {

using namespace bench;

constexpr uint32_t kLoans = 1000000;
constexpr const char* kHeader = "record,borrower,tape,comment\r\n";

std::string lendo() { return sibling_program("lendo", "VOLMARIS_LENDO"); }

// The CSV inputs, as `lendo export --order record` writes them, made once:
// loans 1..n in record order (borrowers in no order), and the same loans in
// key order numbered 1..n in that order (what the default export of a folder
// filled in key order gives).
enum class Input { kRecordOrder, kKeyOrder };

const std::string& input_csv(Input which) {
    static std::map<Input, std::string> made;
    auto it = made.find(which);
    if (it != made.end()) return it->second;
    const bool by_key = which == Input::kKeyOrder;
    const std::string dir = fixtures_root() + "/import-1e6";
    const std::string file = dir + (by_key ? "/loans-key-order.csv" : "/loans.csv");
    const std::string stamp = "volmaris bench import input 2: " + std::to_string(kLoans) + " loans\n";
    const std::string stamp_dir = dir + (by_key ? "/key-order" : "/record-order");
    if (!stamp_matches(stamp_dir, stamp)) {
        note("writing %s (once; later runs reuse it)", file.c_str());
        std::error_code ec;
        fs::create_directories(stamp_dir, ec);
        std::unique_ptr<KeyOrder> order;
        if (by_key) order = std::make_unique<KeyOrder>(kLoans);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) die("cannot write %s", file.c_str());
        std::fputs(kHeader, f);
        for (uint32_t r = 1; r <= kLoans; ++r) {
            const uint32_t loan = by_key ? order->rec_at(r - 1) : r;
            std::fprintf(f, "%u,%s,%s,%s\r\n", r, borrower_of(loan).c_str(), tape_of(loan).c_str(),
                         comment_of(loan).c_str());
        }
        if (std::ferror(f) != 0 || std::fclose(f) != 0) die("cannot write %s", file.c_str());
        sync_folder_files(dir);
        write_stamp(stamp_dir, stamp);
    }
    return made[which] = file;
}

struct Sides {
    std::vector<double> a_s, b_s, a_mib, b_mib, ratios;
    void round(const ChildResult& a, const ChildResult& b) {
        a_s.push_back(a.wall_s);
        b_s.push_back(b.wall_s);
        a_mib.push_back(a.maxrss_mib);
        b_mib.push_back(b.maxrss_mib);
        ratios.push_back(a.wall_s / b.wall_s);
    }
};
std::map<std::string, Sides> g_sides;

// A folder the last import filled, kept for the export benchmark.
std::unique_ptr<WorkDir> g_imported;

ChildResult lendo_import(const std::string& dir, Input input) {
    WorkDir out("import-out");
    const ChildResult r = run_program({lendo(), "import", input_csv(input), dir}, out.file("out"), out.file("err"));
    const std::string said = read_text(out.file("out"));
    if (r.exit_code != 0 || said != "imported " + std::to_string(kLoans) + " loans\n")
        die("lendo import into %s failed (exit %d, signal %d):\n%s%s", dir.c_str(), r.exit_code, r.signal, said.c_str(),
            read_text(out.file("err")).c_str());
    return r;
}

// SQLite loads the CSV: the rows padded as the loan files hold them, one
// transaction, the borrower index in place before the first row.
int sqlite_load(const std::string& db_path, const std::string& csv) {
    SqlDb db(db_path);
    db.set_durable();
    db.create_schema();
    std::FILE* in = std::fopen(csv.c_str(), "rb");
    if (in == nullptr) die("cannot read %s", csv.c_str());
    char line[512];
    if (std::fgets(line, sizeof line, in) == nullptr || std::strcmp(line, kHeader) != 0)
        die("the input has no header row");
    db.exec("BEGIN");
    {
        SqlStmt ins(db, kSqlInsert);
        while (std::fgets(line, sizeof line, in) != nullptr) {
            std::string fields[4];
            int n = 0;
            for (const char* p = line; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
                if (*p == '"') die("the input holds a quoted field; the loader splits plain fields only");
                if (*p == ',') {
                    if (++n > 3) break;
                } else {
                    fields[n] += *p;
                }
            }
            if (n != 3) die("an input row without four fields: %s", line);
            sql_insert(ins, std::strtoll(fields[0].c_str(), nullptr, 10), fields[1], fields[2], fields[3]);
        }
    }
    db.exec("COMMIT");
    std::fclose(in);
    db.close();
    return 0;
}

ChildResult sqlite_import(const std::string& dir, Input input) {
    const std::string path = dir + "/peer.db";
    const std::string& csv = input_csv(input);
    const ChildResult r = run_forked([&] { return sqlite_load(path, csv); });
    if (r.exit_code != 0) die("the SQLite load failed (exit %d, signal %d)", r.exit_code, r.signal);
    SqlDb db(path);
    const int64_t rows = db.int_of("SELECT count(*) FROM loans");
    if (rows != kLoans) die("SQLite loaded %lld rows, expected %u", static_cast<long long>(rows), kLoans);
    return r;
}

void report(benchmark::State& state, const Sides& s) {
    state.SetIterationTime(median(s.a_s));
    state.counters["median_s"] = median(s.a_s);
    state.counters["peer_s"] = median(s.b_s);
    state.counters["ratio"] = median(s.ratios);
    state.counters["ratio_p90"] = p90(s.ratios);
    state.counters["rss_mib"] = median(s.a_mib);
    state.counters["peer_rss_mib"] = median(s.b_mib);
}

void BM_Import(benchmark::State& state, Input input) {
    input_csv(input);
    Sides s;
    for (auto _ : state) {
        for (int round = 0; round < rounds(3); ++round) {
            auto target = std::make_unique<WorkDir>("import");
            const ChildResult a = lendo_import(target->path(), input);
            WorkDir peer("import-peer");
            const ChildResult b = sqlite_import(peer.path(), input);
            s.round(a, b);
            if (input == Input::kRecordOrder) g_imported = std::move(target);
        }
        report(state, s);
    }
    g_sides[input == Input::kKeyOrder ? "import" : "import_record_order"] = s;
}

constexpr const char* kSqlExportByKey =
    "SELECT rec, rtrim(borrow), rtrim(tape), rtrim(comment) FROM loans ORDER BY borrow COLLATE NOCASE, rec";
constexpr const char* kSqlExportByRowid =
    "SELECT rec, rtrim(borrow), rtrim(tape), rtrim(comment) FROM loans ORDER BY rec";
constexpr const char* kSqlReport = "SELECT borrow, tape, rtrim(comment) FROM loans ORDER BY borrow COLLATE NOCASE, rec";

// Writes the loans of db as the record-order export does (key order when
// by_key), to out.
int sqlite_export(const std::string& db_path, bool by_key, const std::string& out_path) {
    SqlDb db(db_path);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) die("cannot write %s", out_path.c_str());
    std::fputs(kHeader, out);
    SqlStmt st(db, by_key ? kSqlExportByKey : kSqlExportByRowid);
    while (st.step())
        std::fprintf(out, "%lld,%s,%s,%s\r\n", static_cast<long long>(st.int_at(0)), st.text_at(1).c_str(),
                     st.text_at(2).c_str(), st.text_at(3).c_str());
    st.reset();
    if (std::ferror(out) != 0 || std::fclose(out) != 0) die("cannot write %s", out_path.c_str());
    return 0;
}

bool same_file(const std::string& a, const std::string& b) {
    std::FILE* x = std::fopen(a.c_str(), "rb");
    std::FILE* y = std::fopen(b.c_str(), "rb");
    bool same = x != nullptr && y != nullptr;
    static char bx[1 << 16], by[1 << 16];
    while (same) {
        const size_t nx = std::fread(bx, 1, sizeof bx, x), ny = std::fread(by, 1, sizeof by, y);
        if (nx != ny || std::memcmp(bx, by, nx) != 0) same = false;
        if (nx == 0) break;
    }
    if (x != nullptr) std::fclose(x);
    if (y != nullptr) std::fclose(y);
    return same;
}

// SQLite's copy of the loans the record-order import loaded, made once for
// the reading benchmarks.
std::unique_ptr<WorkDir> g_peer;

const std::string& peer_db() {
    static std::string path;
    if (!g_peer) {
        g_peer = std::make_unique<WorkDir>("peer");
        sqlite_import(g_peer->path(), Input::kRecordOrder);
        path = g_peer->file("peer.db");
    }
    return path;
}

// The folder the record-order import filled: its key order is not its
// record order, and its key was grown by inserts in key order.
const std::string& imported_folder() {
    if (!g_imported) {
        g_imported = std::make_unique<WorkDir>("import");
        lendo_import(g_imported->path(), Input::kRecordOrder);
    }
    return g_imported->path();
}

ChildResult run_lendo_checked(const std::vector<std::string>& args, const std::string& out_path,
                              const std::string& err_path, int want_exit) {
    const ChildResult r = run_program(args, out_path, err_path);
    if (r.exit_code != want_exit) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        die("%sfailed (exit %d, signal %d): %s", line.c_str(), r.exit_code, r.signal, read_text(err_path).c_str());
    }
    return r;
}

void BM_Export(benchmark::State& state, bool by_key) {
    const std::string key = by_key ? "export_key" : "export";
    Sides s;
    for (auto _ : state) {
        const std::string dir = imported_folder();
        const std::string& input = input_csv(Input::kRecordOrder);
        const std::string& db = peer_db();
        if (by_key) {
            SqlDb plan(db);
            plan.expect_index_plan(kSqlExportByKey);
        }
        for (int round = 0; round < rounds(5); ++round) {
            WorkDir out("export-out");
            std::vector<std::string> args = {lendo(), "export"};
            if (!by_key) args.insert(args.end(), {"--order", "record"});
            args.push_back(dir);
            const ChildResult a = run_lendo_checked(args, out.file("lendo.csv"), out.file("err"), 0);
            const std::string peer_out = out.file("sqlite.csv");
            const ChildResult b = run_forked([&] { return sqlite_export(db, by_key, peer_out); });
            if (b.exit_code != 0) die("the SQLite export failed (exit %d)", b.exit_code);
            // In record order the export is the input again; in key order the
            // same rows in another order (so the same size), and the same as
            // SQLite's in key order.
            if (!by_key && !same_file(out.file("lendo.csv"), input))
                die("lendo export --order record does not give back the imported loans");
            if (by_key && (fs::file_size(out.file("lendo.csv")) != fs::file_size(input) ||
                           !same_file(out.file("lendo.csv"), peer_out)))
                die("lendo export in key order does not list the imported loans as SQLite orders them");
            s.round(a, b);
        }
        report(state, s);
    }
    g_sides[key] = s;
}

// PRAGMA integrity_check: SQLite's walk of its table and index, every row
// looked up in the index.
int sqlite_check(const std::string& db_path) {
    SqlDb db(db_path);
    const std::string said = db.text_of("PRAGMA integrity_check");
    if (said != "ok") die("SQLite's integrity check says: %s", said.c_str());
    db.close();
    return 0;
}

void BM_Check(benchmark::State& state) {
    Sides s;
    for (auto _ : state) {
        const std::string dir = imported_folder();
        const std::string& db = peer_db();
        for (int round = 0; round < rounds(5); ++round) {
            WorkDir out("check-out");
            const ChildResult a = run_lendo_checked({lendo(), "check", dir}, out.file("out"), out.file("err"), 0);
            const std::string said = read_text(out.file("out"));
            if (said.size() < 6 || said.compare(said.size() - 6, 6, "sound\n") != 0)
                die("lendo check does not find the imported folder sound:\n%s", said.c_str());
            const ChildResult b = run_forked([&] { return sqlite_check(db); });
            if (b.exit_code != 0) die("the SQLite integrity check failed (exit %d)", b.exit_code);
            s.round(a, b);
        }
        report(state, s);
    }
    g_sides["check"] = s;
}

// The text found: two syllables of the made-up names, in about one borrower
// in 150 and never in a tape or a comment, so that both sides list the same
// rows.
constexpr const char* kFindText = "quiros";

// The rows whose borrower holds the text, in index order, written as lendo
// find --format csv writes them.
constexpr const char* kSqlFind =
    "SELECT rec, rtrim(borrow), rtrim(tape), rtrim(comment) FROM loans WHERE borrow LIKE ?1 "
    "ORDER BY borrow COLLATE NOCASE, rec";

int sqlite_find(const std::string& db_path, const std::string& out_path) {
    SqlDb db(db_path);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) die("cannot write %s", out_path.c_str());
    std::fputs(kHeader, out);
    SqlStmt st(db, kSqlFind);
    st.bind_text(1, std::string("%") + kFindText + "%");
    while (st.step())
        std::fprintf(out, "%lld,%s,%s,%s\r\n", static_cast<long long>(st.int_at(0)), st.text_at(1).c_str(),
                     st.text_at(2).c_str(), st.text_at(3).c_str());
    st.reset();
    if (std::ferror(out) != 0 || std::fclose(out) != 0) die("cannot write %s", out_path.c_str());
    return 0;
}

void BM_Find(benchmark::State& state) {
    Sides s;
    for (auto _ : state) {
        const std::string dir = imported_folder();
        const std::string& db = peer_db();
        {
            // The rows in the index's order, without a sort of their own.
            SqlDb plan(db);
            plan.expect_index_plan(kSqlFind);
        }
        for (int round = 0; round < rounds(5); ++round) {
            WorkDir out("find-out");
            const ChildResult a = run_lendo_checked({lendo(), "find", "--format", "csv", kFindText, dir},
                                                    out.file("lendo.csv"), out.file("err"), 0);
            const std::string peer_out = out.file("sqlite.csv");
            const ChildResult b = run_forked([&] { return sqlite_find(db, peer_out); });
            if (b.exit_code != 0) die("the SQLite query failed (exit %d)", b.exit_code);
            if (!same_file(out.file("lendo.csv"), peer_out) || fs::file_size(peer_out) < 100000)
                die("lendo find does not list the loans SQLite finds");
            s.round(a, b);
        }
        report(state, s);
    }
    g_sides["find"] = s;
}

constexpr size_t kReportHeadingLines = 4;

// lendo report's lines for every loan in index order and its totals, after
// a heading of as many lines as lendo's.
int sqlite_report(const std::string& db_path, const std::string& out_path) {
    SqlDb db(db_path);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) die("cannot write %s", out_path.c_str());
    for (size_t i = 0; i < kReportHeadingLines; ++i) std::fputs("heading\n", out);
    SqlStmt st(db, kSqlReport);
    long long loans = 0, borrowers = 0;
    std::string last;
    while (st.step()) {
        const std::string borrow = st.text_at(0);
        std::string line = borrow + "  " + st.text_at(1) + "  " + st.text_at(2);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        const std::string folded = key_value(borrow);
        if (folded.find_first_not_of(' ') != std::string::npos && folded != last) ++borrowers;
        last = folded;
        ++loans;
    }
    st.reset();
    std::fprintf(out, "\n%lld loans, %lld borrowers\n", loans, borrowers);
    if (std::ferror(out) != 0 || std::fclose(out) != 0) die("cannot write %s", out_path.c_str());
    return 0;
}

// The text after the first n lines.
std::string after_lines(const std::string& text, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

void BM_Report(benchmark::State& state) {
    Sides s;
    for (auto _ : state) {
        const std::string dir = imported_folder();
        const std::string& db = peer_db();
        {
            SqlDb plan(db);
            plan.expect_index_plan(kSqlReport);
        }
        for (int round = 0; round < rounds(5); ++round) {
            WorkDir out("report-out");
            const ChildResult a =
                run_lendo_checked({lendo(), "report", dir}, out.file("lendo.txt"), out.file("err"), 0);
            const std::string peer_out = out.file("sqlite.txt");
            const ChildResult b = run_forked([&] { return sqlite_report(db, peer_out); });
            if (b.exit_code != 0) die("the SQLite report failed (exit %d)", b.exit_code);
            if (after_lines(read_text(out.file("lendo.txt")), kReportHeadingLines) !=
                after_lines(read_text(peer_out), kReportHeadingLines))
                die("lendo report does not list the loans as SQLite does");
            s.round(a, b);
        }
        report(state, s);
    }
    g_sides["report"] = s;
}

// lendo rebuild of a copy of the imported folder (its key grown by inserts),
// against lendo import of the same loans (the input in key order) into an
// empty folder.
void BM_Rebuild(benchmark::State& state) {
    Sides s;
    for (auto _ : state) {
        const std::string from = imported_folder();
        for (int round = 0; round < rounds(3); ++round) {
            WorkDir target("rebuild");
            for (const char* name : {"LENDO.DAT", "LENDO.K01"}) copy_file(from + "/" + name, target.file(name));
            WorkDir out("rebuild-out");
            const ChildResult a =
                run_lendo_checked({lendo(), "rebuild", target.path()}, out.file("out"), out.file("err"), 0);
            const std::string said = read_text(out.file("out"));
            if (said.find("key file rebuilt: " + std::to_string(kLoans) + " entries") == std::string::npos)
                die("lendo rebuild did not key every loan:\n%s", said.c_str());
            WorkDir peer("rebuild-peer");
            const ChildResult b = lendo_import(peer.path(), Input::kKeyOrder);
            s.round(a, b);
        }
        report(state, s);
    }
    g_sides["rebuild"] = s;
}

void print_figures() {
    auto get = [](const char* k) -> const Sides* {
        auto it = g_sides.find(k);
        return it != g_sides.end() && !it->second.a_s.empty() ? &it->second : nullptr;
    };
    if (const Sides* s = get("import")) {
        figure("import_1e6", median(s->a_s), "s", 2, "sqlite_load_one_transaction", median(s->ratios), "0.8");
        figure("import_1e6_p90", p90(s->a_s), "s", 2, "sqlite_load_one_transaction", p90(s->ratios), nullptr);
        figure("import_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, "64");
        figure("sqlite_load_rss_1e6", median(s->b_mib), "MiB", 1, nullptr, 0, nullptr);
    }
    if (const Sides* s = get("import_record_order")) {
        figure("import_record_order_1e6", median(s->a_s), "s", 2, "sqlite_load_one_transaction", median(s->ratios),
               nullptr);
        figure("import_record_order_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, "64");
    }
    if (const Sides* s = get("export")) {
        figure("export_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, "64");
        figure("export_1e6", median(s->a_s), "s", 3, "sqlite_export_by_rowid", median(s->ratios), "0.8");
    }
    if (const Sides* s = get("export_key")) {
        figure("export_key_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, "64");
        figure("export_key_1e6", median(s->a_s), "s", 3, "sqlite_export_by_index", median(s->ratios), "0.8");
    }
    if (const Sides* s = get("check")) {
        figure("check_1e6", median(s->a_s), "s", 3, "sqlite_integrity_check", median(s->ratios), "0.8");
        figure("check_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, nullptr);
    }
    if (const Sides* s = get("find")) {
        figure("find_1e6", median(s->a_s), "s", 3, "sqlite_like_by_index", median(s->ratios), "0.8");
        figure("find_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, nullptr);
    }
    if (const Sides* s = get("report")) {
        figure("report_1e6", median(s->a_s), "s", 3, "sqlite_report_by_index", median(s->ratios), "0.8");
        figure("report_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, nullptr);
    }
    if (const Sides* s = get("rebuild")) {
        figure("rebuild_1e6", median(s->a_s), "s", 3, "import_1e6", median(s->ratios), "1.5");
        figure("rebuild_rss_1e6", median(s->a_mib), "MiB", 1, nullptr, 0, "64");
    }
}

template <class Fn>
void add_bench(const char* name, Fn fn) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    program_name() = "bench_lendo";
    add_bench("import/1e6", [](benchmark::State& s) { BM_Import(s, Input::kKeyOrder); });
    add_bench("import_record_order/1e6", [](benchmark::State& s) { BM_Import(s, Input::kRecordOrder); });
    add_bench("export/1e6", [](benchmark::State& s) { BM_Export(s, false); });
    add_bench("export_key/1e6", [](benchmark::State& s) { BM_Export(s, true); });
    add_bench("check/1e6", [](benchmark::State& s) { BM_Check(s); });
    add_bench("find/1e6", [](benchmark::State& s) { BM_Find(s); });
    add_bench("report/1e6", [](benchmark::State& s) { BM_Report(s); });
    add_bench("rebuild/1e6", [](benchmark::State& s) { BM_Rebuild(s); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // No colours: the figure lines that follow start at the start of a line.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_figures();
    g_imported.reset();
    g_peer.reset();
    return 0;
}
