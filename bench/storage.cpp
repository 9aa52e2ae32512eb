// The loan files through their record operations, side by side with SQLite
// holding the same rows. Every comparison runs the two peers in turn, round
// after round, and reports the median and the 90th percentile of the
// per-round ratios; each page read is checked against the rows it must show.
//
//   page_first/N        the first page (SET, SKIP 15, SKIP -15, 16 NEXT)
//   page_random/N       a page at a random borrower (SET to it, 16 NEXT)
//   page_pgdn/N         PgDn from a random place, as the loan table does it
//   ..._cold/N          the same with both stores' files dropped from the
//                       page cache and the stores reopened before each page
//   open/1e6, open_cold/1e6         OPEN of the 1e6-loan file
//   durable/1e5         committed ADD, PUT and DELETE against single-row
//                       transactions of SQLite (WAL, synchronous=FULL)
//   durable_flushes/1e5 the device flushes of 10,000 committed ADDs, their
//                       checkpoints and the close after them included
//   open_after_crash/1e6  OPEN after a crash that left a journal at its
//                       checkpoint size to replay into 1,000,000 loans, warm
//                       and with every file dropped from the page cache
//   reader_wait/1e5     how long the writer waits for readers while
//                       `lendo export` runs in a loop beside it
//   equal_run/1e5       ADD into and DELETE from a run of 100,000 loans of
//                       one borrower, against the same on a file of unique
//                       borrowers
//   delete_last_live/1e6  the DELETE that leaves 999,990 dead slots at the
//                       end of a 1,000,000-slot file
//   data_heap/1e6       the data layer's memory over a whole run (a child
//                       process, storage_heap_probe)
//
// Fixtures are built once into build/bench-fixtures and reused (see
// bench/README.md); measured operations always run with commits on unless a
// figure says "nosync".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/bench_util.h"
#include "common/loan_files.h"
#include "common/loans.h"
#include "common/process.h"
#include "common/sqlite_peer.h"
#include "data/journal.h"
#include "data/keyed_file.h"
#include "data/loan.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "platform/forwarding_files.h"
#include "support/platform/scripted_console.h"

// ------------------------------------------------------ flushes, counted
//
// The device flushes of both stores are counted by taking over the C
// library's entry points in this program (the platform layer and SQLite
// both call them); each passes straight on to the system call. The counters
// are this program's alone: the fixture helpers of bench/common flush
// through the system calls themselves and are never counted here.

namespace {
std::atomic<long> g_flushes{0};     // fdatasync and fsync
std::atomic<long> g_writebacks{0};  // sync_file_range: writeback started, no wait
}  // namespace

extern "C" int fdatasync(int fd) {
    ++g_flushes;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
    ++g_flushes;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    ++g_writebacks;
    return static_cast<int>(::syscall(SYS_sync_file_range, fd, offset, count, flags));
}

namespace {

using namespace bench;
namespace d = vm::data;
namespace platform = vm::platform;

// ------------------------------------------------------------ measuring

// The samples and counters of one side.
struct Tally {
    std::vector<double> us;
    int64_t reads = 0, writes = 0, disk_read = 0, flushes = 0, writebacks = 0;
    long ops = 0;
    double per_op(int64_t v) const { return ops > 0 ? static_cast<double>(v) / static_cast<double>(ops) : NAN; }
    void merge(const Tally& t) {
        us.insert(us.end(), t.us.begin(), t.us.end());
        reads += t.reads;
        writes += t.writes;
        disk_read += t.disk_read;
        flushes += t.flushes;
        writebacks += t.writebacks;
        ops += t.ops;
    }
};

// Two sides in rounds: every sample of each and one ratio per round, the
// median of A's round over the median of B's.
struct Measured {
    Tally a, b;
    std::vector<double> ratios;
    void round(const Tally& ra, const Tally& rb) {
        a.merge(ra);
        b.merge(rb);
        const double mb = median(rb.us);
        if (!ra.us.empty() && mb > 0) ratios.push_back(median(ra.us) / mb);
    }
};

// Times one operation; the counters are read outside the timed stretch.
class OpTimer {
public:
    void begin() {
        io0_ = io_.now();
        f0_ = g_flushes.load();
        w0_ = g_writebacks.load();
        t0_ = now_ns();
    }
    void end(Tally& t) {
        const int64_t t1 = now_ns();
        const IoCount io = io_.now() - io0_;
        t.us.push_back(static_cast<double>(t1 - t0_) / 1e3);
        t.reads += io.reads;
        t.writes += io.writes;
        t.disk_read += io.disk_read_bytes;
        t.flushes += g_flushes.load() - f0_;
        t.writebacks += g_writebacks.load() - w0_;
        ++t.ops;
    }

private:
    ThreadIo io_;
    IoCount io0_;
    long f0_ = 0, w0_ = 0;
    int64_t t0_ = 0;
};

OpTimer& timer() {
    static OpTimer t;
    return t;
}

std::map<std::string, Measured> g_measured;  // by benchmark name
struct HeapFigures {
    double heap_peak = 0, heap_static_init = 0, static_bytes = 0, rss_growth_kib = 0, after_close = 0;
    bool static_known = false;
};
bool g_have_heap = false;
HeapFigures g_heap;

void report(benchmark::State& state, const Measured& m) {
    const double med = median(m.a.us);
    state.SetIterationTime(med / 1e6);
    state.counters["median_us"] = med;
    state.counters["p90_us"] = p90(m.a.us);
    state.counters["reads"] = m.a.per_op(m.a.reads);
    if (!m.b.us.empty()) {
        state.counters["peer_us"] = median(m.b.us);
        state.counters["peer_reads"] = m.b.per_op(m.b.reads);
        state.counters["ratio"] = median(m.ratios);
        state.counters["ratio_p90"] = p90(m.ratios);
    }
}

// --------------------------------------------------------- the product

platform::ScriptedConsole g_con;
platform::PosixFileService g_quick;    // commits off: building fixtures
platform::PosixFileService g_durable;  // commits on, as the program runs

void expect_ok(uint16_t code, const char* what, const std::string& where) {
    if (code != 0) die("%s in %s failed with error code %u", what, where.c_str(), static_cast<unsigned>(code));
}

// The data layer back at its start, on the loan files of dir.
void use_folder(const std::string& dir, platform::FileService* fs) {
    d::reset_data_layer();
    g_con.set_directory(dir);
    platform::set_files(fs);
}
void open_store(const std::string& dir, platform::FileService* fs) {
    use_folder(dir, fs);
    expect_ok(d::OPEN(d::TAP()), "OPEN", dir);
}
constexpr uint16_t kNotOpen = 37;  // CLOSE of a file that is not open
void close_store() {
    const uint16_t code = d::CLOSE(d::TAP());
    if (code != kNotOpen) expect_ok(code, "CLOSE", "the loan file");
    d::reset_data_layer();
}

void set_loan(const std::string& borrow, const std::string& tape, const std::string& comment) {
    d::LoanRecord& r = d::RECORD();
    d::set_field(r.borrow, sizeof r.borrow, borrow);
    d::set_field(r.tape, sizeof r.tape, tape);
    d::set_field(r.comment, sizeof r.comment, comment);
}

// Adds a loan and checks the record number it got.
void add_loan(const std::string& borrow, const std::string& tape, const std::string& comment, uint32_t want,
              const std::string& where) {
    set_loan(borrow, tape, comment);
    expect_ok(d::ADD(d::TAP()), "ADD", where);
    if (want != 0 && d::POINTER(d::TAP()) != want)
        die("ADD in %s gave record %u, expected %u", where.c_str(), d::POINTER(d::TAP()), want);
}

std::string lendo_path() { return sibling_program("lendo", "VOLMARIS_LENDO"); }

// `lendo check` must find the files sound.
void lendo_check(const std::string& dir) {
    WorkDir out("check");
    const ChildResult r = run_program({lendo_path(), "check", dir}, out.file("out"), out.file("err"));
    if (r.exit_code != 0)
        die("lendo check finds the fixture in %s unsound (exit %d):\n%s%s", dir.c_str(), r.exit_code,
            read_text(out.file("out")).c_str(), read_text(out.file("err")).c_str());
}

// ------------------------------------------------------------- fixtures

constexpr uint32_t kPageSizes[] = {1000, 10000, 100000, 1000000};
constexpr uint32_t kDurableLoans = 100000;
constexpr uint32_t kRunLoans = 100000;
constexpr uint32_t kLastLiveSlots = 1000000;
constexpr uint32_t kLastLiveFirstLoans = 10;  // live slots at the start of that file
constexpr const char* kRunBorrower = "SAME BORROWER";
constexpr const char* kLastBorrower = "LAST LOAN";

std::string size_tag(uint32_t n) {
    int e = 0;
    uint32_t x = n;
    while (x >= 10 && x % 10 == 0) {
        x /= 10;
        ++e;
    }
    return x == 1 ? "1e" + std::to_string(e) : std::to_string(n);
}

std::string fixture_dir(const std::string& name) { return fixtures_root() + "/" + name; }

void fresh_dir(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) die("cannot create %s: %s", dir.c_str(), ec.message().c_str());
}

