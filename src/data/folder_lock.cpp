#include "data/folder_lock.h"
#include "platform/path_parts.h"

namespace vm::data {

FolderLock::FolderLock(const std::string& path) {
    // A folder that cannot be locked for any other reason (a file system
    // without such locks) is made in as before.
    contended_ =
        platform::files().lock_folder(platform::folder_part(path), kWaitMs, h_) == platform::kDosSharingViolation;
}

FolderLock::~FolderLock() {
    if (h_ != platform::kNoHandle) platform::files().close(h_);
}

}  // namespace vm::data
