// The whole program stack, headless, as a terminal user meets it: keys go in
// as the bytes a terminal sends and pass the key decoder, the BIOS word
// translation, field entry and the procedures; each frame comes out of the
// terminal renderer (cell diff and ANSI writer) into a string. Measured per
// key: the CPU time from the key's bytes to the presented frame and the
// bytes of that frame, in the main menu and in the loan table over a loan
// file of 1,000,000 loans.
//
// The program runs on its own thread and blocks in wait_input() between
// keys; the benchmark thread hands it one key's bytes at a time. The CPU time
// is the program thread's own (CLOCK_THREAD_CPUTIME_ID), from just before
// the bytes are fed to the decoder to just after the next frame is rendered,
// so the hand-over between the threads is not counted.
//
// The loan file is built once with commits off and kept in /tmp (see
// fixture_dir()); every run copies it to a fresh folder and runs the program
// there with the normal file service.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/procedures.h"
#include "common/loans.h"
#include "data/loan.h"
#include "data/record_ops.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "platform/key_decoder.h"
#include "support/platform/scripted_console.h"
#include "platform/renderer.h"
#include "platform/terminal_caps.h"
#include "runtime/startup.h"
#include "screen/help_viewer.h"
#include "support/app/program_harness.h"

namespace {

namespace fs = std::filesystem;
using vm::platform::Console;
using vm::platform::KeyDecoder;
using vm::platform::KeyEvent;
using vm::platform::VideoMemory;
using vm::platform::ColourMode;
using vm::platform::Renderer;

// ---------------------------------------------------------------------------
// Keys as an xterm-compatible terminal sends them (cursor keys in normal
// mode, the keypad in application mode as the terminal console sets it).

struct TermInput {
    const char* bytes;
    bool lone_escape;  // a lone ESC: decoded as Esc once the escape timeout passes
};

constexpr TermInput kKeyDown{"\x1b[B", false};
constexpr TermInput kKeyUp{"\x1b[A", false};
constexpr TermInput kKeyPgDn{"\x1b[6~", false};
constexpr TermInput kKeyPgUp{"\x1b[5~", false};
constexpr TermInput kKeyCtrlPgDn{"\x1b[6;5~", false};
constexpr TermInput kKeyCtrlPgUp{"\x1b[5;5~", false};
constexpr TermInput kKeyEnter{"\r", false};
constexpr TermInput kKeyEsc{"\x1b", true};

// Screen places of the loan table (row 1 of the table is screen row 7; the
// borrower column is 30 wide at column 19, the tape column 10 wide at 52).
constexpr int kTableRows = 16;
constexpr int kTableTop = vm::test::kTableTop;
constexpr int kBorrowCol = vm::test::kBorrowCol;
constexpr int kTapeCol = vm::test::kTapeCol;
using bench::borrower_of;
using bench::comment_of;
using bench::kBorrowWidth;
using bench::kTapeWidth;
using bench::tape_of;

// The goals the figures are held to.
constexpr double kGoalFirstFrameBytes = 12288;
constexpr double kGoalMenuMoveBytes = 200;
constexpr double kGoalMenuMoveUs = 20;
constexpr double kGoalTableKeyUs = 100;
constexpr double kGoalScrollBytes = 2048;

constexpr uint32_t kDefaultLoans = 1000000;

// ---------------------------------------------------------------------------
// One measured key: CPU time from its bytes to the presented frame, and the
// bytes of that frame.

struct Sample {
    uint64_t cpu_ns = 0;
    size_t bytes = 0;
};

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Thrown by the console's exit(): the run ended with this code.
struct RunEnded {
    int code;
};

// Hand-over between the two threads: a short busy wait first (the other side
// usually answers within microseconds), then the condition variable. The
// flags are set under the mutex, so a sleeping waiter never misses one.
class Baton {
public:
    template <class Pred>
    void wait(Pred ready) {
        for (int i = 0; i < kSpins; ++i) {
            if (ready()) return;
        }
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, ready);
    }
    template <class Fn>
    void signal(Fn change) {
        {
            std::lock_guard<std::mutex> lock(m_);
            change();
        }
        cv_.notify_all();
    }

private:
    static constexpr int kSpins = 1 << 20;
    std::mutex m_;
    std::condition_variable cv_;
};

