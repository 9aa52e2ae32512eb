#include "data/folder_lock.h"
#include "platform/path_parts.h"

namespace vm::data {

FolderLock::FolderLock(const std::string& path, bool exclusive) {
    // A folder that cannot be locked for any other reason (a file system
    // without such locks) is used as before.
    contended_ = platform::files().lock_folder(platform::folder_part(path), exclusive, kWaitMs, h_) ==
                 platform::kDosSharingViolation;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    if (h_ != platform::kNoHandle) platform::files().close(h_);
    h_ = platform::kNoHandle;
}

}  // namespace vm::data
