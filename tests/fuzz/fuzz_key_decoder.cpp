// Fuzzes the key decoder with arbitrary terminal input. The first byte
// chooses the keyboard services (bit 0), the Num Lock bit (bit 1), the sizes
// of the pieces the rest is fed in (bits 2-5) and the function-key table
// (bit 6: rxvt's). Checks: no crash; the held bytes and the key queue stay
// bounded; every key has a word, or is a character without a CP437 form;
// the same bytes give the same keys and the same Num Lock state whatever
// pieces they come in; after the escape timeout nothing is held.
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
    uint8_t locks = 0;
};

void check_bounds(const KeyDecoder& d) {
    if (d.held_bytes() > KeyDecoder::kMaxSequence + 8) std::abort();
    if (d.queued() > KeyDecoder::kMaxQueued) std::abort();
}

// Feeds the input in pieces of 1 to `piece` bytes (0: all at once), with the
// timeout between pieces when `expire_between` says so.
Result run(std::string_view in, size_t piece, bool enhanced, uint8_t locks, bool expire_between,
           vm::platform::FunctionKeys table) {
    KeyDecoder d;
    d.set_enhanced(enhanced);
    d.set_function_keys(table);
    Result r;
    size_t step = 0;
    while (!in.empty()) {
        size_t n = piece == 0 ? in.size() : 1 + (step++ * 7919) % piece;
        if (n > in.size()) n = in.size();
        d.feed(in.substr(0, n), locks);
        locks = d.lock_state();
        in.remove_prefix(n);
        check_bounds(d);
        if (expire_between) {
            d.expire(locks);
            locks = d.lock_state();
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
    r.locks = d.lock_state();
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
    const auto table = (mode & 0x40) ? vm::platform::FunctionKeys::kRxvt : vm::platform::FunctionKeys::kStandard;

    // Keys are only taken while feeding when the queue could fill up; the
    // comparison holds for inputs that stay below the queue's bound.
    const Result whole = run(in, 0, enhanced, locks, false, table);
    const Result pieces = run(in, piece, enhanced, locks, false, table);
    if (whole.keys.size() < KeyDecoder::kMaxQueued) {
        if (whole.keys.size() != pieces.keys.size() || whole.brk != pieces.brk || whole.suspend != pieces.suspend ||
            whole.locks != pieces.locks) {
            std::abort();
        }
        for (size_t i = 0; i < whole.keys.size(); ++i) {
            if (!(whole.keys[i] == pieces.keys[i])) std::abort();
        }
    }
    run(in, piece, enhanced, locks, true, table);
    return 0;
}