// A file of n loans added in record order through ADD with commits off (the
// key grows from inserts all over its range, as in use), and the same rows in
// SQLite, inserted the same way into the table with its index.
const std::string& page_fixture(uint32_t n) {
    static std::map<uint32_t, std::string> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    const std::string dir = fixture_dir("pages-" + size_tag(n));
    const std::string stamp = "volmaris bench page fixture 1: " + std::to_string(n) + " loans\n";
    if (!stamp_matches(dir, stamp)) {
        note("building %u loans in %s (once; later runs reuse it)", n, dir.c_str());
        fresh_dir(dir);
        use_folder(dir, &g_quick);
        if (d::OPEN(d::TAP()) != platform::kDosFileNotFound)
            die("OPEN in the empty folder %s did not report 2", dir.c_str());
        expect_ok(d::CREATE(d::TAP()), "CREATE", dir);
        for (uint32_t r = 1; r <= n; ++r) add_loan(borrower_of(r), tape_of(r), comment_of(r), r, dir);
        close_store();

        SqlDb db(dir + "/peer.db");
        db.set_durable();
        db.create_schema();
        db.exec("PRAGMA synchronous=OFF");
        db.exec("BEGIN");
        {
            SqlStmt ins(db, kSqlInsert);
            for (uint32_t r = 1; r <= n; ++r) sql_insert(ins, r, borrower_of(r), tape_of(r), comment_of(r));
        }
        db.exec("COMMIT");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.close();
        lendo_check(dir);
        sync_folder_files(dir);
        write_stamp(dir, stamp);
    }
    return made[n] = dir;
}

// The empty files as CREATE writes them.
struct EmptyFiles {
    std::vector<uint8_t> dat, k01;
};
const EmptyFiles& empty_files() {
    static const EmptyFiles files = [] {
        WorkDir w("empty");
        use_folder(w.path(), &g_quick);
        if (d::OPEN(d::TAP()) != platform::kDosFileNotFound) die("OPEN in an empty folder did not report 2");
        expect_ok(d::CREATE(d::TAP()), "CREATE", w.path());
        close_store();
        EmptyFiles e{read_bytes(w.file("LENDO.DAT")), read_bytes(w.file("LENDO.K01"))};
        if (e.dat.size() < kDatHeaderBytes || get_u32(&e.dat[21]) != e.dat.size())
            die("the empty data file does not end where its first slot begins");
        return e;
    }();
    return files;
}

// Loans 1..n written directly; all of one borrower, or each its own in
// ascending order.
void write_added_loans(const std::string& dir, uint32_t n, bool one_borrower) {
    auto borrower = [one_borrower](uint32_t r) {
        char b[32];
        std::snprintf(b, sizeof b, "UNIQUE %07u", static_cast<unsigned>(r));
        return one_borrower ? std::string(kRunBorrower) : std::string(b);
    };
    std::vector<uint32_t> order(n);
    for (uint32_t r = 1; r <= n; ++r) order[r - 1] = r;
    write_loan_files(
        dir, empty_files().dat, empty_files().k01, n,
        [&](uint32_t r) {
            return SlotImage{kStatusAdded, 0, record_bytes(borrower(r), tape_of(r), comment_of(r))};
        },
        0, order, [&](uint32_t r) { return key_value(borrower(r)); });
}

// slots slots: the first `first` live, the last live, every other one
// deleted in ascending order (so the free chain runs down from the highest).
void write_last_live(const std::string& dir, uint32_t slots, uint32_t first) {
    auto borrower = [&](uint32_t r) {
        char b[32];
        std::snprintf(b, sizeof b, "FIRST LOAN %02u", static_cast<unsigned>(r));
        return r == slots ? std::string(kLastBorrower) : r <= first ? std::string(b) : borrower_of(r);
    };
    std::vector<uint32_t> order;
    for (uint32_t r = 1; r <= first; ++r) order.push_back(r);
    order.push_back(slots);
    write_loan_files(
        dir, empty_files().dat, empty_files().k01, slots,
        [&](uint32_t r) {
            const bool live = r <= first || r == slots;
            return SlotImage{static_cast<uint8_t>(live ? kStatusAdded : kStatusAdded | kStatusDeleted),
                             live || r == first + 1 ? 0u : r - 1, record_bytes(borrower(r), tape_of(r), comment_of(r))};
        },
        slots - 1 > first ? slots - 1 : 0, order, [&](uint32_t r) { return key_value(borrower(r)); });
}

void expect_same_file(const std::string& a, const std::string& b) {
    const std::vector<uint8_t> x = read_bytes(a), y = read_bytes(b);
    size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
    if (x.size() != y.size() || at != x.size())
        die("the fixture writer's %s differs from the one ADD and DELETE wrote (%s, %zu and %zu bytes, first "
            "difference at byte %zu); its fixtures cannot be trusted",
            fs::path(b).filename().c_str(), a.c_str(), x.size(), y.size(), at);
}

