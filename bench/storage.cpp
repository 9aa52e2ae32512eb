// Storage benchmarks, side by side with SQLite: a durable ADD against an
// insert in its own WAL transaction with synchronous=FULL; a table page
// (SET, SKIP 15, SKIP -15, sixteen NEXT) at 1e3 to 1e6 loans against the
// equivalent indexed query; OPEN of a 1e6-loan file; and the data layer's
// heap. Fixtures are built with commits off; measured operations never are.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "data/record_ops.h"
#include "platform/file_service.h"
#include "platform/scripted_console.h"

// ------------------------------------------------------- counting operator new

namespace {
std::atomic<long long> g_heap_now{0};
std::atomic<long long> g_heap_peak{0};
constexpr size_t kHeapHeader = 16;
}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n + kHeapHeader);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const long long now = g_heap_now += static_cast<long long>(n);
    long long peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + kHeapHeader;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - kHeapHeader;
    g_heap_now -= static_cast<long long>(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace vm;

const long kSizes[] = {1000, 10000, 100000, 1000000};

struct Fixture {
    std::string dir;
    sqlite3* db = nullptr;
};
std::map<long, Fixture> g_fixtures;
std::string g_root;
platform::ScriptedConsole g_con;
platform::PosixFileService g_quick;
platform::PosixFileService g_durable;

std::string borrower(long i) {
    char b[32];
    // Spread over the key space, with case variants that fold together.
    std::snprintf(b, sizeof b, "%cORROWER %07ld", (i % 3) ? 'B' : 'b', (i * 7919) % 1000003);
    return b;
}

void use_folder(const std::string& dir) {
    data::reset_data_layer();
    g_con.set_directory(dir);
}

sqlite3* open_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS loans(rec INTEGER PRIMARY KEY, borrow TEXT, tape TEXT, comment TEXT, "
                 "k BLOB); CREATE INDEX IF NOT EXISTS loans_k ON loans(k, rec);",
                 nullptr, nullptr, nullptr);
    return db;
}

std::string folded(const std::string& s) {
    std::string k = s;
    k.resize(30, ' ');
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return k;
}

