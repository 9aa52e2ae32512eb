// How far long work has come, on the terminal: one line on standard error,
// redrawn in place at most ten times a second, saying what is being done,
// how much of it is done, how fast, and how long the rest will take; erased
// when the work is done, before the command says what it did. Nothing is
// shown unless standard error is a terminal (and standard output is not,
// for export, whose loans would be mixed with it) and --quiet was not
// given; then every call here costs a count and, now and then, a look at
// the clock.
//
// A command's work goes in phases (reading the input, adding the loans,
// writing the files); each names itself and what it counts (loans, bytes,
// or nothing) and, when it is known, the whole. The work says how far it
// has come a block at a time (a megabyte, a thousand loans); the line is
// redrawn when a tenth of a second has passed since the last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lendo {

class Progress {
public:
    enum class Unit { kLoans, kBytes, kNone };
    // Where the lines go; none: nothing is shown.
    using Output = std::function<void(std::string_view bytes)>;
    // The clock, in milliseconds from any start (tests give their own).
    using Clock = std::function<uint64_t()>;

    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    // Shows the work of `command` on out, `columns` wide at the most; a
    // progress without an output shows nothing.
    void show_on(Output out, const std::string& command, unsigned columns, Clock clock = nullptr);
    bool shown() const { return static_cast<bool>(out_); }

    // A new phase: what is done ("adding loans"), what is counted, and the
    // whole (0: not known). Drawn at once.
    void phase(const std::string& what, Unit unit, uint64_t whole);
    // How much of the phase is done.
    void done(uint64_t n) {
        if (!out_) return;
        done_ = n;
        look();
    }
    void add(uint64_t n) { done(done_ + n); }
    // Erases the line (the work is over, or something else is to be said).
    void clear();

    // The line for a state of the work, as it is drawn (without the return
    // to the start of the line): for the tests.
    static std::string line(const std::string& command, const std::string& what, Unit unit, uint64_t done,
                            uint64_t whole, uint64_t elapsed_ms);

    static constexpr uint64_t kRedrawMs = 100;       // at most ten lines a second
    static constexpr uint64_t kLoansPerStep = 1024;  // loans between two calls of done

private:
    void look();
    void draw(uint64_t now);
    uint64_t now() const;

    Output out_;
    Clock clock_;
    std::string command_, what_;
    unsigned columns_ = 80;
    Unit unit_ = Unit::kLoans;
    uint64_t whole_ = 0, done_ = 0;
    uint64_t start_ms_ = 0, drawn_ms_ = 0;
    bool on_screen_ = false;
};

// The progress of the command being run (run_lendo sets it up).
Progress& progress();

}  // namespace lendo