// The writer against ADD and DELETE on small files: both files of loans
// of one borrower and of ascending borrowers, and the data file after
// deletes, must come out byte for byte the same.
void check_writer() {
    static bool done = false;
    if (done) return;
    done = true;
    for (bool one : {true, false}) {
        const uint32_t n = 1000;
        WorkDir by_add("writer-add"), direct("writer-direct");
        use_folder(by_add.path(), &g_quick);
        d::OPEN(d::TAP());
        expect_ok(d::CREATE(d::TAP()), "CREATE", by_add.path());
        for (uint32_t r = 1; r <= n; ++r) {
            char b[32];
            std::snprintf(b, sizeof b, "UNIQUE %07u", static_cast<unsigned>(r));
            add_loan(one ? kRunBorrower : b, tape_of(r), comment_of(r), r, by_add.path());
        }
        close_store();
        write_added_loans(direct.path(), n, one);
        expect_same_file(by_add.file("LENDO.DAT"), direct.file("LENDO.DAT"));
        expect_same_file(by_add.file("LENDO.K01"), direct.file("LENDO.K01"));
    }
    {
        const uint32_t slots = 60, first = 10;
        WorkDir by_ops("writer-ops"), direct("writer-direct");
        use_folder(by_ops.path(), &g_quick);
        d::OPEN(d::TAP());
        expect_ok(d::CREATE(d::TAP()), "CREATE", by_ops.path());
        for (uint32_t r = 1; r <= slots; ++r) {
            char b[32];
            std::snprintf(b, sizeof b, "FIRST LOAN %02u", static_cast<unsigned>(r));
            add_loan(r == slots   ? std::string(kLastBorrower)
                     : r <= first ? std::string(b)
                                  : borrower_of(r),
                     tape_of(r), comment_of(r), r, by_ops.path());
        }
        for (uint32_t r = first + 1; r < slots; ++r) {
            expect_ok(d::GET(d::TAP(), r), "GET", by_ops.path());
            expect_ok(d::DELETE(d::TAP()), "DELETE", by_ops.path());
        }
        close_store();
        write_last_live(direct.path(), slots, first);
        expect_same_file(by_ops.file("LENDO.DAT"), direct.file("LENDO.DAT"));
        lendo_check(direct.path());
    }
}

// A fixture written directly, checked with lendo check, cached.
const std::string& written_fixture(const std::string& name, const std::string& stamp,
                                   const std::function<void(const std::string&)>& write) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string dir = fixture_dir(name);
    if (!stamp_matches(dir, stamp)) {
        check_writer();
        note("writing %s (once; later runs reuse it)", dir.c_str());
        fresh_dir(dir);
        write(dir);
        lendo_check(dir);
        sync_folder_files(dir);
        write_stamp(dir, stamp);
    }
    return made[name] = dir;
}

const std::string& run_fixture(bool one_borrower) {
    const std::string name = one_borrower ? "equal-run-1e5" : "unique-1e5";
    return written_fixture(name, "volmaris bench " + name + " 1\n",
                           [&](const std::string& dir) { write_added_loans(dir, kRunLoans, one_borrower); });
}

const std::string& last_live_fixture() {
    return written_fixture("last-live-1e6", "volmaris bench last-live-1e6 1\n",
                           [](const std::string& dir) { write_last_live(dir, kLastLiveSlots, kLastLiveFirstLoans); });
}

void copy_loan_files(const std::string& from, const std::string& to, bool with_peer) {
    copy_file(from + "/LENDO.DAT", to + "/LENDO.DAT");
    copy_file(from + "/LENDO.K01", to + "/LENDO.K01");
    if (with_peer) copy_file(from + "/peer.db", to + "/peer.db");
}

void preload_folder(const std::string& dir) {
    for (const char* f : {"LENDO.DAT", "LENDO.K01", "peer.db", "peer.db-wal"}) preload_file(dir + "/" + f);
}

// ---------------------------------------------------------------- pages

void evict_store(const std::string& dir);
void evict_peer(const std::string& dir);

enum class PageKind { kFirst, kRandom, kPgDn };
constexpr int kPageRows = 16;

struct PageRows {
    uint32_t rec[kPageRows] = {};
};

// The loan table's page fill: the sixteen loans after the position (or the
// last sixteen), leaving the position on the last loan shown.
void fill_page(PageRows* rows) {
    d::SKIP(d::TAP(), kPageRows - 1);
    if (d::IS_EOF(d::TAP())) {
        d::SET(d::TAP_LENDO_KEY());
        d::SKIP(d::TAP(), -kPageRows);
    } else {
        d::SKIP(d::TAP(), -(kPageRows - 1));
    }
    for (int i = 0; i < kPageRows; ++i) {
        if (d::IS_EOF(d::TAP())) break;
        const uint16_t code = d::NEXT(d::TAP());
        if (rows != nullptr) rows->rec[i] = code == 0 ? d::POINTER(d::TAP()) : 0;
    }
    d::BLANKRECORD(d::TAP());
    benchmark::DoNotOptimize(d::COUNT(d::TAP_LENDO_KEY()));
}

void set_borrower(uint32_t r) {
    d::LoanRecord& rec = d::RECORD();
    d::set_field(rec.borrow, sizeof rec.borrow, borrower_of(r));
}

// One page through the record operations; the positioning before a PgDn is
// not timed.
// Cold (evict_dir not empty): the files are dropped from the page cache
// after the positioning, so the timed part reads from the disk what it
// reads (the pages the positioning itself touched stay: they are mapped).
void product_page(PageKind kind, uint32_t r, PageRows& rows, Tally& t, const std::string& evict_dir = "") {
    rows = PageRows{};
    switch (kind) {
    case PageKind::kFirst:
        timer().begin();
        d::SET(d::TAP_LENDO_KEY());
        d::SKIP(d::TAP(), kPageRows - 1);
        d::SKIP(d::TAP(), -(kPageRows - 1));
        for (int i = 0; i < kPageRows; ++i) rows.rec[i] = d::NEXT(d::TAP()) == 0 ? d::POINTER(d::TAP()) : 0;
        timer().end(t);
        break;
    case PageKind::kRandom:
        set_borrower(r);
        timer().begin();
        d::SET(d::TAP_LENDO_KEY(), d::TAP_LENDO_KEY());
        for (int i = 0; i < kPageRows; ++i) rows.rec[i] = d::NEXT(d::TAP()) == 0 ? d::POINTER(d::TAP()) : 0;
        timer().end(t);
        break;
    case PageKind::kPgDn:
        // The table after an add or change of this borrower: its page shown,
        // the position on the page's last loan.
        set_borrower(r);
        d::SET(d::TAP_LENDO_KEY(), d::TAP_LENDO_KEY());
        d::SKIP(d::TAP(), -1);
        fill_page(nullptr);
        if (!evict_dir.empty()) evict_store(evict_dir);
        timer().begin();
        if (!d::IS_EOF(d::TAP())) fill_page(&rows);
        timer().end(t);
        break;
    }
}

// SQLite's statements of a page, prepared on an open database.
struct SqlPages {
    explicit SqlPages(SqlDb& db) : first(db, kSqlFirstPage), at(db, kSqlPageAt), after(db, kSqlPageAfter) {}
    SqlStmt first, at, after;
};

// Stops unless every page query reads the borrower index in order.
void expect_page_plans(SqlDb& db) {
    for (const char* sql : {kSqlFirstPage, kSqlPageAt, kSqlPageAfter}) db.expect_index_plan(sql);
    if (db.int_of("PRAGMA mmap_size") != 0)
        die("SQLite maps %s into memory; the peer is meant to read it", db.path().c_str());
}

int read_rows(SqlStmt& st, PageRows& rows, std::string* last_borrow) {
    int i = 0;
    while (i < kPageRows && st.step()) {
        rows.rec[i] = static_cast<uint32_t>(st.int_at(0));
        for (int c = 1; c <= 3; ++c) benchmark::DoNotOptimize(st.text_ptr(c));
        if (last_borrow != nullptr) *last_borrow = st.text_at(1);
        ++i;
    }
    st.reset();
    return i;
}

void sqlite_page(SqlPages& q, PageKind kind, uint32_t r, PageRows& rows, Tally& t, const std::string& evict_dir = "") {
    rows = PageRows{};
    switch (kind) {
    case PageKind::kFirst:
        timer().begin();
        read_rows(q.first, rows, nullptr);
        timer().end(t);
        break;
    case PageKind::kRandom:
        q.at.bind_text(1, padded(borrower_of(r), kBorrowWidth));
        timer().begin();
        read_rows(q.at, rows, nullptr);
        timer().end(t);
        break;
    case PageKind::kPgDn: {
        q.at.bind_text(1, padded(borrower_of(r), kBorrowWidth));
        PageRows shown;
        std::string last_borrow;
        read_rows(q.at, shown, &last_borrow);
        q.after.bind_text(1, last_borrow);
        q.after.bind_int(2, shown.rec[kPageRows - 1]);
        if (!evict_dir.empty()) evict_peer(evict_dir);
        timer().begin();
        read_rows(q.after, rows, nullptr);
        timer().end(t);
        break;
    }
    }
}

