/*
 * Repeats commit, prompt and rewrite until a commit succeeds or an error stays.
 */
#include "data/commit.h"

#include "platform/failure.h"

namespace vm::data {

uint16_t commit_rewriting(platform::Handle h, const std::function<uint16_t()>& rewrite) {
    for (;;) {
        const uint16_t e = platform::files().commit(h);
        if (e == platform::kDosOk) return e;
        if (!platform::critical_retry(e, true, h)) return e;
        // A failed rewrite ends the loop with its own error.
        if (uint16_t w = rewrite()) return w;
    }
}

}  // namespace vm::data
