/*
 * Answers questions about the host from the C library and the kernel, each call reading afresh and
 * keeping no state. Where a source fails, most functions return a fallback (an empty string, "/",
 * "PC-AT" or a default DosVersion) instead of an error.
 */
#include "platform/tty/host_info.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vm::platform::tty {

std::string dos_path_list(const std::string& linux_path) {
    std::string s = linux_path;
    for (char& c : s) {
        if (c == ':') c = ';';
    }
    return s;
}

std::string dos_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // Unset and empty variables both come back empty; has_env_var() tells them apart.
    if (v == nullptr) return std::string();
    if (name == "PATH") return dos_path_list(v);
    return v;
}

bool has_env_var(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

DosVersion version_from_release(const char* release) {
    if (release == nullptr) return DosVersion{};
    char* end = nullptr;
    const unsigned long major = std::strtoul(release, &end, 10);
    // A number must be followed by a dot: "6.1.0-18" stops at the first dot, then reads 1 and
    // ignores the rest, while "6" alone gives the default.
    if (end == release || *end != '.') return DosVersion{};
    const char* minor_text = end + 1;
    const unsigned long minor = std::strtoul(minor_text, &end, 10);
    if (end == minor_text || major > 255 || minor > 255) return DosVersion{};
    return DosVersion{static_cast<unsigned>(major), static_cast<unsigned>(minor)};
}

DosVersion kernel_version() {
    utsname u{};
    if (uname(&u) != 0) return DosVersion{};
    return version_from_release(u.release);
}

std::string node_name() {
    utsname u{};
    if (uname(&u) != 0) return "PC-AT";
    return u.nodename;
}

std::string working_directory() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

std::string program_directory() {
    char buf[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // For a program directly in the root, cutting at slash 0 would leave an empty string, which
    // here means failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

DateTime local_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    DateTime d;
    d.year = t.tm_year + 1900;
    d.month = t.tm_mon + 1;
    d.day = t.tm_mday;
    d.hour = t.tm_hour;
    d.minute = t.tm_min;
    d.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second shows as :59
    // 10,000,000 ns make one hundredth, so 987,654,321 ns gives 98 and the result stays within
    // 0-99.
    d.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return d;
}

}  // namespace vm::platform::tty