const KeyOrder& key_order(uint32_t n) {
    static std::map<uint32_t, std::unique_ptr<KeyOrder>> orders;
    auto& o = orders[n];
    if (!o) o = std::make_unique<KeyOrder>(n);
    return *o;
}

// Where the page's rows start in key order.
size_t page_start(const KeyOrder& o, PageKind kind, uint32_t r) {
    switch (kind) {
    case PageKind::kFirst:
        return 0;
    case PageKind::kRandom:
        return o.first_at_least(r);
    case PageKind::kPgDn:
        return o.first_at_least(r) + kPageRows;
    }
    return 0;
}

void expect_rows(const char* who, const PageRows& rows, const KeyOrder& o, size_t start, uint32_t r) {
    for (int i = 0; i < kPageRows; ++i) {
        if (rows.rec[i] != o.rec_at(start + static_cast<size_t>(i)))
            die("%s read the wrong page at the borrower of loan %u: row %d is loan %u, expected %u", who, r, i + 1,
                rows.rec[i], o.rec_at(start + static_cast<size_t>(i)));
    }
}

// Loans whose pages lie wholly inside the file.
std::vector<uint32_t> page_loans(const KeyOrder& o, PageKind kind, std::mt19937& rng, int count) {
    std::vector<uint32_t> out;
    std::uniform_int_distribution<uint32_t> pick(1, o.size());
    while (static_cast<int>(out.size()) < count) {
        const uint32_t r = pick(rng);
        const size_t at = o.first_at_least(r);
        if (kind == PageKind::kPgDn && (at < 1 || at + 2 * kPageRows > o.size())) continue;
        if (at + kPageRows > o.size()) continue;
        out.push_back(r);
    }
    return out;
}

void evict_store(const std::string& dir) {
    evict_file(dir + "/LENDO.DAT");
    evict_file(dir + "/LENDO.K01");
}
void evict_peer(const std::string& dir) {
    evict_file(dir + "/peer.db");
    evict_file(dir + "/peer.db-wal");
}

// The data layer's memory budget: SQLite is also measured with its page
// cache held to it (its default, 2000 KiB, is nearly the same).
constexpr int kDataBudgetKiB = 2048;

void BM_Pages(benchmark::State& state, const std::string& key, PageKind kind, bool cold, uint32_t n) {
    const std::string& dir = page_fixture(n);
    const KeyOrder& order = key_order(n);
    std::mt19937 rng(static_cast<uint32_t>(n * 7 + static_cast<uint32_t>(kind) * 3 + (cold ? 1 : 0)));
    const int nrounds = rounds(cold ? 10 : 20);
    const int per_round = cold ? 10 : 250;
    Measured m, equal;
    for (auto _ : state) {
        if (!cold) {
            preload_folder(dir);
            open_store(dir, &g_durable);
            SqlDb db(dir + "/peer.db");
            expect_page_plans(db);
            SqlPages q(db);
            SqlDb held(dir + "/peer.db");
            held.exec(("PRAGMA cache_size=-" + std::to_string(kDataBudgetKiB)).c_str());
            SqlPages qh(held);
            for (int round = -1; round < nrounds; ++round) {  // round -1 warms up, not counted
                const std::vector<uint32_t> loans = page_loans(order, kind, rng, per_round);
                Tally a, b, bh;
                PageRows rows;
                for (uint32_t r : loans) {
                    product_page(kind, r, rows, a);
                    expect_rows("the loan file", rows, order, page_start(order, kind, r), r);
                }
                for (uint32_t r : loans) {
                    sqlite_page(q, kind, r, rows, b);
                    expect_rows("SQLite", rows, order, page_start(order, kind, r), r);
                }
                for (uint32_t r : loans) {
                    sqlite_page(qh, kind, r, rows, bh);
                    expect_rows("SQLite", rows, order, page_start(order, kind, r), r);
                }
                if (round >= 0) {
                    m.round(a, b);
                    equal.round(a, bh);
                }
            }
            close_store();
        } else {
            {
                SqlDb db(dir + "/peer.db");
                expect_page_plans(db);
            }
            for (int round = 0; round < nrounds; ++round) {
                const std::vector<uint32_t> loans = page_loans(order, kind, rng, per_round);
                Tally a, b;
                PageRows rows;
                for (uint32_t r : loans) {
                    close_store();
                    evict_store(dir);
                    open_store(dir, &g_durable);
                    product_page(kind, r, rows, a, dir);
                    expect_rows("the loan file", rows, order, page_start(order, kind, r), r);
                }
                close_store();
                for (uint32_t r : loans) {
                    evict_peer(dir);
                    SqlDb db(dir + "/peer.db");
                    SqlPages q(db);
                    sqlite_page(q, kind, r, rows, b, dir);
                    expect_rows("SQLite", rows, order, page_start(order, kind, r), r);
                }
                m.round(a, b);
            }
        }
        report(state, m);
        if (cold) {
            state.counters["disk_kib"] = m.a.per_op(m.a.disk_read) / 1024.0;
            state.counters["peer_disk_kib"] = m.b.per_op(m.b.disk_read) / 1024.0;
        }
    }
    g_measured[key] = m;
    if (!cold) g_measured[key + "/equal_memory"] = equal;
}

// ----------------------------------------------------------------- open

void BM_Open(benchmark::State& state, bool cold) {
    const std::string key = cold ? "open_cold/1e6" : "open/1e6";
    const std::string& dir = page_fixture(1000000);
    Measured m;
    for (auto _ : state) {
        if (!cold) {
            preload_folder(dir);
            use_folder(dir, &g_durable);
            for (int round = 0; round < rounds(10); ++round) {
                Tally a;
                for (int i = 0; i < 100; ++i) {
                    timer().begin();
                    const uint16_t code = d::OPEN(d::TAP());
                    const uint16_t closed = d::CLOSE(d::TAP());
                    timer().end(a);
                    expect_ok(code, "OPEN", dir);
                    expect_ok(closed, "CLOSE", dir);
                }
                m.round(a, Tally{});
            }
        } else {
            Tally a;
            for (int i = 0; i < rounds(30); ++i) {
                close_store();
                evict_store(dir);
                use_folder(dir, &g_durable);
                timer().begin();
                const uint16_t code = d::OPEN(d::TAP());
                timer().end(a);
                expect_ok(code, "OPEN", dir);
            }
            close_store();
            m.round(a, Tally{});
            state.counters["disk_kib"] = m.a.per_op(m.a.disk_read) / 1024.0;
        }
        close_store();
        report(state, m);
    }
    g_measured[key] = m;
}

// ------------------------------------------------- durable ADD, PUT, DELETE

