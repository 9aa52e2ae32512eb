// The terminal's costs: bytes sent for a first full frame and for a
// highlight bar change, and CPU time from a key's bytes to a presented frame
// (key decoder, damage tracking, ANSI writer).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/bios_keys.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/renderer.h"

namespace {

using vm::platform::Cell;
using vm::platform::Cursor;
using vm::platform::KeyDecoder;
using vm::platform::KeyEvent;
using vm::platform::kCols;
using vm::platform::kRows;
using vm::platform::VideoMemory;
using vm::platform::ColourMode;
using vm::platform::Renderer;

// Rows and columns count from 1 in this file: the bar covers columns 3 to 27, and the table covers
// rows 5 to 20.
constexpr int kBarLeft = 3;
constexpr int kBarWidth = 25;
constexpr int kTableTop = 5;
constexpr int kTableRows = 16;

// A typical screen: a menu window behind, and a table window of 16 rows
// with a double frame, a title and a status line in front.
VideoMemory typical_screen() {
    VideoMemory v;
    for (Cell& c : v.cells) c = Cell{' ', 0x1F};
    const char* title = " VOLMARIS - View Edit Screen ";
    for (int i = 0; title[i]; ++i) v.at(1, 20 + i) = Cell{static_cast<uint8_t>(title[i]), 0x1E};
    for (int r = 3; r <= 22; ++r) {
        for (int c = 1; c <= 51; ++c) {
            uint8_t ch = ' ';
            uint8_t attr = 0x31;
            // Later assignments win. A corner cell gets 0xCD, then 0xBA, then its own corner
            // character, so the corner tests must stay last.
            if (r == 3 || r == 22) ch = 0xCD;
            if (c == 1 || c == 51) {
                ch = 0xBA;
                attr = 0x4E;
            }
            if (r == 3 && c == 1) ch = 0xC9;
            if (r == 3 && c == 51) ch = 0xBB;
            if (r == 22 && c == 1) ch = 0xC8;
            if (r == 22 && c == 51) ch = 0xBC;
            // The edge test above coloured only columns 1 and 51; this gives the rest of the top
            // and bottom lines the frame colour.
            if (r == 3 || r == 22) attr = 0x4E;
            v.at(r, c) = Cell{ch, attr};
        }
    }
    for (int i = 0; i < kTableRows; ++i) {
        // The longest line has 45 characters, so it fits with its terminator. The label and the
        // padded number fill 25 of them, exactly the bar's width.
        char line[64];
        std::snprintf(line, sizeof line, "Borrower number %-9d T-%05d  comment %d", i + 1, 4000 + i * 13, i);
        // Sets ch alone, so the table colour 0x31 stays. The limit of 48 keeps the text within
        // columns 3 to 50, clear of the border in column 51.
        for (int k = 0; line[k] && k < 48; ++k) v.at(kTableTop + i, kBarLeft + k).ch = static_cast<uint8_t>(line[k]);
    }
    const char* help = "F1 Help  Ins Add  Enter Change  Del Delete  Esc Menu";
    for (int i = 0; help[i]; ++i) v.at(25, 2 + i) = Cell{static_cast<uint8_t>(help[i]), 0x70};
    return v;
}

// table_row counts from 0, so 4 means screen row 9. Only attributes change: 0x13 is 0x31 with
// foreground and background swapped.
void set_bar(VideoMemory& v, int table_row, bool on) {
    for (int c = kBarLeft; c < kBarLeft + kBarWidth; ++c) v.at(kTableTop + table_row, c).attr = on ? 0x13 : 0x31;
}

size_t first_frame_bytes(ColourMode mode) {
    Renderer r(mode);
    std::string out;
    r.render(typical_screen(), Cursor{}, true, out);
    return out.size();
}

size_t highlight_bytes() {
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    std::string out;
    r.render(v, Cursor{}, true, out);
    // Drops the first frame's bytes so that only the change is counted. Both frames must go
    // through the same renderer, which tracks what it has presented.
    out.clear();
    set_bar(v, 4, true);  // 25 cells of one row change colour
    r.render(v, Cursor{}, true, out);
    return out.size();
}

size_t bar_move_bytes() {
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    // The bar is already in the first frame, so the second differs in 50 cells: 25 on screen row 9
    // lose it and 25 on row 10 gain it.
    set_bar(v, 4, true);
    std::string out;
    r.render(v, Cursor{}, true, out);
    out.clear();
    set_bar(v, 4, false);
    set_bar(v, 5, true);
    r.render(v, Cursor{}, true, out);
    return out.size();
}

void BM_FirstFrame(benchmark::State& state) {
    const VideoMemory v = typical_screen();
    std::string out;
    for (auto _ : state) {
        // Built inside the loop so that every iteration renders a first frame; its construction is
        // timed too.
        Renderer r(ColourMode::kAnsi16);
        out.clear();
        r.render(v, Cursor{}, true, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FirstFrame);

// One keystroke: the bytes of Down arrive, the decoder gives the key, the
// table's bar moves down a row, the frame is rendered.
void BM_KeyToFrame(benchmark::State& state) {
    KeyDecoder d;
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    int bar = 0;
    set_bar(v, bar, true);
    std::string out;
    // The full frame goes out before the timed loop, which leaves only the bar's moves to measure.
    r.render(v, Cursor{}, true, out);
    for (auto _ : state) {
        d.feed("\x1b[B", 0);
        KeyEvent k;
        while (d.next(k)) {
            if (k.word == vm::platform::bios::kDown) {
                set_bar(v, bar, false);
                // After the last row the bar wraps to the first, (15 + 1) % 16 = 0, so any number
                // of iterations stays inside the table.
                bar = (bar + 1) % kTableRows;
                set_bar(v, bar, true);
            }
        }
        out.clear();
        r.render(v, Cursor{}, true, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_KeyToFrame);

void BM_DecodeMixedInput(benchmark::State& state) {
    // These 48 bytes mix plain letters, CSI and SS3 escape sequences with and without parameters,
    // and one two-byte UTF-8 character (C3 A9).
    const std::string input = "hello \x1b[A\x1b[1;5D\x1b[13;5u\x1b[27;5;13~\x1bOM\xc3\xa9\x1b[15~\x1b[Z\x1bOq";
    KeyDecoder d;
    for (auto _ : state) {
        d.feed(input, 0);
        KeyEvent k;
        while (d.next(k)) benchmark::DoNotOptimize(k);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeMixedInput);

// Keeps the CPU time per iteration of each benchmark for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // No colours, so that the figure lines start at the start of a line.
    FigureReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean. They are
            // skipped, and of several runs with one name the last is kept.
            if (run.run_type != Run::RT_Iteration) continue;
            // The adjusted time is per iteration in the run's own unit, and dividing by that
            // unit's multiplier gives seconds. For 12.5 us: 12.5 * 1e9 / 1e6 = 12500 ns.
            const double ns = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            cpu_ns[run.benchmark_name()] = ns;
        }
        // The base class prints the usual table; without this call the override would suppress it.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu_ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The byte figures come from direct calls, so they are printed whatever benchmark filter was
    // given.
    std::printf("figure first_frame_bytes: %zu bytes (goal 12288)\n", first_frame_bytes(ColourMode::kAnsi16));
    std::printf("figure first_frame_bytes_truecolour: %zu bytes (goal 12288)\n",
                first_frame_bytes(ColourMode::kTrueColour));
    std::printf("figure highlight_25_cells_bytes: %zu bytes (goal 200)\n", highlight_bytes());
    std::printf("figure bar_move_50_cells_bytes: %zu bytes (goal 400)\n", bar_move_bytes());
    // A filter can leave this benchmark out; the map then has no entry and the line is omitted.
    auto it = reporter.cpu_ns.find("BM_KeyToFrame");
    if (it != reporter.cpu_ns.end()) {
        std::printf("figure key_to_frame_cpu: %.2f us (goal 20)\n", it->second / 1000.0);
    }
    return 0;
}