// The console of the program thread: the terminal's key decoder and renderer
// without the terminal. wait_input() presents the frame, reports it to the
// benchmark thread and blocks until that thread hands over the next key.
// Invariant: the benchmark thread touches video memory and the samples only
// while the program thread is blocked in wait_input() or has ended.
class PipelineConsole : public Console {
public:
    explicit PipelineConsole(std::string dir) : dir_(std::move(dir)), renderer_(ColourMode::kAnsi16) {}

    // --- benchmark thread side ---

    // Blocks until the program waits for a key (or has ended); the sample is
    // the work since the last hand-over.
    Sample await_wait() {
        baton_.wait([&] { return waiting_.load(std::memory_order_acquire) || ended_.load(std::memory_order_acquire); });
        return sample_;
    }
    // Hands over one key's bytes and waits until the program has presented
    // the frame that follows them.
    Sample send(const TermInput& key) {
        if (ended()) return {};
        batch_ = key;
        baton_.signal([&] {
            waiting_.store(false, std::memory_order_relaxed);
            has_batch_.store(true, std::memory_order_release);
        });
        return await_wait();
    }
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    int exit_code() const { return exit_code_; }
    void mark_ended(int code) {
        exit_code_ = code;
        sample_ = {};
        baton_.signal([&] { ended_.store(true, std::memory_order_release); });
    }
    std::string cell_text(int row, int col, size_t len) const {
        std::string s;
        for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(video_.at(row, col + static_cast<int>(i)).ch));
        return s;
    }

    // --- program thread side (Console) ---

    void start_clock() {
        t0_ = thread_cpu_ns();
        frame_bytes_ = 0;
    }

    void present() override {
        frame_.clear();
        renderer_.render(video_, cursor_, display_on_, frame_);
        frame_bytes_ += frame_.size();
    }
    bool poll_key(KeyEvent& out) override { return decoder_.next(out); }
    void wait_input(uint32_t) override {
        present();
        sample_ = Sample{thread_cpu_ns() - t0_, frame_bytes_};
        baton_.signal([&] { waiting_.store(true, std::memory_order_release); });
        baton_.wait([&] { return has_batch_.load(std::memory_order_acquire); });
        has_batch_.store(false, std::memory_order_relaxed);
        const TermInput key = batch_;
        start_clock();
        decoder_.set_enhanced(enhanced_keyboard());
        decoder_.feed(key.bytes, shift_state_);
        if (key.lone_escape) decoder_.expire(shift_state_);
        if (decoder_.take_break()) set_break_flag(true);
    }
    // The clock stands still: no screen blanking, no timeouts.
    uint32_t ticks() override { return 0; }
    void delay_ticks(uint32_t) override {}
    void sound(int, uint32_t) override {}
    vm::platform::DateTime now() override { return {2026, 3, 14, 10, 0, 0, 0}; }
    std::string env(const std::string&) const override { return {}; }
    bool has_env(const std::string&) const override { return false; }
    std::string current_directory() const override { return dir_; }
    void print_outside(const std::string& text) override { std::fputs(text.c_str(), stderr); }
    [[noreturn]] void exit(int code) override { throw RunEnded{code}; }

private:
    std::string dir_;
    KeyDecoder decoder_;
    Renderer renderer_;
    std::string frame_;
    uint64_t t0_ = 0;
    size_t frame_bytes_ = 0;

    // Published by the flags: batch_ by has_batch_, sample_ by waiting_ and
    // ended_.
    Baton baton_;
    std::atomic<bool> waiting_{false};
    std::atomic<bool> has_batch_{false};
    std::atomic<bool> ended_{false};
    TermInput batch_{};
    Sample sample_;
    int exit_code_ = -1;
};