void BM_Durable(benchmark::State& state) {
    const std::string& src = page_fixture(kDurableLoans);
    Measured add, put, del;
    for (auto _ : state) {
        WorkDir w("durable");
        copy_loan_files(src, w.path(), true);
        sync_folder_files(w.path());  // the copy on the disk: no commit below writes it out
        preload_folder(w.path());
        open_store(w.path(), &g_durable);
        SqlDb db(w.file("peer.db"));
        db.set_durable();
        SqlStmt ins(db, kSqlInsert), upd(db, kSqlUpdateBorrow), rm(db, kSqlDelete);

        std::vector<uint32_t> live;
        for (uint32_t r = 1; r <= kDurableLoans; ++r) live.push_back(r);
        std::mt19937 rng(4242);
        uint32_t name = 5000000;  // borrowers of new and changed loans: names not in the file yet
        auto pick = [&]() {
            return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
        };
        constexpr int kPerRound = 10;
        for (int round = -1; round < rounds(30); ++round) {  // round -1 warms up, not counted
            Tally pa, sa, pp, sp, pd, sd;
            // ADD and INSERT of the same new loans.
            std::vector<uint32_t> recs, names;
            for (int i = 0; i < kPerRound; ++i, ++name) {
                set_loan(borrower_of(name), tape_of(name), comment_of(name));
                timer().begin();
                const uint16_t code = d::ADD(d::TAP());
                timer().end(pa);
                expect_ok(code, "ADD", w.path());
                recs.push_back(d::POINTER(d::TAP()));
                names.push_back(name);
            }
            for (int i = 0; i < kPerRound; ++i) {
                sql_bind_insert(ins, recs[i], borrower_of(names[i]), tape_of(names[i]), comment_of(names[i]));
                timer().begin();
                ins.run();
                timer().end(sa);
            }
            live.insert(live.end(), recs.begin(), recs.end());
            // PUT and UPDATE of the borrower of loans anywhere in the file.
            recs.clear();
            names.clear();
            for (int i = 0; i < kPerRound; ++i, ++name) {
                const uint32_t r = live[pick()];
                expect_ok(d::GET(d::TAP(), r), "GET", w.path());
                set_borrower(name);
                timer().begin();
                const uint16_t code = d::PUT(d::TAP());
                timer().end(pp);
                expect_ok(code, "PUT", w.path());
                recs.push_back(r);
                names.push_back(name);
            }
            for (int i = 0; i < kPerRound; ++i) {
                upd.bind_int(1, recs[i]);
                upd.bind_text(2, padded(borrower_of(names[i]), kBorrowWidth));
                timer().begin();
                upd.run();
                timer().end(sp);
                if (sqlite3_changes(db.handle()) != 1) die("SQLite changed no row for loan %u", recs[i]);
            }
            // DELETE of loans anywhere in the file.
            recs.clear();
            for (int i = 0; i < kPerRound; ++i) {
                const size_t at = pick();
                const uint32_t r = live[at];
                live[at] = live.back();
                live.pop_back();
                expect_ok(d::GET(d::TAP(), r), "GET", w.path());
                timer().begin();
                const uint16_t code = d::DELETE(d::TAP());
                timer().end(pd);
                expect_ok(code, "DELETE", w.path());
                recs.push_back(r);
            }
            for (int i = 0; i < kPerRound; ++i) {
                rm.bind_int(1, recs[i]);
                timer().begin();
                rm.run();
                timer().end(sd);
                if (sqlite3_changes(db.handle()) != 1) die("SQLite deleted no row for loan %u", recs[i]);
            }
            if (round >= 0) {
                add.round(pa, sa);
                put.round(pp, sp);
                del.round(pd, sd);
            }
        }
        const uint32_t loans = d::COUNT(d::TAP());
        const int64_t rows = db.int_of("SELECT count(*) FROM loans");
        if (loans != live.size() || rows != static_cast<int64_t>(live.size()))
            die("after the durable rounds the loan file holds %u loans and SQLite %" PRId64 " rows, expected %zu",
                loans, rows, live.size());
        close_store();
        report(state, add);
        state.counters["flushes"] = add.a.per_op(add.a.flushes);
        state.counters["peer_flushes"] = add.b.per_op(add.b.flushes);
        state.counters["put_ratio"] = median(put.ratios);
        state.counters["delete_ratio"] = median(del.ratios);
    }
    g_measured["durable_add"] = add;
    g_measured["durable_put"] = put;
    g_measured["durable_delete"] = del;
}

// ------------------------------------------ flushes over many committed adds
//
// Every committed ADD flushes the journal once; the checkpoints (both files
// and the journal's header, once the records pass the checkpoint size) and
// the close come on top. Counted over 10,000 adds.

constexpr int kFlushAdds = 10000;
double g_flushes_per_add = NAN;

void BM_DurableFlushes(benchmark::State& state) {
    const std::string& src = page_fixture(kDurableLoans);
    for (auto _ : state) {
        WorkDir w("flushes");
        copy_loan_files(src, w.path(), false);
        sync_folder_files(w.path());
        open_store(w.path(), &g_durable);  // the journal is made here: not counted
        const long f0 = g_flushes.load();
        const int64_t t0 = now_ns();
        uint32_t name = 7000000;
        for (int i = 0; i < kFlushAdds; ++i, ++name) {
            set_loan(borrower_of(name), tape_of(name), comment_of(name));
            expect_ok(d::ADD(d::TAP()), "ADD", w.path());
        }
        close_store();
        const double elapsed = static_cast<double>(now_ns() - t0) / 1e9;
        g_flushes_per_add = static_cast<double>(g_flushes.load() - f0) / kFlushAdds;
        state.SetIterationTime(elapsed);
        state.counters["flushes_per_add"] = g_flushes_per_add;
    }
}

// --------------------------------------------------- open after a crash
//
// A crash that left the journal at its checkpoint size: the loan files as
// they were at its last checkpoint, and as many committed adds in the
// journal as fit before the next one. OPEN replays them (every range
// written in place, both files flushed, a new generation begun) before it
// reads anything. Each round starts from a fresh copy of the 1,000,000-loan
// fixture with that journal beside it; cold rounds drop all three files
// from the page cache first.

struct CrashState {
    std::vector<uint8_t> journal;
    uint32_t adds = 0;
};

const CrashState& crash_state() {
    static CrashState st;
    if (!st.journal.empty()) return st;
    const std::string& src = page_fixture(1000000);
    WorkDir w("crash-state");
    copy_loan_files(src, w.path(), false);
    open_store(w.path(), &g_quick);
    uint32_t name = 8000000;
    // Adds until the journal is one record short of its checkpoint.
    while (d::TAP().journal().used() + 4096 < d::kCheckpointBytes) {
        set_loan(borrower_of(name), tape_of(name), comment_of(name));
        expect_ok(d::ADD(d::TAP()), "ADD", w.path());
        ++name;
        ++st.adds;
    }
    std::ifstream in(w.file("LENDO.JNL"), std::ios::binary);
    st.journal.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    close_store();
    if (st.journal.size() != d::kJournalLength)
        die("the journal in %s is %zu bytes", w.path().c_str(), st.journal.size());
    return st;
}

