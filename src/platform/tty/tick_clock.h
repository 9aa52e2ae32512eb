// The PC's clock tick, 1193182 / 65536 Hz (about 18.2 a second), counted
// from the monotonic clock since the clock was made.
#pragma once

#include <cstdint>

namespace vm::platform::tty {

constexpr uint64_t kTickNumerator = 65536ULL * 1000000000ULL;  // ns per tick, times 1193182
constexpr uint64_t kTickDenominator = 1193182ULL;

// Ticks in a span of nanoseconds, and the nanoseconds of a number of ticks
// (rounded up, so that sleeping that long always reaches the tick).
uint64_t ticks_in_ns(uint64_t ns);
uint64_t ns_of_ticks(uint64_t ticks);

uint64_t monotonic_ns();

class TickClock {
public:
    TickClock();
    uint32_t ticks() const;
    uint64_t elapsed_ns() const;
    uint64_t ticks64() const { return ticks_in_ns(elapsed_ns()); }
    // Sleeps until the tick count has gone up by n (the BIOS way of waiting
    // n ticks).
    void sleep_ticks(uint32_t n) const;

private:
    uint64_t start_ns_;
};

}  // namespace vm::platform::tty
