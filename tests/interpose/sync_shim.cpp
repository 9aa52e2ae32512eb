// Interposed (LD_PRELOAD) in front of the C library's pwrite, fdatasync and
// fsync for the files of one folder, it keeps a model of what the disk holds
// and can make fdatasync fail the way Linux does after a writeback error:
// the pages that could not be written are thrown away and marked clean, so
// the failing call reports EIO once and a later fdatasync reports success
// without writing them. Only a write made after the failure reaches the
// model disk with the next sync.
//
// Environment:
//   VM_SHIM_DIR     the folder whose plain files are watched
//   VM_SHIM_MODE    "count" (every call goes through), "eio" (the
//                   VM_SHIM_FAIL_AT-th fdatasync of a watched file with
//                   unwritten data fails with EIO and drops that data),
//                   "erofs" or "einval" (every fdatasync of a watched file
//                   fails with that errno)
//   VM_SHIM_FAIL_AT which sync fails in "eio" mode (from 1; default 1)
//   VM_SHIM_LOG     a file that gets one line per call: "write NAME OFFSET
//                   LENGTH", "sync NAME RESULT"
//   VM_SHIM_DISK    a folder that gets, at exit, NAME.disk for every watched
//                   file: the bytes the model disk holds
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);
using sync_fn = int (*)(int);
using pread_fn = ssize_t (*)(int, void*, size_t, off_t);

struct File {
    std::vector<unsigned char> disk;              // what the model disk holds
    std::vector<std::pair<off_t, size_t>> dirty;  // written since the last sync
};

struct Shim {
    pwrite_fn real_pwrite = nullptr;
    sync_fn real_fdatasync = nullptr;
    sync_fn real_fsync = nullptr;
    pread_fn real_pread = nullptr;
    std::string dir, mode, log_path, disk_dir;
    int fail_at = 1;
    int dirty_syncs = 0;  // fdatasyncs of watched files with unwritten data
    std::map<std::string, File> files;
    bool ready = false;

    void init() {
        if (ready) return;
        ready = true;
        real_pwrite = reinterpret_cast<pwrite_fn>(dlsym(RTLD_NEXT, "pwrite"));
        real_fdatasync = reinterpret_cast<sync_fn>(dlsym(RTLD_NEXT, "fdatasync"));
        real_fsync = reinterpret_cast<sync_fn>(dlsym(RTLD_NEXT, "fsync"));
        real_pread = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
        auto env = [](const char* n) {
            const char* v = getenv(n);
            return std::string(v != nullptr ? v : "");
        };
        dir = env("VM_SHIM_DIR");
        mode = env("VM_SHIM_MODE");
        log_path = env("VM_SHIM_LOG");
        disk_dir = env("VM_SHIM_DISK");
        if (!env("VM_SHIM_FAIL_AT").empty()) fail_at = atoi(env("VM_SHIM_FAIL_AT").c_str());
    }

    // The watched file's name for a descriptor, or "".
    std::string name_of(int fd) {
        if (dir.empty()) return "";
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) return "";
        target[n] = '\0';
        const std::string path = target;
        if (path.compare(0, dir.size(), dir) != 0 || path.size() <= dir.size() + 1) return "";
        return path.substr(path.rfind('/') + 1);
    }

    File& file(const std::string& name, int fd) {
        auto it = files.find(name);
        if (it != files.end()) return it->second;
        File& f = files[name];
        // What the disk holds when the file is first met: what it holds now.
        unsigned char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t r = real_pread(fd, buf, sizeof buf, at);
            if (r <= 0) break;
            f.disk.insert(f.disk.end(), buf, buf + r);
            at += r;
        }
        return f;
    }

    void log(const std::string& line) {
        if (log_path.empty()) return;
        FILE* f = fopen(log_path.c_str(), "ae");
        if (f == nullptr) return;
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }

    int sync(int fd, sync_fn real) {
        init();
        const std::string name = name_of(fd);
        if (name.empty()) return real(fd);
        File& f = file(name, fd);
        int result = 0, err = 0;
        if (mode == "erofs" || mode == "einval") {
            result = -1;
            err = mode == "erofs" ? EROFS : EINVAL;
        } else if (mode == "eio" && !f.dirty.empty() && ++dirty_syncs == fail_at) {
            // The writeback failed: the pages are gone and marked clean.
            f.dirty.clear();
            result = -1;
            err = EIO;
        } else {
            for (const auto& [at, n] : f.dirty) {
                if (f.disk.size() < static_cast<size_t>(at) + n) f.disk.resize(static_cast<size_t>(at) + n, 0);
                real_pread(fd, f.disk.data() + at, n, at);
            }
            f.dirty.clear();
            result = real(fd);
            err = errno;
        }
        log("sync " + name + " " + std::to_string(result == 0 ? 0 : err));
        errno = err;
        return result;
    }

    ~Shim() {
        if (disk_dir.empty()) return;
        for (const auto& [name, f] : files) {
            const std::string path = disk_dir + "/" + name + ".disk";
            FILE* out = fopen(path.c_str(), "we");
            if (out == nullptr) continue;
            if (!f.disk.empty()) fwrite(f.disk.data(), 1, f.disk.size(), out);
            fclose(out);
        }
    }
};

Shim& shim() {
    static Shim s;
    s.init();
    return s;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    Shim& s = shim();
    const std::string name = s.name_of(fd);
    if (!name.empty()) s.file(name, fd);  // met before the write changes it
    const ssize_t r = s.real_pwrite(fd, buf, n, at);
    if (!name.empty() && r > 0) {
        s.files[name].dirty.emplace_back(at, static_cast<size_t>(r));
        s.log("write " + name + " " + std::to_string(at) + " " + std::to_string(r));
    }
    return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }

int fdatasync(int fd) { return shim().sync(fd, shim().real_fdatasync); }

int fsync(int fd) { return shim().sync(fd, shim().real_fsync); }

}  // extern "C"