void BM_OpenAfterCrash(benchmark::State& state, bool cold) {
    const std::string key = cold ? "open_after_crash_cold/1e6" : "open_after_crash/1e6";
    const std::string& src = page_fixture(1000000);
    const CrashState& st = crash_state();
    Measured m;
    for (auto _ : state) {
        Tally a;
        for (int round = 0; round < rounds(cold ? 6 : 8); ++round) {
            WorkDir w("after-crash");
            copy_loan_files(src, w.path(), false);
            {
                std::ofstream out(w.file("LENDO.JNL"), std::ios::binary);
                out.write(reinterpret_cast<const char*>(st.journal.data()),
                          static_cast<std::streamsize>(st.journal.size()));
            }
            sync_folder_files(w.path());
            if (cold) {
                for (const char* f : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"}) evict_file(w.file(f));
            } else {
                for (const char* f : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"}) preload_file(w.file(f));
            }
            use_folder(w.path(), &g_durable);
            timer().begin();
            const uint16_t code = d::OPEN(d::TAP());
            timer().end(a);
            expect_ok(code, "OPEN", w.path());
            if (d::TAP().replayed() != st.adds)
                die("OPEN in %s replayed %zu records, expected %u", w.path().c_str(), d::TAP().replayed(), st.adds);
            if (d::COUNT(d::TAP()) != 1000000 + st.adds)
                die("after the replay %s holds %u loans", w.path().c_str(), d::COUNT(d::TAP()));
            close_store();
        }
        m.round(a, Tally{});
        report(state, m);
        state.counters["records"] = st.adds;
        state.counters["disk_kib"] = m.a.per_op(m.a.disk_read) / 1024.0;
    }
    g_measured[key] = m;
}

// ------------------------------------------------ the writer beside readers
//
// `lendo export` of the 100,000 loans runs in a loop in a child process
// while this process commits ADDs through the data layer. Every lock the
// writer takes is timed (the files lock, tried and never waited for; the
// committed tail, moved after each flush). The figure is the 99th
// percentile of those waits.

class LockTimer : public platform::ForwardingFileService {
public:
    explicit LockTimer(platform::FileService& inner) : ForwardingFileService(inner) {}
    std::vector<double> waits_us;
    uint16_t lock_byte(platform::Handle h, uint64_t offset, platform::LockMode mode, int wait_ms) override {
        if (mode == platform::LockMode::kUnlock) return inner().lock_byte(h, offset, mode, wait_ms);
        const int64_t t0 = now_ns();
        const uint16_t e = inner().lock_byte(h, offset, mode, wait_ms);
        waits_us.push_back(static_cast<double>(now_ns() - t0) / 1e3);
        return e;
    }
};

struct ReaderWait {
    std::vector<double> waits_us, adds_us;
    int exports = 0;
    bool measured = false;
} g_reader_wait;

void BM_ReaderWait(benchmark::State& state) {
    const std::string& src = page_fixture(kDurableLoans);
    const std::string lendo = lendo_path();
    for (auto _ : state) {
        WorkDir w("readers");
        copy_loan_files(src, w.path(), false);
        sync_folder_files(w.path());
        LockTimer locks(g_durable);
        open_store(w.path(), &locks);
        const std::string stop = w.file("stop"), counted = w.file("exports");
        std::fflush(stdout);
        const pid_t readers = ::fork();
        if (readers < 0) die("fork failed: %s", std::strerror(errno));
        if (readers == 0) {
            int n = 0;
            while (::access(stop.c_str(), F_OK) != 0) {
                const ChildResult r = run_program({lendo, "export", w.path()}, "", "");
                if (r.exit_code != 0) ::_exit(1);
                ++n;
            }
            std::ofstream(counted) << n;
            ::_exit(0);
        }
        // Adds until the readers have read a few dozen times.
        Tally t;
        uint32_t name = 9000000;
        locks.waits_us.clear();
        const int64_t until = now_ns() + static_cast<int64_t>(3e9 * std::max(0.3, scale()));
        while (now_ns() < until) {
            set_loan(borrower_of(name), tape_of(name), comment_of(name));
            timer().begin();
            const uint16_t code = d::ADD(d::TAP());
            timer().end(t);
            expect_ok(code, "ADD", w.path());
            ++name;
        }
        std::ofstream(stop) << "stop";
        int status = 0;
        ::waitpid(readers, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("lendo export failed beside the writer");
        close_store();
        g_reader_wait.waits_us = locks.waits_us;
        g_reader_wait.adds_us = t.us;
        g_reader_wait.exports = std::atoi(read_text(counted).c_str());
        g_reader_wait.measured = true;
        state.SetIterationTime(quantile(locks.waits_us, 0.99) / 1e6);
        state.counters["wait_p99_us"] = quantile(locks.waits_us, 0.99);
        state.counters["exports"] = g_reader_wait.exports;
        state.counters["adds"] = static_cast<double>(t.us.size());
    }
}

// -------------------------------------------------------- equal borrowers

// Both files hold loans 1..100,000; the run file all of one borrower, the
// other each of its own in ascending order, so both key files have the same
// shape. In each round, on each file in turn: three loans from the middle
// half deleted and added again (the ADD takes the freed slot back, so the
// entry goes back into the middle of the run), then three new loans of the
// file's last borrower added (each sorting at the end of the run) and
// deleted again.
void BM_EqualRun(benchmark::State& state) {
    const std::string& equal_src = run_fixture(true);
    const std::string& unique_src = run_fixture(false);
    for (auto _ : state) {
        WorkDir equal("equal"), unique("unique");
        copy_loan_files(equal_src, equal.path(), false);
        copy_loan_files(unique_src, unique.path(), false);
        sync_folder_files(equal.path());  // the copies on the disk: no commit below writes them out
        sync_folder_files(unique.path());
        preload_folder(equal.path());
        preload_folder(unique.path());
        std::mt19937 rng(99);
        for (bool durable : {true, false}) {
            Measured add, del, add_mid, del_end;
            platform::FileService* service = durable ? &g_durable : &g_quick;
            for (int round = 0; round < rounds(12); ++round) {
                std::vector<uint32_t> recs;
                for (int i = 0; i < 3; ++i)
                    recs.push_back(std::uniform_int_distribution<uint32_t>(kRunLoans / 4, 3 * kRunLoans / 4)(rng));
                Tally t_add[2], t_del[2], t_add_mid[2], t_del_end[2];
                for (int side = 0; side < 2; ++side) {
                    const std::string& dir = side == 0 ? equal.path() : unique.path();
                    open_store(dir, service);
                    for (uint32_t r : recs) {
                        expect_ok(d::GET(d::TAP(), r), "GET", dir);
                        const d::LoanRecord loan = d::RECORD();
                        timer().begin();
                        const uint16_t code = d::DELETE(d::TAP());
                        timer().end(t_del[side]);
                        expect_ok(code, "DELETE", dir);
                        d::RECORD() = loan;  // the same loan again, into its slot
                        timer().begin();
                        const uint16_t added = d::ADD(d::TAP());
                        timer().end(t_add_mid[side]);
                        expect_ok(added, "ADD", dir);
                        if (d::POINTER(d::TAP()) != r) die("ADD in %s did not reuse slot %u", dir.c_str(), r);
                    }
                    expect_ok(d::GET(d::TAP(), kRunLoans), "GET", dir);
                    const d::LoanRecord last = d::RECORD();
                    for (int i = 0; i < 3; ++i) {
                        d::RECORD() = last;  // a new loan of the last borrower: slot 100,001
                        timer().begin();
                        const uint16_t added = d::ADD(d::TAP());
                        timer().end(t_add[side]);
                        expect_ok(added, "ADD", dir);
                        if (d::POINTER(d::TAP()) != kRunLoans + 1)
                            die("ADD in %s did not take slot %u", dir.c_str(), kRunLoans + 1);
                        timer().begin();
                        const uint16_t code = d::DELETE(d::TAP());
                        timer().end(t_del_end[side]);
                        expect_ok(code, "DELETE", dir);
                    }
                    close_store();
                }
                add.round(t_add[0], t_add[1]);
                del.round(t_del[0], t_del[1]);
                add_mid.round(t_add_mid[0], t_add_mid[1]);
                del_end.round(t_del_end[0], t_del_end[1]);
            }
            const std::string suffix = durable ? "" : "_nosync";
            g_measured["add_equal_run" + suffix] = add;
            g_measured["delete_equal_run" + suffix] = del;
            g_measured["add_equal_run_middle" + suffix] = add_mid;
            g_measured["delete_equal_run_end" + suffix] = del_end;
            if (durable) {
                report(state, add);
                state.counters["delete_us"] = median(del.a.us);
                state.counters["delete_ratio"] = median(del.ratios);
            }
        }
    }
}

// ------------------------------------------------- the last live slot

void BM_DeleteLastLive(benchmark::State& state) {
    const std::string& src = last_live_fixture();
    Measured m;
    for (auto _ : state) {
        WorkDir w("last-live");
        copy_loan_files(src, w.path(), false);
        sync_folder_files(w.path());  // the copy on the disk: the first commit does not write it out
        preload_folder(w.path());
        open_store(w.path(), &g_durable);
        Tally a;
        for (int i = 0; i < rounds(5); ++i) {
            expect_ok(d::GET(d::TAP(), kLastLiveSlots), "GET", w.path());
            const d::LoanRecord loan = d::RECORD();
            timer().begin();
            const uint16_t code = d::DELETE(d::TAP());
            timer().end(a);
            expect_ok(code, "DELETE", w.path());
            if (d::COUNT(d::TAP()) != kLastLiveFirstLoans) die("the last-live file holds the wrong number of loans");
            d::RECORD() = loan;
            expect_ok(d::ADD(d::TAP()), "ADD", w.path());
            if (d::POINTER(d::TAP()) != kLastLiveSlots) die("ADD did not reuse the last slot");
        }
        close_store();
        m.round(a, Tally{});
        report(state, m);
    }
    g_measured["delete_last_live/1e6"] = m;
}

// ---------------------------------------------------------- data heap

// Bytes of static storage (data and bss) the data layer's library defines.
bool data_static_bytes(double& bytes) {
#ifdef VM_DATA_LIBRARY
    const std::string cmd = std::string("nm -S --defined-only '") + VM_DATA_LIBRARY + "' 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    char line[1024];
    double sum = 0;
    int symbols = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char value[64], size[64], type[8];
        if (std::sscanf(line, "%63s %63s %7s", value, size, type) != 3) continue;
        if (std::strchr("bBdD", type[0]) == nullptr || type[1] != '\0') continue;
        sum += static_cast<double>(std::strtoull(size, nullptr, 16));
        ++symbols;
    }
    const int rc = ::pclose(p);
    if (rc != 0 || symbols == 0) return false;
    bytes = sum;
    return true;
#else
    (void)bytes;
    return false;
#endif
}

void BM_DataHeap(benchmark::State& state) {
    const std::string& src = page_fixture(1000000);
    for (auto _ : state) {
        WorkDir w("heap");
        copy_loan_files(src, w.path(), false);
        const ChildResult r = run_program(
            {sibling_program("storage_heap_probe", "VOLMARIS_HEAP_PROBE"), w.path(), std::to_string(1000000)},
            w.file("out"), w.file("err"));
        const std::string out = read_text(w.file("out"));
        if (r.exit_code != 0)
            die("storage_heap_probe failed (exit %d): %s", r.exit_code, read_text(w.file("err")).c_str());
        auto value = [&](const char* key) {
            const size_t at = out.find(std::string(key) + " ");
            if (at == std::string::npos) die("storage_heap_probe gave no %s:\n%s", key, out.c_str());
            return std::atof(out.c_str() + at + std::strlen(key) + 1);
        };
        g_heap.heap_peak = value("heap_peak");
        g_heap.heap_static_init = value("heap_static_init");
        g_heap.after_close = value("heap_after_close");
        g_heap.rss_growth_kib = value("rss_growth_kib");
        g_heap.static_known = data_static_bytes(g_heap.static_bytes);
        g_have_heap = true;
        const double total = g_heap.heap_peak + g_heap.heap_static_init + g_heap.static_bytes;
        state.SetIterationTime(r.wall_s);
        state.counters["total_kib"] = total / 1024.0;
        state.counters["heap_peak_kib"] = g_heap.heap_peak / 1024.0;
        state.counters["static_kib"] = g_heap.static_bytes / 1024.0;
        state.counters["rss_growth_kib"] = g_heap.rss_growth_kib;
    }
}

// -------------------------------------------------------------- figures

const Measured* measured(const std::string& name) {
    auto it = g_measured.find(name);
    return it != g_measured.end() && !it->second.a.us.empty() ? &it->second : nullptr;
}

// Read system calls per operation; the ratio only when the peer made any.
void reads_figure(const std::string& name, const Measured& m, const char* peer) {
    const double a = m.a.per_op(m.a.reads), b = m.b.per_op(m.b.reads);
    const bool has_peer = !m.b.us.empty() && b >= 1;  // a peer served from its own cache gives no ratio
    figure(name, a, "reads", 1, has_peer ? peer : nullptr, has_peer ? a / b : 0, nullptr);
}

void page_figures(const char* bench, const char* fig, const char* peer, const char* goal) {
    for (uint32_t n : kPageSizes) {
        const std::string tag = size_tag(n);
        const Measured* m = measured(std::string(bench) + "/" + tag);
        if (m == nullptr) continue;
        const std::string name = std::string(fig) + "_" + tag;
        figure(name, median(m->a.us), "us", 2, peer, median(m->ratios), goal);
        figure(name + "_p90", p90(m->a.us), "us", 2, peer, p90(m->ratios), goal);
        reads_figure(name + "_reads", *m, "sqlite_reads");
    }
}

// Growth of a page's time from 1e4 to 1e6 loans (the 1e3 file fits the
// caches whole: no cache smaller than the file could grow so little from it).
void growth_figure(const char* bench, const std::string& name) {
    const Measured* lo = measured(std::string(bench) + "/1e4");
    const Measured* hi = measured(std::string(bench) + "/1e6");
    if (lo == nullptr || hi == nullptr) return;
    const double g = median(hi->a.us) / median(lo->a.us);
    figure(name, g, "x", 2, (std::string(bench) + "_1e4").c_str(), g, "1.5");
}

void print_figures() {
    // The first page (served from the caches whatever the file's size).
    for (uint32_t n : kPageSizes) {
        const Measured* m = measured("page_first/" + size_tag(n));
        if (m != nullptr)
            figure("page_" + std::to_string(n), median(m->a.us), "us", 2, "sqlite_indexed_page", median(m->ratios),
                   "0.5");
    }
    // A page at a random borrower, from 1e3 to 1e6 loans.
    {
        const Measured* lo = measured("page_random/1e3");
        const Measured* hi = measured("page_random/1e6");
        if (lo != nullptr && hi != nullptr) {
            const double g = median(hi->a.us) / median(lo->a.us);
            figure("page_growth_1e3_1e6", g, "x", 2, "page_random_1e3", g, "2.0");
        }
    }
    page_figures("page_random", "page_random", "sqlite_indexed_page", "0.5");
    for (uint32_t n : kPageSizes) {
        const Measured* m = measured("page_random/" + size_tag(n) + "/equal_memory");
        if (m == nullptr) continue;
        const std::string name = "page_random_equal_memory_" + size_tag(n);
        figure(name, median(m->a.us), "us", 2, "sqlite_indexed_page_2MiB", median(m->ratios), "0.5");
        figure(name + "_p90", p90(m->a.us), "us", 2, "sqlite_indexed_page_2MiB", p90(m->ratios), nullptr);
    }
    growth_figure("page_random", "page_random_growth_warm");
    growth_figure("page_random_cold", "page_random_growth_cold");
    page_figures("page_random_cold", "page_random_cold", "sqlite_indexed_page_cold", nullptr);
    page_figures("page_pgdn", "page_pgdn", "sqlite_next_page", nullptr);
    page_figures("page_pgdn_cold", "page_pgdn_cold", "sqlite_next_page_cold", nullptr);

    for (const char* op : {"add", "put", "delete"}) {
        const Measured* m = measured(std::string("durable_") + op);
        if (m == nullptr) continue;
        const std::string peer = std::string("sqlite_wal_full_") + (op[0] == 'a'   ? "insert"
                                                                    : op[0] == 'p' ? "update"
                                                                                   : "delete");
        const std::string name = std::string("durable_") + op;
        figure(name + "_median", median(m->a.us), "us", 1, peer.c_str(), median(m->ratios), "0.6");
        figure(name + "_p90", p90(m->a.us), "us", 1, peer.c_str(), p90(m->ratios), "0.9");
        figure(name + "_flushes_per_op", m->a.per_op(m->a.flushes), "flushes", 2, "sqlite_flushes",
               m->a.per_op(m->a.flushes) / m->b.per_op(m->b.flushes), nullptr);
        figure(name + "_writes", m->a.per_op(m->a.writes), "writes", 1, "sqlite_writes",
               m->a.per_op(m->a.writes) / m->b.per_op(m->b.writes), nullptr);
    }
    if (!std::isnan(g_flushes_per_add))
        figure("durable_add_flushes", g_flushes_per_add, "flushes", 3, nullptr, 0, "1.05");
    for (const char* k : {"open_after_crash/1e6", "open_after_crash_cold/1e6"}) {
        const Measured* m = measured(k);
        if (m == nullptr) continue;
        const bool cold = std::strstr(k, "cold") != nullptr;
        const std::string name = cold ? "open_after_crash_cold_1e6" : "open_after_crash_1e6";
        figure(name, median(m->a.us) / 1000.0, "ms", 2, nullptr, 0, "50");
        figure(name + "_p90", p90(m->a.us) / 1000.0, "ms", 2, nullptr, 0, nullptr);
    }
    if (g_reader_wait.measured) {
        const ReaderWait& r = g_reader_wait;
        figure("reader_wait_p99", quantile(r.waits_us, 0.99) / 1000.0, "ms", 3, nullptr, 0, "1");
        figure("reader_wait_max", quantile(r.waits_us, 1.0) / 1000.0, "ms", 3, nullptr, 0, nullptr);
        figure("reader_wait_adds_median", median(r.adds_us), "us", 1, nullptr, 0, nullptr);
        figure("reader_wait_adds_p99", quantile(r.adds_us, 0.99), "us", 1, nullptr, 0, nullptr);
        figure("reader_wait_exports", r.exports, "exports", 0, nullptr, 0, nullptr);
    }

    // add_equal_run and delete_equal_run carry the goal; the ADD into the
    // middle and the DELETE at the end of the run are shown beside them.
    for (const char* base : {"add_equal_run", "delete_equal_run", "add_equal_run_middle", "delete_equal_run_end"}) {
        const bool main_figure = std::strcmp(base, "add_equal_run") == 0 || std::strcmp(base, "delete_equal_run") == 0;
        const std::string b = base;
        if (const Measured* m = measured(b)) {
            figure(b + "_1e5", median(m->a.us), "us", 1, "unique_borrower_1e5", median(m->ratios),
                   main_figure ? "1.2" : nullptr);
            figure(b + "_1e5_p90", p90(m->a.us), "us", 1, "unique_borrower_1e5", p90(m->ratios), nullptr);
            reads_figure(b + "_1e5_reads", *m, "unique_borrower_reads");
        }
        if (const Measured* m = measured(b + "_nosync"))
            figure(b + "_1e5_nosync", median(m->a.us), "us", 1, "unique_borrower_1e5_nosync", median(m->ratios),
                   nullptr);
    }

    if (const Measured* m = measured("delete_last_live/1e6")) {
        figure("delete_last_live_1e6", median(m->a.us) / 1000.0, "ms", 2, nullptr, 0, "2");
        figure("delete_last_live_1e6_reads", m->a.per_op(m->a.reads), "reads", 0, nullptr, 0, nullptr);
        // The first delete of the run: the search reads the deleted slots
        // once; the later ones step over the run of them it passed.
        figure("delete_last_live_1e6_first", m->a.us.front() / 1000.0, "ms", 2, nullptr, 0, nullptr);
    }

    if (g_have_heap) {
        const double total = g_heap.heap_peak + g_heap.heap_static_init + g_heap.static_bytes;
        figure("data_heap", total / 1024.0, "KiB", 1, nullptr, 0, "2560");
        figure("data_heap_1e6", g_heap.heap_peak, "bytes", 0, "2MiB", g_heap.heap_peak / 2097152.0, "1.0");
        // Memory the heap does not see (a mapping of its own) shows here.
        figure("data_rss_growth_1e6", g_heap.rss_growth_kib, "KiB", 0, nullptr, 0, nullptr);
        if (!g_heap.static_known)
            note("the data layer's static storage could not be read (nm); data_heap counts the heap only");
    }

    if (const Measured* m = measured("open/1e6"))
        figure("open_1e6", median(m->a.us), "us", 1, "1ms", median(m->a.us) / 1000.0, "1.0");
    if (const Measured* m = measured("open_cold/1e6")) {
        figure("open_cold_1e6", median(m->a.us) / 1000.0, "ms", 3, nullptr, 0, "1");
        figure("open_cold_1e6_p90", p90(m->a.us) / 1000.0, "ms", 3, nullptr, 0, nullptr);
    }
}

template <class Fn>
void add_bench(const std::string& name, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    program_name() = "bench_storage";
    platform::set_console(&g_con);
    g_quick.set_commits(false);
    g_con.set_now(platform::DateTime{2024, 5, 17, 12, 0, 0, 0});

    struct Kind {
        const char* name;
        PageKind kind;
        bool cold;
    };
    const Kind kinds[] = {{"page_first", PageKind::kFirst, false},
                          {"page_random", PageKind::kRandom, false},
                          {"page_pgdn", PageKind::kPgDn, false},
                          {"page_random_cold", PageKind::kRandom, true},
                          {"page_pgdn_cold", PageKind::kPgDn, true}};
    for (const Kind& k : kinds) {
        for (uint32_t n : kPageSizes) {
            const PageKind kind = k.kind;
            const bool cold = k.cold;
            const std::string key = std::string(k.name) + "/" + size_tag(n);
            add_bench(key, [key, kind, cold, n](benchmark::State& s) { BM_Pages(s, key, kind, cold, n); });
        }
    }
    add_bench("open/1e6", [](benchmark::State& s) { BM_Open(s, false); });
    add_bench("open_cold/1e6", [](benchmark::State& s) { BM_Open(s, true); });
    add_bench("durable/1e5", BM_Durable);
    add_bench("durable_flushes/1e5", BM_DurableFlushes);
    add_bench("open_after_crash/1e6", [](benchmark::State& s) { BM_OpenAfterCrash(s, false); });
    add_bench("open_after_crash_cold/1e6", [](benchmark::State& s) { BM_OpenAfterCrash(s, true); });
    add_bench("reader_wait/1e5", BM_ReaderWait);
    add_bench("equal_run/1e5", BM_EqualRun);
    add_bench("delete_last_live/1e6", BM_DeleteLastLive);
    add_bench("data_heap/1e6", BM_DataHeap);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // No colours: the figure lines that follow start at the start of a line.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_figures();
    close_store();
    platform::set_files(nullptr);
    return 0;
}
