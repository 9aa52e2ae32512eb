// The memory the data layer holds over a whole run on a loan file, for the
// data_heap figure of bench_storage: this program links the data layer and
// the platform below it and nothing else, counts every heap allocation of
// the process from its very start, and runs the storage through its record
// operations as a long session at the loan table would.
//
// Usage: storage_heap_probe FOLDER LOANS
// FOLDER holds LENDO.DAT and LENDO.K01 with loans 1..LOANS (a copy: the run
// adds, changes and deletes loans). Prints, one per line:
//   heap_static_init BYTES   heap the program's own static initialisers took
//                            (the data layer's and the platform's; the C++
//                            runtime's own start-up is not counted)
//   heap_before_data BYTES   heap in use just before the first data-layer call
//   heap_peak BYTES          the highest heap in use over the run, from then on
//   heap_after_close BYTES   heap still in use after CLOSE
//   rss_growth_kib KIB       growth of the peak resident set over the run
//   operations N             record operations run
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/loan.h"
#include "data/record_ops.h"
#include "platform/failure.h"

// ---------------------------------------------------------------- counting
//
// malloc and its relatives are replaced for the whole process (the C and
// C++ runtimes call them too, operator new among them); each hands the work
// to the C library's own allocator and counts the usable size of the block.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> g_now{0};
std::atomic<long long> g_peak{0};
long long g_at_start = 0;  // heap in use before the program's own initialisers

