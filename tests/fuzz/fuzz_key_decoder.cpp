// Fuzzes the key decoder with arbitrary terminal input. The first byte
// chooses the keyboard services, the Num Lock bit and the sizes of the
// pieces the rest is fed in. Checks: no crash; the held bytes and the key
// queue stay bounded; every key has a word; the same bytes give the same
// keys whatever pieces they come in; after the escape timeout nothing is
// held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"

using vm::platform::KeyDecoder;
using vm::platform::KeyEvent;

namespace {

struct Result {
    std::vector<KeyEvent> keys;
    bool brk = false;
    bool suspend = false;
};

void check_bounds(const KeyDecoder& d) {
    if (d.held_bytes() > KeyDecoder::kMaxSequence + 8) std::abort();
    if (d.queued() > KeyDecoder::kMaxQueued) std::abort();
}

// Feeds the input in pieces of 1 to `piece` bytes (0: all at once), with the
// timeout between pieces when `expire_between` says so.
Result run(std::string_view in, size_t piece, bool enhanced, uint8_t locks, bool expire_between) {
    KeyDecoder d;
    d.set_enhanced(enhanced);
    Result r;
    size_t step = 0;
    while (!in.empty()) {
        size_t n = piece == 0 ? in.size() : 1 + (step++ * 7919) % piece;
        if (n > in.size()) n = in.size();
        d.feed(in.substr(0, n), locks);
        in.remove_prefix(n);
        check_bounds(d);
        if (expire_between) {
            d.expire(locks);
            if (d.holding()) std::abort();
        }
        KeyEvent k;
        while (d.next(k)) {
            if (k.word == 0 && !k.no_form) std::abort();
            r.keys.push_back(k);
        }
        r.brk |= d.take_break();
        r.suspend |= d.take_suspend();
    }
    d.expire(locks);
    if (d.holding()) std::abort();
    KeyEvent k;
    while (d.next(k)) {
        if (k.word == 0 && !k.no_form) std::abort();
        r.keys.push_back(k);
    }
    r.brk |= d.take_break();
    r.suspend |= d.take_suspend();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool enhanced = mode & 1;
    const uint8_t locks = (mode & 2) ? vm::platform::kNumLock : 0;
    const size_t piece = 1 + ((mode >> 2) & 15);

    // Keys are only taken while feeding when the queue could fill up; the
    // comparison holds for inputs that stay below the queue's bound.
    const Result whole = run(in, 0, enhanced, locks, false);
    const Result pieces = run(in, piece, enhanced, locks, false);
    if (whole.keys.size() < KeyDecoder::kMaxQueued) {
        if (whole.keys.size() != pieces.keys.size() || whole.brk != pieces.brk || whole.suspend != pieces.suspend) {
            std::abort();
        }
        for (size_t i = 0; i < whole.keys.size(); ++i) {
            if (!(whole.keys[i] == pieces.keys[i])) std::abort();
        }
    }
    run(in, piece, enhanced, locks, true);
    return 0;
}
