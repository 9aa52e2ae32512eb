/*
 * Converts between nanoseconds and PC ticks in integer arithmetic, and sleeps to tick boundaries
 * measured from the clock's creation.
 */
#include "platform/tty/tick_clock.h"

#include <errno.h>
#include <time.h>

namespace vm::platform::tty {

uint64_t ticks_in_ns(uint64_t ns) {
    // In 64 bits the product would overflow after about 4.3 hours.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kTickDenominator / kTickNumerator);
}

uint64_t ns_of_ticks(uint64_t ticks) {
    const unsigned __int128 num = static_cast<unsigned __int128>(ticks) * kTickNumerator;
    // One tick is about 54925401.15 ns and gives 54925402; with 54925401, ticks_in_ns() would
    // still return 0.
    return static_cast<uint64_t>((num + kTickDenominator - 1) / kTickDenominator);
}

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

TickClock::TickClock() : start_ns_(monotonic_ns()) {}

uint64_t TickClock::elapsed_ns() const { return monotonic_ns() - start_ns_; }

uint32_t TickClock::ticks() const { return static_cast<uint32_t>(ticks64()); }

void TickClock::sleep_ticks(uint32_t n) const {
    if (n == 0) return;
    // The target is absolute and on a tick boundary: the current, partly spent tick counts as the
    // first, and a restart after a signal adds no time.
    const uint64_t target = start_ns_ + ns_of_ticks(ticks64() + n);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(target % 1000000000ULL);
    // Signals (a resize, say) do not cut the wait short.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace vm::platform::tty
