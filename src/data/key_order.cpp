// Reading in key order: SET places the position, NEXT and PREVIOUS read the
// record after or before it, SKIP moves it without reading, and the end tests
// report its flags. The position and its flags live in the file state; the
// entries walked are the leaf entries of the order key.
#include <cstring>

#include "data/error_codes.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"

namespace vm::data {

namespace {

constexpr const char* kSetOpenFailed = "FILE SYSTEM ERROR IN SET";

uint16_t report(uint16_t code) {
    set_error_code(code);
    return code;
}

enum class Refind { kNext, kPrevious, kSkip };

// Finds the position again after an insert rewrote its leaf: the position
// entry exactly, or (when it is gone and SET placed the position) its value
// alone; else the first entry after the place where it was.
void refind(KeyedFile& f, Refind kind) {
    Position& p = f.pos;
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
    if (at.rec == 0 || at.rec > f.df.header().slot_count) halt(kKeyMustBeRebuilt, f.order->kf.path());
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
    Position& p = f.pos;
    p.at_start = p.at_end = p.stay_forward = p.stay_backward = p.restart = p.reposition = false;
}

void set_empty(Position& p) {
    p.at_start = p.at_end = p.stay_forward = p.stay_backward = true;
    p.at = KeyPos{};
}

}  // namespace

uint16_t SET(Key& k) {
    set_error_code(0);
    KeyedFile& f = k.file();
    set_common(f, k);
    Position& p = f.pos;
    if (k.kf.header().entry_count == 0) {
        set_empty(p);
    } else {
        p.restart = p.stay_forward = p.stay_backward = true;
    }
    p.set_done = true;
    return 0;
}

uint16_t SET(Key& k, Key& k2) {
    set_error_code(0);
    KeyedFile& f = k.file();
    set_common(f, k);
    Position& p = f.pos;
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

uint16_t NEXT(KeyedFile& f) {
    set_error_code(0);
    Position& p = f.pos;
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

uint16_t PREVIOUS(KeyedFile& f) {
    set_error_code(0);
    Position& p = f.pos;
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

uint16_t SKIP(KeyedFile& f, int32_t n) {
    set_error_code(0);
    if (!f.is_open() || n == 0) return 0;
    Position& p = f.pos;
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

bool IS_EOF(KeyedFile& f) { return !f.is_open() || f.df.live_count() == 0 || f.pos.at_end; }

bool IS_BOF(KeyedFile& f) { return !f.is_open() || f.df.live_count() == 0 || f.pos.at_start; }

}  // namespace vm::data
