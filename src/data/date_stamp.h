// The update time and date of the data file header: hundredths of a second
// since midnight plus 1, and days since 28 December 1800 (Gregorian).
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace vm::data {

uint32_t stamp_time(const platform::DateTime& t);
uint32_t stamp_date(const platform::DateTime& t);
// The time now: from the console when one is installed, else the system clock.
platform::DateTime now();

}  // namespace vm::data
