/*
 * Gives the current time and turns it into the two numbers stored as the header's update time and
 * date. Both stamps are computed from a DateTime passed in, so a caller should take one from now()
 * and use it for both; two separate calls could fall on either side of midnight.
 */
#include "data/date_stamp.h"

#include <chrono>
#include <ctime>

namespace vm::data {

namespace {

constexpr uint32_t kHundredthsPerHour = 360000;
constexpr uint32_t kHundredthsPerMinute = 6000;
constexpr uint32_t kHundredthsPerSecond = 100;

// Days from 1 January 1970 to a Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Midnight gives 1 and 23:59:59.99 gives 8,640,000, so 0 stays distinct from any valid time.
uint32_t stamp_time(const platform::DateTime& t) {
    return static_cast<uint32_t>(t.hour) * kHundredthsPerHour + static_cast<uint32_t>(t.minute) * kHundredthsPerMinute +
           static_cast<uint32_t>(t.second) * kHundredthsPerSecond + static_cast<uint32_t>(t.hundredths) + 1;
}

// 28 December 1800 gives 0 and 1 January 1801 gives 4; earlier dates also give 0 instead of
// wrapping.
uint32_t stamp_date(const platform::DateTime& t) {
    static const int64_t epoch = days_from_civil(1800, 12, 28);
    const int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - epoch;
    return days < 0 ? 0 : static_cast<uint32_t>(days);
}

platform::DateTime now() {
    if (platform::has_console()) return platform::console().now();
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&secs, &tm);
    platform::DateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // Comes from the same tp as the seconds; 987 milliseconds give 98.
    t.hundredths = static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000 / 10);
    return t;
}

}  // namespace vm::data
