// What every benchmark program needs around its measurements: a stop with a
// message, the wall clock, quantiles, round counts, the figure lines, the
// folder of cached fixtures, the kernel's I/O counters of this thread, and
// evicting a file from the page cache.
//
// The helpers here flush the files they prepare through the system calls
// themselves, not through the C library's fdatasync and fsync: a program may
// take those entry points over to count the flushes of the stores it
// measures (bench_storage does), and a fixture's own flush is never one of
// them. Nothing here knows what any program counts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The program's name in messages, set by main.
inline const char*& program_name() {
    static const char* name = "bench";
    return name;
}

// The program's name and the message on standard error, a line.
inline void vsay(const char* fmt, va_list ap) {
    std::fprintf(stderr, "%s: ", program_name());
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

// Stops the benchmark: the message on standard error, exit code 1.
[[noreturn]] inline void die(const char* fmt, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
    std::exit(1);
}

inline void note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

inline int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// ------------------------------------------------------------- statistics

// The q-quantile (0..1) by linear interpolation between the closest ranks.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(at));
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}
inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }
inline double p90(const std::vector<double>& v) { return quantile(v, 0.9); }

// Round counts: VOLMARIS_BENCH_SCALE (default 1) scales them, at least 3.
inline double scale() {
    static const double v = [] {
        const char* s = std::getenv("VOLMARIS_BENCH_SCALE");
        const double x = s != nullptr ? std::atof(s) : 1.0;
        return x > 0 ? x : 1.0;
    }();
    return v;
}
inline int rounds(int n) { return std::max(3, static_cast<int>(std::lround(n * scale()))); }

// ------------------------------------------------------------ figure lines

// One line per figure, at the start of the line:
//   figure NAME: VALUE UNIT (ratio R vs PEER, goal G)
// The ratio part is left out when there is no peer, the goal when the figure
// has none (it is shown for information).
inline void figure(const std::string& name, double value, const char* unit, int decimals, const char* peer,
                   double ratio, const char* goal) {
    std::string tail;
    char buf[128];
    if (peer != nullptr) {
        std::snprintf(buf, sizeof buf, "ratio %.2f vs %s", ratio, peer);
        tail += buf;
    }
    if (goal != nullptr) {
        if (!tail.empty()) tail += ", ";
        tail += "goal ";
        tail += goal;
    }
    std::printf("figure %s: %.*f %s%s%s%s\n", name.c_str(), decimals, value, unit, tail.empty() ? "" : " (",
                tail.c_str(), tail.empty() ? "" : ")");
    std::fflush(stdout);
}

// ------------------------------------------------------------------ files

namespace fs = std::filesystem;

// A fixture's flushes, past any program's counting of the C library's.
inline int fixture_fdatasync(int fd) { return static_cast<int>(::syscall(SYS_fdatasync, fd)); }
inline int fixture_fsync(int fd) { return static_cast<int>(::syscall(SYS_fsync, fd)); }

inline std::string executable_dir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}

// The folder of cached fixtures: VOLMARIS_BENCH_FIXTURES, or bench-fixtures
// beside the build folder of the benchmark (build/bench-fixtures).
inline const std::string& fixtures_root() {
    static const std::string root = [] {
        const char* env = std::getenv("VOLMARIS_BENCH_FIXTURES");
        std::string r = env != nullptr && *env != '\0'
                            ? std::string(env)
                            : (fs::path(executable_dir()).parent_path() / "bench-fixtures").string();
        std::error_code ec;
        fs::create_directories(r, ec);
        if (ec) die("cannot create the fixture folder %s: %s", r.c_str(), ec.message().c_str());
        // Scratch folders left by runs that stopped on the way (work-PID-...).
        for (const auto& e : fs::directory_iterator(r, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("work-", 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
        }
        return fs::absolute(r).string();
    }();
    return root;
}

// A fixture is ready when its stamp file holds exactly the text it was
// built with; the stamp is written last.
inline bool stamp_matches(const std::string& dir, const std::string& text) {
    std::ifstream in(dir + "/STAMP");
    if (!in) return false;
    const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return have == text;
}
inline void write_stamp(const std::string& dir, const std::string& text) {
    std::ofstream out(dir + "/STAMP");
    out << text;
    if (!out) die("cannot write %s/STAMP", dir.c_str());
}

// A scratch folder under the fixture root, removed with everything in it.
class WorkDir {
public:
    explicit WorkDir(const std::string& what) {
        static int serial = 0;
        path_ = fixtures_root() + "/work-" + std::to_string(::getpid()) + "-" + what + "-" + std::to_string(++serial);
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directories(path_, ec);
        if (ec) die("cannot create %s: %s", path_.c_str(), ec.message().c_str());
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void copy_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) die("cannot copy %s to %s: %s", from.c_str(), to.c_str(), ec.message().c_str());
}

// Writes the file's changes to the disk and drops its pages from the page
// cache, so that the next read of it goes to the disk.
inline void evict_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        die("cannot open %s to evict it: %s", path.c_str(), std::strerror(errno));
    }
    if (fixture_fdatasync(fd) != 0) die("fdatasync of %s failed: %s", path.c_str(), std::strerror(errno));
    const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (rc != 0) die("posix_fadvise(DONTNEED) of %s failed: %s", path.c_str(), std::strerror(rc));
}

// Reads the whole file once, so that its pages are in the page cache.
inline void preload_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        die("cannot open %s: %s", path.c_str(), std::strerror(errno));
    }
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

inline void sync_folder_files(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fixture_fsync(fd);
            ::close(fd);
        }
    }
}

// ------------------------------------------------- I/O counters of a thread

// The kernel's I/O counters of the calling thread (/proc/thread-self/io):
// read and write system calls (read, pread, readv, ...; write, pwrite, ...)
// and the bytes that had to come from or go to the storage device.
struct IoCount {
    int64_t reads = 0, writes = 0, disk_read_bytes = 0, disk_write_bytes = 0;
};

class ThreadIo {
public:
    ThreadIo() {
        fd_ = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) die("cannot open /proc/thread-self/io: %s", std::strerror(errno));
    }
    ~ThreadIo() { ::close(fd_); }
    ThreadIo(const ThreadIo&) = delete;
    ThreadIo& operator=(const ThreadIo&) = delete;

    // The counters now, less the one read system call that reads them.
    IoCount now() {
        char buf[512];
        const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
        if (n <= 0) die("cannot read /proc/thread-self/io");
        buf[n] = '\0';
        IoCount c;
        c.reads = field(buf, "syscr:") - reads_taken_;
        c.writes = field(buf, "syscw:");
        c.disk_read_bytes = field(buf, "read_bytes:");
        c.disk_write_bytes = field(buf, "write_bytes:");
        ++reads_taken_;
        return c;
    }

private:
    static int64_t field(const char* text, const char* name) {
        const char* p = std::strstr(text, name);
        return p != nullptr ? std::strtoll(p + std::strlen(name), nullptr, 10) : 0;
    }
    int fd_ = -1;
    int64_t reads_taken_ = 0;  // reads of the counters themselves so far
};

inline IoCount operator-(const IoCount& x, const IoCount& y) {
    return IoCount{x.reads - y.reads, x.writes - y.writes, x.disk_read_bytes - y.disk_read_bytes,
                   x.disk_write_bytes - y.disk_write_bytes};
}

}  // namespace bench
