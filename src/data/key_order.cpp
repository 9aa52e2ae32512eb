// Reading in key order: SET places the position, NEXT and PREVIOUS read the
// record after or before it, SKIP moves it without reading, and the end tests
// report its flags. The position and its flags live in the file state; the
// entries walked are the leaf entries of the order key.
//
// The states of the position each operation leaves: s at-start, e at-end,
// r restart, f stay-forward, b stay-backward, d set-done, p reposition;
// a letter: set, "-": cleared, "?": either, "=": as it was.
//
//   operation                      s e r f b d p  place
//   OPEN                           s e - - - - -  none
//   SET(key), entries              - - r f b d -  as it was
//   SET(key), no entries           s e - f b d -  none
//   SET(key, key2), equal          - - - f b d -  that entry
//   SET(key, key2), greater        ? - - f - d -  that entry (s: the first)
//   SET(key, key2), beyond all     - e - - b d -  the last entry
//   NEXT, read                     - ? - - - - ?  the entry read (e: the last)
//   NEXT, past the end             - e - - ? - ?  as it was (b: an end was passed)
//   PREVIOUS, read                 ? - - - - - ?  the entry read (s: the first)
//   PREVIOUS, before the start     s - - f ? - ?  as it was
//   SKIP, within the entries       ? ? - - - ? -  the entry landed on
//   SKIP, off the end              - e r - - ? -  the last entry
//   SKIP, off the front            s - r - - ? -  the first entry
//
// Reposition survives NEXT and PREVIOUS only when SET placed the position and
// the entry there is gone: the read after them finds the place again. NEXT and
// PREVIOUS on a closed file, before any SET or with no slots set only e (s);
// SKIP on a file without live records sets only s and e, and without an order
// key only clears s, e, f and b. ADD and PUT recompute s and e against the
// position's record (both cleared under restart) and set p when an insert
// rewrites the position's leaf; DELETE moves the place with the entries under
// it, setting f or b, and sets s or e when the place's entry becomes the
// first or the last. Every state keeps:
//   - reposition only with a place (the leaf an insert rewrote);
//   - without reposition or restart the place agrees with its leaf: the
//     index at most the leaf's count, the record number the entry's there (0
//     past the last). Under restart the place is never used, and SET keeps
//     it as it was, whatever an insert did to its leaf before.
// check_position() tests both, and each operation's wrapper below its row.
#include <cstring>

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/check.h"
#include "platform/failure.h"

