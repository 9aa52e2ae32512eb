// The text of a halt report: program line with date and time, the subject,
// the error code line and the DOS error line, each ending in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace vm::runtime {

constexpr const char* kProductName = "MIRVANE";
constexpr const char* kProductVersion = "Version 2.0 Release 2006";

// "12/20/26": month, day, and the year's last two digits.
std::string format_report_date(const platform::DateTime& t);
// "12:05 PM", " 0:05 AM": a 12-hour clock on which midnight is hour 0.
std::string format_report_time(const platform::DateTime& t);
// The whole report for error code `code`, DOS error `dos`, at time `t`.
std::string format_report(uint16_t code, std::string_view subject, uint16_t dos, const platform::DateTime& t);

// printf into a std::string.
std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vm::runtime
