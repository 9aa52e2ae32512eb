#include "data/folder_lock.h"

namespace vm::data {

FolderLock::FolderLock(const std::string& path) {
    // A folder that cannot be locked for any other reason (a file system
    // without such locks) is made in as before.
    contended_ = platform::files().lock_folder(folder_of(path), kWaitMs, h_) == platform::kDosSharingViolation;
}

FolderLock::~FolderLock() {
    if (h_ != platform::kNoHandle) platform::files().close(h_);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace vm::data
