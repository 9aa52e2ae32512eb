#include "runtime/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/error_table.h"

namespace vm::runtime {

std::string formatted(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string format_report_date(const platform::DateTime& t) {
    // Two digits of the year: the count of years since 1900 would print
    // "126" from 2026 on.
    const int yy = ((t.year % 100) + 100) % 100;
    return formatted("%2u/%02u/%02u", static_cast<unsigned>(t.month), static_cast<unsigned>(t.day),
                     static_cast<unsigned>(yy));
}

std::string format_report_time(const platform::DateTime& t) {
    int hour = t.hour;
    const char* half = "AM";
    if (hour >= 12) {
        half = "PM";
        if (hour > 12) hour -= 12;
    }
    return formatted("%2d:%02d %s", hour, t.minute, half);
}

std::string format_report(uint16_t code, std::string_view subject, uint16_t dos, const platform::DateTime& t) {
    // A DOS error equal to the code says nothing more: shown as 0.
    const uint16_t shown_dos = dos == code ? 0 : dos;
    const std::string dos_text = dos == code ? std::string() : platform::dos_error_text(dos);
    // The subject is taken as a C string, as the report format reads it.
    const std::string subj(subject.substr(0, subject.find('\0')));
    return formatted("%s %s %s %s\r\n%s\r\nERROR CODE:%d %s\r\nDOS ERROR :%d %s\r\n", kProductName, kProductVersion,
                     format_report_date(t).c_str(), format_report_time(t).c_str(), subj.c_str(), code,
                     platform::halt_code_text(code).c_str(), shown_dos, dos_text.c_str());
}

}  // namespace vm::runtime
