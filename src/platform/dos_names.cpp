/*
 * Tries the exact spelling with a single lstat and scans the folder only when that fails, keeping
 * the smallest match in byte order.
 */
#include "platform/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace vm::platform {

bool entry_for_dos_name(const std::string& dir, const std::string& name, std::string& entry) {
    if (name.empty()) return false;
    const std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an
    // entry.
    if (::lstat(exact.c_str(), &st) == 0) {
        entry = name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    std::string best;
    bool any = false;
    while (const dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (!any || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
        any = true;
    }
    ::closedir(d);
    if (any) entry = best;
    return any;
}

}  // namespace vm::platform
