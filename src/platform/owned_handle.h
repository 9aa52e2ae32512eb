// A handle from the file service that closes itself when it goes, on every
// way out of the code that opened it, unless it was handed on first
// (release). For the files a function opens for a while: the loan files'
// own handles belong to the objects that hold them (DataFile, KeyFile,
// Journal), which close them in their own close.
#pragma once

#include <cstdint>

#include "platform/file_service.h"

namespace vm::platform {

struct OwnedHandle {
    Handle h = kNoHandle;

    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle) : h(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : h(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            close();
            h = other.release();
        }
        return *this;
    }
    ~OwnedHandle() { close(); }

    // Closes it now: the DOS error of the close (kDosOk when none was open).
    uint16_t close() {
        if (h == kNoHandle) return kDosOk;
        const uint16_t e = files().close(h);
        h = kNoHandle;
        return e;
    }
    // Hands the handle on: it is no longer closed here.
    Handle release() {
        const Handle out = h;
        h = kNoHandle;
        return out;
    }
};

}  // namespace vm::platform
