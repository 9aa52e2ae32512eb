// The lock on the folder of the loan files, held while the pair of files
// under their names may change: exclusive while CREATE makes the files (and
// until OPEN holds the data file's writer lock) and while a switch renames
// a staged pair into place; shared while a reader opens the data file, its
// key file and the journal, so that it gets one pair, never the old data
// file with the new key file.
//
// Two programs started at once in an empty folder both find no LENDO.DAT;
// without this lock the second would make its files over the first one's
// while the first already uses them. With it the second waits the few
// milliseconds the first needs, then finds LENDO.DAT in use and leaves it
// alone.
#pragma once

#include <string>

#include "platform/file_service.h"

namespace vm::data {

class FolderLock {
public:
    // Locks the folder that holds the file `path`.
    explicit FolderLock(const std::string& path, bool exclusive = true);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Another program kept the folder locked for the whole wait.
    bool contended() const { return contended_; }
    void release();

    static constexpr int kWaitMs = 5000;

private:
    platform::Handle h_ = platform::kNoHandle;
    bool contended_ = false;
};

}  // namespace vm::data