// One run of VOLMARIS in a folder, from start-up to the end of the run. The
// first sample (start-up to the first frame) is in first_frame.
class ProgramRun {
public:
    explicit ProgramRun(const std::string& dir) : con_(dir) {
        thread_ = std::thread([this] { body(); });
        first_frame = con_.await_wait();
    }
    ~ProgramRun() { finish(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    Sample key(const TermInput& k) { return con_.send(k); }
    bool ended() { return con_.ended(); }
    PipelineConsole& console() { return con_; }

    // Esc until the program ends (table, then menu), at most a few times.
    void finish() {
        for (int i = 0; i < 8 && !con_.ended(); ++i) con_.send(kKeyEsc);
        if (thread_.joinable()) {
            if (!con_.ended()) {
                std::fprintf(stderr, "bench_pipeline: the program did not end on Esc\n");
                std::abort();
            }
            thread_.join();
            // A halt on the way (exit code 255) means the figures are suspect.
            if (con_.exit_code() != 0)
                std::fprintf(stderr, "bench_pipeline: the run ended with exit code %d\n", con_.exit_code());
        }
    }

    Sample first_frame;

private:
    void body() {
        vm::test::reset_all_layers();
        vm::platform::set_console(&con_);
        vm::screen::install_help();
        con_.start_clock();
        int code = -1;
        try {
            vm::runtime::run("", vm::app::VOLMARIS);
        } catch (const RunEnded& e) {
            code = e.code;
        }
        vm::test::reset_all_layers();
        vm::platform::set_console(nullptr);
        con_.mark_ended(code);
    }

    PipelineConsole con_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// The loan file of the table benchmarks: n loans with made-up borrowers of
// varied names, added in record order (so the key file grows from inserts
// all over the key range, as with real use), built once and cached.

uint32_t loan_count() {
    const char* env = std::getenv("VOLMARIS_BENCH_LOANS");
    if (env == nullptr || *env == '\0') return kDefaultLoans;
    const unsigned long n = std::strtoul(env, nullptr, 10);
    return n >= 2 * kTableRows && n <= 4000000 ? static_cast<uint32_t>(n) : kDefaultLoans;
}

std::string fixture_dir(uint32_t n) {
    if (n == kDefaultLoans) return "/tmp/volmaris-bench-1m";
    return "/tmp/volmaris-bench-" + std::to_string(n);
}

constexpr const char* kStampName = "FIXTURE";
constexpr const char* kFixtureVersion = "volmaris-bench-loans 2";

std::string stamp_text(uint32_t n) { return std::string(kFixtureVersion) + " " + std::to_string(n) + "\n"; }

bool fixture_ready(const std::string& dir, uint32_t n) {
    std::ifstream in(dir + "/" + kStampName);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == stamp_text(n) && fs::exists(dir + "/LENDO.DAT") && fs::exists(dir + "/LENDO.K01");
}

// Adds n loans through the data layer with commits off. A failure halts the
// process with the data layer's report on standard error.
void build_fixture(const std::string& dir, uint32_t n) {
    const std::string part = dir + ".partial-" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove_all(part, ec);
    fs::create_directories(part);
    std::fprintf(stderr, "bench_pipeline: building %u loans in %s (once)\n", n, dir.c_str());

    vm::platform::ScriptedConsole con;
    con.set_directory(part);
    vm::test::reset_all_layers();
    vm::platform::set_console(&con);
    vm::platform::PosixFileService quick;
    quick.set_commits(false);
    vm::platform::set_files(&quick);
    namespace d = vm::data;
    d::OPEN(d::TAP());
    if (vm::platform::error_code() == vm::platform::kDosFileNotFound) d::CREATE(d::TAP());
    if (vm::platform::error_code() != 0) {
        std::fprintf(stderr, "bench_pipeline: cannot create the loan file (error %u)\n", vm::platform::error_code());
        std::exit(1);
    }
    for (uint32_t rec = 1; rec <= n; ++rec) {
        d::LoanRecord& r = d::RECORD();
        d::set_field(r.borrow, sizeof r.borrow, borrower_of(rec));
        d::set_field(r.tape, sizeof r.tape, tape_of(rec));
        d::set_field(r.comment, sizeof r.comment, comment_of(rec));
        if (d::ADD(d::TAP()) != 0) {
            std::fprintf(stderr, "bench_pipeline: ADD of loan %u failed (error %u)\n", rec, vm::platform::error_code());
            std::exit(1);
        }
    }
    d::CLOSE(d::TAP());
    vm::test::reset_all_layers();
    vm::platform::set_console(nullptr);

    std::ofstream(part + "/" + kStampName) << stamp_text(n);
    fs::remove_all(dir, ec);
    fs::rename(part, dir, ec);
    if (ec) {
        std::fprintf(stderr, "bench_pipeline: cannot move the fixture to %s: %s\n", dir.c_str(), ec.message().c_str());
        std::exit(1);
    }
}

// The fixture copied into a fresh folder for this process, and the key
// order to check the table against. Made on first use.
struct TableFixture {
    uint32_t loans = 0;
    vm::test::TempDir dir;
    std::unique_ptr<bench::KeyOrder> order;
};

std::unique_ptr<TableFixture> g_table;  // dropped (folder removed) at the end of main

TableFixture& table_fixture() {
    if (!g_table) {
        auto t = std::make_unique<TableFixture>();
        t->loans = loan_count();
        const std::string src = fixture_dir(t->loans);
        if (!fixture_ready(src, t->loans)) build_fixture(src, t->loans);
        for (const char* name : {"LENDO.DAT", "LENDO.K01"}) {
            fs::copy_file(src + "/" + name, t->dir.file(name), fs::copy_options::overwrite_existing);
        }
        t->order = std::make_unique<bench::KeyOrder>(t->loans);
        g_table = std::move(t);
    }
    return *g_table;
}

// ---------------------------------------------------------------------------
// Statistics of one benchmark, kept for the figures.

struct Stats {
    double mean_us = 0, p50_us = 0, p99_us = 0, max_us = 0;
    double mean_bytes = 0, max_bytes = 0;
    size_t n = 0;
};

std::map<std::string, Stats> g_stats;

Stats stats_of(std::vector<Sample> s) {
    Stats st;
    st.n = s.size();
    if (s.empty()) return st;
    double sum = 0, bytes = 0;
    for (const Sample& x : s) {
        sum += static_cast<double>(x.cpu_ns);
        bytes += static_cast<double>(x.bytes);
        st.max_bytes = std::max(st.max_bytes, static_cast<double>(x.bytes));
    }
    st.mean_us = sum / static_cast<double>(s.size()) / 1000.0;
    st.mean_bytes = bytes / static_cast<double>(s.size());
    std::sort(s.begin(), s.end(), [](const Sample& a, const Sample& b) { return a.cpu_ns < b.cpu_ns; });
    auto at = [&](double q) {
        return static_cast<double>(s[static_cast<size_t>(q * static_cast<double>(s.size() - 1))].cpu_ns) / 1000.0;
    };
    st.p50_us = at(0.5);
    st.p99_us = at(0.99);
    st.max_us = static_cast<double>(s.back().cpu_ns) / 1000.0;
    return st;
}

void record(benchmark::State& state, const std::string& name, const std::vector<Sample>& samples) {
    const Stats st = stats_of(samples);
    g_stats[name] = st;
    state.counters["bytes"] = st.mean_bytes;
    state.counters["p50_us"] = st.p50_us;
    state.counters["p99_us"] = st.p99_us;
    state.counters["max_us"] = st.max_us;
}

// Takes one measured key into the benchmark's manual time.
void take(benchmark::State& state, std::vector<Sample>& samples, const Sample& s) {
    samples.push_back(s);
    state.SetIterationTime(static_cast<double>(s.cpu_ns) * 1e-9);
}

// ---------------------------------------------------------------------------
// The main menu, in a folder without a loan file (the first run).

constexpr const char* kMenuItem1 = "View Or Edit Loaned Tapes";

bool menu_shown(PipelineConsole& c) {
    for (int row = 1; row <= vm::platform::kRows; ++row) {
        if (c.video().row_text(row).find(kMenuItem1) != std::string::npos) return true;
    }
    return false;
}

VideoMemory g_menu_video;  // the first frame's screen, for the true-colour figure

void BM_MenuFirstFrame(benchmark::State& state) {
    std::vector<Sample> samples;
    for (auto _ : state) {
        vm::test::TempDir dir;
        ProgramRun run(dir.path());
        if (run.ended() || !menu_shown(run.console())) {
            state.SkipWithError("the main menu did not appear");
            return;
        }
        g_menu_video = run.console().video();
        take(state, samples, run.first_frame);
    }
    record(state, "menu_first_frame", samples);
}
BENCHMARK(BM_MenuFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// Down moves the highlight from the first item to the second; Up (not
// measured) moves it back.
void BM_MenuDown(benchmark::State& state) {
    vm::test::TempDir dir;
    ProgramRun run(dir.path());
    std::vector<Sample> samples;
    for (auto _ : state) {
        take(state, samples, run.key(kKeyDown));
        if (run.key(kKeyUp).bytes == 0 || run.ended()) {
            state.SkipWithError("the menu highlight did not move");
            return;
        }
    }
    if (samples.empty() || samples.front().bytes == 0) {
        state.SkipWithError("Down sent nothing");
        return;
    }
    record(state, "menu_down", samples);
}
BENCHMARK(BM_MenuDown)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The loan table over the big fixture. Each benchmark opens the table from
// the menu, brings the bar where its key does real work, then measures the
// key, checking after each one that the table shows the expected loans.

class Table {
public:
    explicit Table(benchmark::State& state) : state_(state), fx_(table_fixture()), run_(fx_.dir.path()) {
        if (!menu_shown(run_.console())) fail("the main menu did not appear");
        key(kKeyEnter);  // "View Or Edit Loaned Tapes"
        top_ = 0;
        check();
    }
    ~Table() { run_.finish(); }

    Sample key(const TermInput& k) { return run_.key(k); }
    uint32_t loans() const { return fx_.loans; }
    void set_top(int64_t top) { top_ = top; }
    int64_t top() const { return top_; }

    // Rows 1 and 16 show the entries top and top + 15 of the key order.
    bool check() {
        if (ok_ && run_.ended()) fail("the program ended");
        if (top_ < 0 || top_ + kTableRows > static_cast<int64_t>(fx_.loans))
            fail("the expected page is outside the file");
        for (int row : {1, kTableRows}) {
            if (!ok_) return false;
            const uint32_t rec = fx_.order->rec_at(static_cast<size_t>(top_ + row - 1));
            std::string want = borrower_of(rec);
            want.resize(kBorrowWidth, ' ');
            std::string tape = tape_of(rec);
            tape.resize(kTapeWidth, ' ');
            PipelineConsole& c = run_.console();
            const int screen_row = kTableTop + row - 1;
            if (c.cell_text(screen_row, kBorrowCol, kBorrowWidth) != want ||
                c.cell_text(screen_row, kTapeCol, kTapeWidth) != tape) {
                fail("the table does not show the expected loans");
            }
        }
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    void fail(const char* why) {
        if (!ok_) return;
        ok_ = false;
        state_.SkipWithError(why);
    }

    benchmark::State& state_;
    TableFixture& fx_;
    ProgramRun run_;
    int64_t top_ = 0;
    bool ok_ = true;
};

constexpr int kTableIterations = 3000;

// Down on row 16: the table scrolls up one row and the next loan shows.
void BM_TableDownScroll(benchmark::State& state) {
    Table t(state);
    for (int i = 1; i < kTableRows; ++i) t.key(kKeyDown);  // the bar to row 16
    std::vector<Sample> samples;
    for (auto _ : state) {
        take(state, samples, t.key(kKeyDown));
        t.set_top(t.top() + 1);
        if (!t.check()) return;
    }
    record(state, "table_down", samples);
}
BENCHMARK(BM_TableDownScroll)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// Up on row 1 from the last page backwards: the table scrolls down one row.
void BM_TableUpScroll(benchmark::State& state) {
    Table t(state);
    t.key(kKeyCtrlPgDn);
    t.set_top(t.loans() - kTableRows);
    for (int i = 1; i < kTableRows; ++i) t.key(kKeyUp);  // the bar to row 1
    if (!t.check()) return;
    std::vector<Sample> samples;
    for (auto _ : state) {
        take(state, samples, t.key(kKeyUp));
        t.set_top(t.top() - 1);
        if (!t.check()) return;
    }
    record(state, "table_up", samples);
}
BENCHMARK(BM_TableUpScroll)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// PgDn from the first page onwards: the next 16 loans (from the start
// again, not measured, before the last page).
void BM_TablePgDn(benchmark::State& state) {
    Table t(state);
    std::vector<Sample> samples;
    for (auto _ : state) {
        if (t.top() + 2 * kTableRows > static_cast<int64_t>(t.loans())) {  // near the end: back to the start
            t.key(kKeyCtrlPgUp);
            t.set_top(0);
        }
        take(state, samples, t.key(kKeyPgDn));
        t.set_top(t.top() + kTableRows);
        if (!t.check()) return;
    }
    record(state, "table_pgdn", samples);
}
BENCHMARK(BM_TablePgDn)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// PgUp from the last page backwards: the 16 loans before (from the end
// again, not measured, before the first page).
void BM_TablePgUp(benchmark::State& state) {
    Table t(state);
    t.key(kKeyCtrlPgDn);
    t.set_top(t.loans() - kTableRows);
    if (!t.check()) return;
    std::vector<Sample> samples;
    for (auto _ : state) {
        if (t.top() < kTableRows) {  // near the start: back to the end
            t.key(kKeyCtrlPgDn);
            t.set_top(t.loans() - kTableRows);
        }
        take(state, samples, t.key(kKeyPgUp));
        t.set_top(t.top() - kTableRows);
        if (!t.check()) return;
    }
    record(state, "table_pgup", samples);
}
BENCHMARK(BM_TablePgUp)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// Ctrl-PgDn from the first page: the last page (Ctrl-PgUp back, not measured).
void BM_TableCtrlPgDn(benchmark::State& state) {
    Table t(state);
    std::vector<Sample> samples;
    for (auto _ : state) {
        take(state, samples, t.key(kKeyCtrlPgDn));
        t.set_top(t.loans() - kTableRows);
        if (!t.check()) return;
        t.key(kKeyCtrlPgUp);
        t.set_top(0);
        if (!t.check()) return;
    }
    record(state, "table_ctrl_pgdn", samples);
}
BENCHMARK(BM_TableCtrlPgDn)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// Ctrl-PgUp from the last page: the first page (Ctrl-PgDn back, not measured).
void BM_TableCtrlPgUp(benchmark::State& state) {
    Table t(state);
    std::vector<Sample> samples;
    for (auto _ : state) {
        t.key(kKeyCtrlPgDn);
        t.set_top(t.loans() - kTableRows);
        if (!t.check()) return;
        take(state, samples, t.key(kKeyCtrlPgUp));
        t.set_top(0);
        if (!t.check()) return;
    }
    record(state, "table_ctrl_pgup", samples);
}
BENCHMARK(BM_TableCtrlPgUp)->UseManualTime()->Iterations(kTableIterations)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The figures, one line each.

void figure(const char* name, double value, const char* unit, double goal, int decimals) {
    std::printf("figure %s: %.*f %s (goal %g)\n", name, decimals, value, unit, goal);
}

void print_figures() {
    auto has = [](const char* n) { return g_stats.count(n) != 0; };
    if (has("menu_first_frame")) {
        figure("pipeline_menu_first_frame_bytes", g_stats["menu_first_frame"].mean_bytes, "bytes", kGoalFirstFrameBytes,
               0);
        Renderer truecolour(ColourMode::kTrueColour);
        std::string out;
        truecolour.render(g_menu_video, vm::platform::Cursor{}, true, out);
        figure("pipeline_menu_first_frame_bytes_truecolour", static_cast<double>(out.size()), "bytes",
               kGoalFirstFrameBytes, 0);
    }
    if (has("menu_down")) {
        figure("pipeline_menu_down_bytes", g_stats["menu_down"].mean_bytes, "bytes", kGoalMenuMoveBytes, 0);
        figure("pipeline_menu_down_cpu", g_stats["menu_down"].mean_us, "us", kGoalMenuMoveUs, 2);
    }
    static const struct {
        const char* stat;
        const char* fig;
    } kTableKeys[] = {
        {"table_down", "pipeline_table_down_scroll_cpu"},    {"table_up", "pipeline_table_up_scroll_cpu"},
        {"table_pgdn", "pipeline_table_pgdn_cpu"},           {"table_pgup", "pipeline_table_pgup_cpu"},
        {"table_ctrl_pgdn", "pipeline_table_ctrl_pgdn_cpu"}, {"table_ctrl_pgup", "pipeline_table_ctrl_pgup_cpu"},
    };
    double worst = -1;
    const char* worst_name = nullptr;
    for (const auto& k : kTableKeys) {
        if (!has(k.stat)) continue;
        const double us = g_stats[k.stat].mean_us;
        figure(k.fig, us, "us", kGoalTableKeyUs, 2);
        if (us > worst) {
            worst = us;
            worst_name = k.stat;
        }
    }
    if (worst_name != nullptr) {
        figure("pipeline_table_key_worst_cpu", worst, "us", kGoalTableKeyUs, 2);
        figure("pipeline_table_key_worst_p99_cpu", g_stats[worst_name].p99_us, "us", kGoalTableKeyUs, 2);
    }
    if (has("table_down") || has("table_up")) {
        double sum = 0, n = 0, max = 0;
        for (const char* s : {"table_down", "table_up"}) {
            if (!has(s)) continue;
            sum += g_stats[s].mean_bytes * static_cast<double>(g_stats[s].n);
            n += static_cast<double>(g_stats[s].n);
            max = std::max(max, g_stats[s].max_bytes);
        }
        figure("pipeline_table_scroll_bytes", n > 0 ? sum / n : 0, "bytes", kGoalScrollBytes, 0);
        figure("pipeline_table_scroll_bytes_max", max, "bytes", kGoalScrollBytes, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // No colours: the figure lines that follow start at the start of a line.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_figures();
    g_table.reset();
    return 0;
}