void* counted(void* p) {
    if (p != nullptr) {
        const long long now = g_now += static_cast<long long>(malloc_usable_size(p));
        long long peak = g_peak.load(std::memory_order_relaxed);
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
void uncount(void* p) {
    if (p != nullptr) g_now -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

// Runs before every static initialiser of this program (they have the
// default priority); the shared C and C++ runtimes are set up already.
__attribute__((constructor(101))) static void note_start() { g_at_start = g_now.load(); }

extern "C" {
void* malloc(size_t n) noexcept { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t m) noexcept { return counted(__libc_calloc(n, m)); }
void free(void* p) noexcept {
    uncount(p);
    __libc_free(p);
}
void* realloc(void* p, size_t n) noexcept {
    if (p == nullptr) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    const long long old = static_cast<long long>(malloc_usable_size(p));
    void* q = __libc_realloc(p, n);
    if (q == nullptr) return nullptr;  // p is unchanged and still counted
    g_now -= old;
    return counted(q);
}
void* reallocarray(void* p, size_t n, size_t m) noexcept {
    size_t total;
    if (__builtin_mul_overflow(n, m, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
void* memalign(size_t align, size_t n) noexcept { return counted(__libc_memalign(align, n)); }
void* aligned_alloc(size_t align, size_t n) noexcept { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) noexcept {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    void* p = memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) noexcept { return memalign(static_cast<size_t>(::sysconf(_SC_PAGESIZE)), n); }
void* pvalloc(size_t n) noexcept {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return memalign(page, (n + page - 1) / page * page);
}
}

// --------------------------------------------------------------------- run

namespace {

namespace d = vm::data;

long g_ops = 0;

[[noreturn]] void fail(const char* what, unsigned code) {
    std::fprintf(stderr, "storage_heap_probe: %s failed (error code %u)\n", what, code);
    std::exit(1);
}
void ok(uint16_t code, const char* what) {
    ++g_ops;
    if (code != 0) fail(what, code);
}

long peak_rss_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

uint64_t g_rand = 0x1234567;
uint32_t rnd(uint32_t n) {
    g_rand ^= g_rand << 13;
    g_rand ^= g_rand >> 7;
    g_rand ^= g_rand << 17;
    return static_cast<uint32_t>(g_rand % n);
}

void set_borrower(uint32_t tag) {
    char b[32];
    std::snprintf(b, sizeof b, "PROBE BORROWER %u", static_cast<unsigned>(tag));
    d::set_field(d::RECORD().borrow, sizeof d::RECORD().borrow, b);
    d::set_field(d::RECORD().tape, sizeof d::RECORD().tape, "PROBE");
    d::set_field(d::RECORD().comment, sizeof d::RECORD().comment, "heap probe");
}

// A page at the borrower of record r: SET to it and sixteen NEXT.
void page_at(uint32_t r) {
    if (d::GET(d::TAP(), r) != 0) return;  // a deleted slot: no page
    d::SET(d::TAP_LENDO_KEY(), d::TAP_LENDO_KEY());
    for (int i = 0; i < 16 && !d::IS_EOF(d::TAP()); ++i) d::NEXT(d::TAP());
    g_ops += 17;
}

// The loan table's page fill: the sixteen loans after the position.
void fill_page() {
    d::SKIP(d::TAP(), 15);
    if (d::IS_EOF(d::TAP())) {
        d::SET(d::TAP_LENDO_KEY());
        d::SKIP(d::TAP(), -16);
    } else {
        d::SKIP(d::TAP(), -15);
    }
    for (int i = 0; i < 16 && !d::IS_EOF(d::TAP()); ++i) d::NEXT(d::TAP());
    d::BLANKRECORD(d::TAP());
    d::COUNT(d::TAP_LENDO_KEY());
    g_ops += 20;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: storage_heap_probe FOLDER LOANS\n");
        return 2;
    }
    const uint32_t loans = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (loans < 100 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "storage_heap_probe: cannot use %s with %s loans\n", argv[1], argv[2]);
        return 2;
    }
    // The platform's failure state exists before the data layer is touched.
    vm::platform::set_error_code(0);
    const long long before = g_now.load();
    g_peak = before;
    const long rss_before = peak_rss_kib();

    ok(d::OPEN(d::TAP()), "OPEN");
    // Pages at random borrowers, then paging down and up from random places.
    for (int i = 0; i < 3000; ++i) page_at(1 + rnd(loans));
    for (int i = 0; i < 300; ++i) {
        page_at(1 + rnd(loans));
        d::SKIP(d::TAP(), -1);
        fill_page();
        for (int k = 0; k < 8; ++k) fill_page();
        for (int k = 0; k < 8; ++k) {
            d::SKIP(d::TAP(), -31);
            fill_page();
        }
    }
    // The ends of the key order.
    d::SET(d::TAP_LENDO_KEY());
    d::SKIP(d::TAP(), -16);
    fill_page();
    d::SET(d::TAP_LENDO_KEY());
    fill_page();
    // Adds, changes and deletes, each committed as the loan form does.
    uint32_t added[100];
    for (uint32_t i = 0; i < 100; ++i) {
        set_borrower(i);
        ok(d::ADD(d::TAP()), "ADD");
        added[i] = d::POINTER(d::TAP());
    }
    for (uint32_t i = 0; i < 100; ++i) {
        if (d::GET(d::TAP(), 1 + rnd(loans)) != 0) continue;  // a deleted slot
        set_borrower(1000 + i);
        ok(d::PUT(d::TAP()), "PUT");
    }
    for (uint32_t i = 0; i < 100; ++i) {
        if (d::GET(d::TAP(), added[i]) != 0) continue;
        ok(d::DELETE(d::TAP()), "DELETE");
    }
    // The last live loan deleted and added back.
    d::SET(d::TAP_LENDO_KEY());
    if (d::GET(d::TAP(), loans) == 0) {
        const d::LoanRecord keep = d::RECORD();
        ok(d::DELETE(d::TAP()), "DELETE of the last loan");
        d::RECORD() = keep;
        ok(d::ADD(d::TAP()), "ADD of the last loan");
    }
    d::COUNT(d::TAP());
    ok(d::CLOSE(d::TAP()), "CLOSE");
    ok(d::OPEN(d::TAP()), "OPEN again");
    page_at(1 + rnd(loans));
    ok(d::CLOSE(d::TAP()), "CLOSE again");

    const long long peak = g_peak.load();
    const long long after = g_now.load();
    const long rss_after = peak_rss_kib();
    std::printf("heap_static_init %lld\n", before - g_at_start);
    std::printf("heap_before_data %lld\n", before);
    std::printf("heap_peak %lld\n", peak - before);
    std::printf("heap_after_close %lld\n", after - before);
    std::printf("rss_growth_kib %ld\n", rss_after - rss_before);
    std::printf("operations %ld\n", g_ops);
    return 0;
}