namespace vm::data {

namespace {

constexpr size_t kReadAhead = 16;  // slots asked for ahead on entering a leaf

constexpr const char* kSetOpenFailed = "FILE SYSTEM ERROR IN SET";

uint16_t report(uint16_t code) {
    platform::set_error_code(code);
    return code;
}

enum class Refind { kNext, kPrevious, kSkip };

// Finds the position again after an insert rewrote its leaf: the position
// entry exactly, or (when it is gone and SET placed the position) its value
// alone; else the first entry after the place where it was.
void refind(KeyedFile& f, Refind kind) {
    KeyOrderState& p = f.pos;
    Key& k = *f.order;
    bool exact = false;
    KeyPos at = k.kf.find_entry(k.pos_value.data(), k.pos_rec, exact);
    if (!exact && p.set_done) {
        KeyFile::FindResult r;
        at = k.kf.find_value(k.pos_value.data(), r);
    }
    p.at = at;
    switch (kind) {
    case Refind::kNext:
        // A surviving entry is stepped over, a vanished one's successor read.
        if (p.set_done || !exact) p.stay_forward = true;
        break;
    case Refind::kPrevious:
        // A vanished entry's predecessor is the entry before the one found.
        // A surviving entry keeps the flag as it was, so the entry PREVIOUS
        // was about to read is still the one read.
        if (p.set_done && exact) p.stay_backward = true;
        else if (!exact) p.stay_backward = false;
        break;
    case Refind::kSkip:
        break;
    }
    if (kind == Refind::kSkip || !p.set_done) p.reposition = false;
}

// Reads the record of a key entry. A key entry naming no slot of the data
// file means the key file no longer matches it.
bool read_entry_record(KeyedFile& f, const KeyPos& at) {
    if (at.rec == 0 || at.rec > f.df.header().slot_count) platform::halt(kKeyMustBeRebuilt, f.order->kf.path());
    return f.load_record(at.rec);
}

// The position entry after a read: the record's number and its key value,
// which is the saved value just built from the record read.
void note_position_entry(KeyedFile& f) {
    Key& k = *f.order;
    k.pos_rec = f.pos.at.rec;
    k.pos_value = k.saved;
}

void set_common(KeyedFile& f, Key& k) {
    f.open_or_halt(kImplicitOpenFailed, kSetOpenFailed);
    f.order = &k;
    KeyOrderState& p = f.pos;
    p.at_start = p.at_end = p.stay_forward = p.stay_backward = p.restart = p.reposition = false;
}

void set_empty(KeyOrderState& p) {
    p.at_start = p.at_end = p.stay_forward = p.stay_backward = true;
    p.at = KeyPos{};
}

uint16_t set_order(Key& k) {
    platform::set_error_code(0);
    KeyedFile& f = k.file();
    set_common(f, k);
    KeyOrderState& p = f.pos;
    if (k.kf.header().entry_count == 0) {
        set_empty(p);
    } else {
        p.restart = p.stay_forward = p.stay_backward = true;
    }
    p.set_done = true;
    return 0;
}

uint16_t set_order_at(Key& k, Key& k2) {
    platform::set_error_code(0);
    KeyedFile& f = k.file();
    set_common(f, k);
    KeyOrderState& p = f.pos;
    if (k2.kf.header().entry_count == 0) {
        set_empty(p);
        p.set_done = true;
        return 0;
    }
    build_key_value(k2.decl(), k2.file().record(), k2.pos_value.data());
    if (&k != &k2) k.pos_value = k2.pos_value;
    KeyFile::FindResult r;
    const KeyPos at = k.kf.find_value(k2.pos_value.data(), r);
    if (r == KeyFile::kFoundEqual) {
        p.at = at;
        p.stay_forward = p.stay_backward = true;
    } else if (r == KeyFile::kFoundGreater) {
        p.at = at;
        p.stay_forward = true;
        p.stay_backward = false;
        if (at.rec == k.kf.header().first_record) p.at_start = true;
    } else {
        p.at = k.kf.last();
        p.at_end = true;
        p.stay_backward = true;
    }
    k.pos_rec = p.at.rec;
    p.set_done = true;
    return 0;
}

uint16_t read_next(KeyedFile& f) {
    platform::set_error_code(0);
    KeyOrderState& p = f.pos;
    if (!f.is_open() || f.order == nullptr || f.df.header().slot_count == 0) {
        p.at_end = true;
        return report(kRecordNotAvailable);
    }
    Key& k = *f.order;
    p.at_start = p.at_end = p.stay_backward = false;
    f.valid = false;

    KeyPos cand;
    KeyPos was;
    bool had_place = false;
    if (p.restart) {
        p.restart = p.stay_forward = p.reposition = p.set_done = false;
        was = p.at;
        cand = k.kf.first();
    } else {
        if (p.reposition) refind(f, Refind::kNext);
        was = p.at;
        had_place = !was.none();
        p.set_done = false;
        if (p.stay_forward) {
            p.stay_forward = false;
            cand = k.kf.entry_at(p.at);
        } else {
            cand = k.kf.after(p.at);
        }
    }
    // Entering a leaf, the slots of its next entries are asked for ahead:
    // a page reads them one after another.
    if (!cand.none() && cand.node != was.node) {
        uint32_t recs[kReadAhead];
        const size_t n = k.kf.records_from(cand, recs, kReadAhead);
        for (size_t i = 0; i < n; ++i) f.df.prefetch_slot(recs[i]);
    }
    for (;;) {
        if (cand.none()) {
            p.at = was;
            p.at_end = true;
            if (had_place) p.stay_backward = true;
            return report(kRecordNotAvailable);
        }
        p.at = cand;
        if (read_entry_record(f, cand)) break;
        had_place = true;
        cand = k.kf.after(cand);  // a deleted slot: the entry after it
    }
    if (cand.rec == k.kf.header().last_record) p.at_end = true;
    note_position_entry(f);
    p.stay_forward = false;
    return 0;
}

uint16_t read_previous(KeyedFile& f) {
    platform::set_error_code(0);
    KeyOrderState& p = f.pos;
    if (!f.is_open() || f.order == nullptr || f.df.header().slot_count == 0) {
        p.at_start = true;
        return report(kRecordNotAvailable);
    }
    Key& k = *f.order;
    p.at_start = p.at_end = p.stay_forward = false;
    f.valid = false;

    KeyPos cand;
    KeyPos was;
    if (p.restart) {
        p.restart = p.reposition = p.set_done = false;
        was = p.at;
        cand = k.kf.last();
    } else {
        if (p.reposition) refind(f, Refind::kPrevious);
        was = p.at;
        p.set_done = false;
        if (p.stay_backward) {
            p.stay_backward = false;
            cand = k.kf.entry_at(p.at);
        } else {
            cand = k.kf.before(p.at);
        }
    }
    for (;;) {
        if (cand.none()) {
            p.at = was;
            p.at_start = true;
            p.stay_forward = true;
            return report(kRecordNotAvailable);
        }
        p.at = cand;
        if (read_entry_record(f, cand)) break;
        cand = k.kf.before(cand);
    }
    if (cand.rec == k.kf.header().first_record) p.at_start = true;
    note_position_entry(f);
    p.stay_backward = false;
    return 0;
}

uint16_t skip_entries(KeyedFile& f, int32_t n) {
    platform::set_error_code(0);
    if (!f.is_open() || n == 0) return 0;
    KeyOrderState& p = f.pos;
    if (f.df.live_count() == 0) {
        p.at_start = p.at_end = true;
        return 0;
    }
    p.at_start = p.at_end = p.stay_forward = p.stay_backward = false;
    if (f.order == nullptr || !f.order->kf.is_open()) return 0;
    Key& k = *f.order;

    int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
    if (p.restart) {
        p.restart = p.set_done = false;
        if (n > 0) {
            p.at = k.kf.first();
            --steps;
        } else {
            p.at = k.kf.last();
        }
    } else if (p.reposition) {
        refind(f, Refind::kSkip);
    }
    p.reposition = false;

    for (; steps > 0; --steps) {
        const KeyPos to = n > 0 ? k.kf.after(p.at) : k.kf.before(p.at);
        if (to.none()) {
            // Ran off an end: the position stays on the end entry and the
            // next read starts over from there.
            if (n > 0) {
                p.at = k.kf.last();
                p.at_end = true;
            } else {
                p.at = k.kf.first();
                p.at_start = true;
            }
            p.restart = true;
            break;
        }
        p.at = to;
    }
    if (n > 0 && p.at.rec == k.kf.header().last_record) p.at_end = true;
    if (n < 0 && p.at.rec == k.kf.header().first_record) p.at_start = true;

    const KeyPos here = k.kf.entry_at(p.at, k.pos_value.data());
    if (!here.none()) k.pos_rec = here.rec;
    return 0;
}

// The rows of the table above that each operation can leave (used only in
// the builds that check invariants).
[[maybe_unused]] void check_set(const KeyedFile& f) {
    const KeyOrderState& p = f.pos;
    VM_ASSERT(p.set_done && !p.reposition);
    VM_ASSERT(!p.restart || (p.stay_forward && p.stay_backward && !p.at_start && !p.at_end));
    VM_ASSERT(p.restart || p.at_end || !p.at.none());
}

[[maybe_unused]] void check_read(const KeyedFile& f, uint16_t e, bool forward) {
    const KeyOrderState& p = f.pos;
    if (e != 0) {
        VM_ASSERT(forward ? p.at_end : p.at_start);
        return;
    }
    VM_ASSERT(!p.restart && !p.stay_forward && !p.stay_backward && !p.set_done && !p.at.none());
    VM_ASSERT(forward ? !p.at_start : !p.at_end);
}

[[maybe_unused]] void check_skip(const KeyedFile& f, int32_t n) {
    const KeyOrderState& p = f.pos;
    VM_ASSERT(!p.reposition && !p.stay_forward && !p.stay_backward);
    VM_ASSERT(!p.restart || (n > 0 ? p.at_end && !p.at_start : p.at_start && !p.at_end));
}

}  // namespace

void KeyedFile::check_position() const {
    if constexpr (!platform::kCheckInvariants) return;
    VM_ASSERT(!pos.reposition || !pos.at.none());
    if (order != nullptr && order->kf.is_open() && !pos.reposition && !pos.restart && !pos.at.none())
        VM_ASSERT(order->kf.place_agrees(pos.at));
}

uint16_t SET(Key& k) {
    const uint16_t e = set_order(k);
    if constexpr (platform::kCheckInvariants) {
        k.file().check_position();
        check_set(k.file());
    }
    return e;
}

uint16_t SET(Key& k, Key& k2) {
    const uint16_t e = set_order_at(k, k2);
    if constexpr (platform::kCheckInvariants) {
        k.file().check_position();
        check_set(k.file());
    }
    return e;
}

uint16_t NEXT(KeyedFile& f) {
    const uint16_t e = read_next(f);
    if constexpr (platform::kCheckInvariants) {
        f.check_position();
        check_read(f, e, true);
    }
    return e;
}

uint16_t PREVIOUS(KeyedFile& f) {
    const uint16_t e = read_previous(f);
    if constexpr (platform::kCheckInvariants) {
        f.check_position();
        check_read(f, e, false);
    }
    return e;
}

uint16_t SKIP(KeyedFile& f, int32_t n) {
    // Whether SKIP reaches its steps (the rows of the table) or leaves early.
    const bool steps = f.is_open() && n != 0 && f.df.live_count() != 0 && f.order != nullptr && f.order->kf.is_open();
    const uint16_t e = skip_entries(f, n);
    if constexpr (platform::kCheckInvariants) {
        f.check_position();
        if (steps) check_skip(f, n);
    }
    return e;
}

bool IS_EOF(KeyedFile& f) { return !f.is_open() || f.df.live_count() == 0 || f.pos.at_end; }

bool IS_BOF(KeyedFile& f) { return !f.is_open() || f.df.live_count() == 0 || f.pos.at_start; }

}  // namespace vm::data
