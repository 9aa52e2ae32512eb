// Commits that tell the truth. When fdatasync fails, Linux may already have
// thrown away the pages it could not write and marked them clean: a second
// fdatasync then reports success for data that is not on the disk. So a
// failed commit is put to the critical-error prompt, and Retry writes again,
// from the program's own copy, everything written to the file since its
// last commit that worked, and only then syncs again. Only a sync after such
// a rewrite counts.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/file_service.h"

namespace vm::data {

// Commits the file open as h. On a failure the user retries, rewrite() is
// called (it writes every piece again and returns the DOS error of that) and
// the commit is made again. Returns 0, or the DOS error of a failure that
// stays: the user chose Abort, the error is not one the prompt handles, no
// prompt is installed, or the rewrite failed.
uint16_t commit_rewriting(platform::Handle h, const std::function<uint16_t()>& rewrite);

}  // namespace vm::data