void sqlite_insert(sqlite3* db, sqlite3_stmt* st, const std::string& b) {
    const std::string k = folded(b);
    sqlite3_bind_text(st, 1, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "TAPE", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "", -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 4, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    (void)db;
}

void build(long n) {
    Fixture f;
    f.dir = g_root + "/n" + std::to_string(n);
    std::filesystem::create_directories(f.dir);
    platform::set_files(&g_quick);
    use_folder(f.dir);
    data::OPEN(data::TAP());
    data::CREATE(data::TAP());
    for (long i = 0; i < n; ++i) {
        data::set_field(data::RECORD().borrow, 30, borrower(i));
        data::set_field(data::RECORD().tape, 10, "TAPE");
        data::ADD(data::TAP());
    }
    data::CLOSE(data::TAP());
    f.db = open_sqlite(f.dir + "/peer.db");
    sqlite3_exec(f.db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.db, "INSERT INTO loans(borrow, tape, comment, k) VALUES(?, ?, ?, ?)", -1, &st, nullptr);
    for (long i = 0; i < n; ++i) sqlite_insert(f.db, st, borrower(i));
    sqlite3_finalize(st);
    sqlite3_exec(f.db, "COMMIT; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    g_fixtures[n] = f;
}

// --------------------------------------------------------------- benchmarks

void BM_DurableAdd(benchmark::State& state) {
    const std::string dir = g_root + "/add";
    std::filesystem::create_directories(dir);
    platform::set_files(&g_durable);
    use_folder(dir);
    if (data::OPEN(data::TAP()) != 0) data::CREATE(data::TAP());
    long i = 0;
    for (auto _ : state) {
        data::set_field(data::RECORD().borrow, 30, borrower(i++));
        benchmark::DoNotOptimize(data::ADD(data::TAP()));
    }
    data::CLOSE(data::TAP());
}

void BM_SqliteDurableInsert(benchmark::State& state) {
    sqlite3* db = open_sqlite(g_root + "/add/peer.db");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO loans(borrow, tape, comment, k) VALUES(?, ?, ?, ?)", -1, &st, nullptr);
    long i = 0;
    for (auto _ : state) sqlite_insert(db, st, borrower(i++));  // autocommit: one transaction each
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void BM_Page(benchmark::State& state) {
    platform::set_files(&g_durable);
    use_folder(g_fixtures[state.range(0)].dir);
    data::OPEN(data::TAP());
    for (auto _ : state) {
        data::SET(data::TAP_LENDO_KEY());
        data::SKIP(data::TAP(), 15);
        data::SKIP(data::TAP(), -15);
        for (int r = 0; r < 16; ++r) benchmark::DoNotOptimize(data::NEXT(data::TAP()));
    }
    data::CLOSE(data::TAP());
}

void BM_SqlitePage(benchmark::State& state) {
    sqlite3* db = g_fixtures[state.range(0)].db;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rec, borrow, tape, comment FROM loans ORDER BY k, rec LIMIT 16", -1, &st,
                       nullptr);
    for (auto _ : state) {
        while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

void BM_Open(benchmark::State& state) {
    platform::set_files(&g_durable);
    use_folder(g_fixtures[state.range(0)].dir);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data::OPEN(data::TAP()));
        data::CLOSE(data::TAP());
    }
}

// Peak heap of the data layer over OPEN, a page, an ADD and CLOSE.
long long heap_of_data_layer(long n) {
    platform::set_files(&g_quick);
    use_folder(g_fixtures[n].dir);
    const long long base = g_heap_now.load();
    g_heap_peak = base;
    data::OPEN(data::TAP());
    data::SET(data::TAP_LENDO_KEY());
    data::SKIP(data::TAP(), 15);
    for (int r = 0; r < 16; ++r) data::NEXT(data::TAP());
    data::set_field(data::RECORD().borrow, 30, "HEAP PROBE");
    data::ADD(data::TAP());
    data::DELETE(data::TAP());
    data::CLOSE(data::TAP());
    return g_heap_peak.load() - base;
}

class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/volmaris-bench-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (root == nullptr) return 1;
    g_root = root;
    platform::set_console(&g_con);
    g_quick.set_commits(false);
    g_con.set_now(platform::DateTime{2024, 5, 17, 12, 0, 0, 0});
    for (long n : kSizes) build(n);

    benchmark::RegisterBenchmark("durable_add", BM_DurableAdd)->Iterations(300)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sqlite_durable_insert", BM_SqliteDurableInsert)
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    for (long n : kSizes) {
        benchmark::RegisterBenchmark("page", BM_Page)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("sqlite_page", BM_SqlitePage)->Arg(n)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("open", BM_Open)->Arg(1000000)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const long long heap = heap_of_data_layer(1000000);

    auto t = [&](const std::string& name) { return rep.ns.count(name) ? rep.ns[name] : 0.0; };
    const double add = t("durable_add/iterations:300"), sql_add = t("sqlite_durable_insert/iterations:300");
    std::printf("figure durable_add: %.1f us (ratio %.2f vs sqlite_wal_full_insert, goal 1.0)\n", add,
                sql_add > 0 ? add / sql_add : 0.0);
    for (long n : kSizes) {
        const double p = t("page/" + std::to_string(n)), s = t("sqlite_page/" + std::to_string(n));
        std::printf("figure page_%ld: %.2f us (ratio %.2f vs sqlite_indexed_page, goal 0.5)\n", n, p,
                    s > 0 ? p / s : 0.0);
    }
    const double p3 = t("page/1000"), p6 = t("page/1000000");
    std::printf("figure page_growth_1e3_1e6: %.2f x (ratio %.2f vs page_1000, goal 2.0)\n", p3 > 0 ? p6 / p3 : 0.0,
                p3 > 0 ? p6 / p3 : 0.0);
    const double open_us = t("open/1000000");
    std::printf("figure open_1e6: %.1f us (ratio %.3f vs 1ms, goal 1.0)\n", open_us, open_us / 1000.0);
    std::printf("figure data_heap_1e6: %lld bytes (ratio %.3f vs 256KiB, goal 1.0)\n", heap, heap / 262144.0);

    data::reset_data_layer();
    for (auto& [n, f] : g_fixtures) sqlite3_close(f.db);
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
