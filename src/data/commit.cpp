// Commit after every round of writes: when it returns, the data file and
// every changed key file are on disk, not only in the page cache.
#include "data/commit.h"

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "platform/failure.h"

namespace vm::data {

uint16_t commit_rewriting(platform::Handle h, const std::function<uint16_t()>& rewrite) {
    for (;;) {
        const uint16_t e = platform::files().commit(h);
        if (e == platform::kDosOk) return e;
        if (!platform::critical_retry(e, true, h)) return e;
        if (uint16_t w = rewrite()) return w;
    }
}

void KeyedFile::commit_all() {
    // Every file's changes start towards the disk first, so that the waits
    // of the commits below overlap instead of adding up.
    df.start_commit();
    for (auto& k : keys_) k->kf.start_commit();
    if (uint16_t e = df.commit()) {
        platform::set_dos_error(e);
        platform::halt(kInvalidDataFile, df.path());
    }
    for (auto& k : keys_) {
        if (uint16_t e = k->kf.commit()) {
            platform::set_dos_error(e);
            platform::halt(kInvalidKeyFile, k->kf.path());
        }
    }
}

}  // namespace vm::data
