// The record operations on a keyed file: open, create, close, read by
// number, add, change, delete, and the counts. Key-order reading is in
// key_order.cpp.
#include "data/record_ops.h"

#include <cstring>

#include "data/dos_path.h"
#include "data/error_codes.h"
#include "data/folder_lock.h"
#include "data/state.h"
#include "data/keyed_file.h"
#include "platform/check.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

namespace {

constexpr const char* kGetOpenFailed = "ERROR FROM GET";
constexpr const char* kAddOpenFailed = "FILE SYSTEM ERROR IN ADD";
constexpr const char* kCountOpenFailed = "FILE SYSTEM ERROR IN COUNT";

uint16_t report(uint16_t code) {
    platform::set_error_code(code);
    return code;
}

// Every keyed file of the program, for the end of the run and the dump file.
KeyedFile* const* all_files(size_t& n) {
    static KeyedFile* const files[] = {&TAP()};
    n = sizeof files / sizeof files[0];
    return files;
}

// The key flags in force: the duplicate and blank rules come from the key
// file's header, the case rule from the declaration.
bool forbids_duplicates(Key& k) { return !(k.kf.header().flags & kKeyDuplicates); }

// After an add or a change of the order key: at-end and at-start say whether
// the position's record is the key's last or first; both clear on restart.
void recompute_ends(KeyedFile& f, Key& k) {
    if (f.order != &k) return;
    if (f.pos.restart) {
        f.pos.at_end = false;
        f.pos.at_start = false;
        return;
    }
    f.pos.at_end = f.pos.at.rec == k.kf.header().last_record;
    f.pos.at_start = f.pos.at.rec == k.kf.header().first_record;
}

KeyOrderState* watch_for(KeyedFile& f, Key& k) { return f.order == &k ? &f.pos : nullptr; }

}  // namespace

LoanRecord& RECORD() { return state().record; }

KeyedFile& TAP() {
    static KeyedFile f(loan_declaration(), reinterpret_cast<uint8_t*>(&RECORD()));
    return f;
}

Key& TAP_LENDO_KEY() { return TAP().key(0); }

uint16_t OPEN(KeyedFile& f) {
    platform::set_error_code(0);
    return report(f.open_storage());
}

uint16_t CREATE(KeyedFile& f) {
    platform::set_error_code(0);
    std::string path;
    if (!qualify_data_path(f.decl().name, path, f.folder())) return report(kInvalidFilename);
    if (!(f.decl().attributes & kAttrCreate)) return report(kNoCreateAttribute);
    if (f.is_open()) f.close_storage();

    // The folder stays locked until OPEN holds the data file's lock.
    FolderLock making(path);
    if (making.contended()) {
        platform::report_in_use(path, 0);
        return report(kFileAlreadyLocked);
    }
    if (uint16_t e = f.create_storage(path)) return report(e);
    return OPEN(f);
}

uint16_t CLOSE(KeyedFile& f) {
    platform::set_error_code(0);
    if (!f.is_open()) return report(kFileNotOpen);
    // This program never holds records or locks the file, so there is
    // nothing to release or write back: every update is on disk already.
    f.close_storage();
    return 0;
}

uint16_t GET(KeyedFile& f, uint32_t n) {
    platform::set_error_code(0);
    f.valid = false;
    f.open_or_halt(0, kGetOpenFailed);
    const DataHeader& h = f.df.header();
    if (f.df.live_count() == 0 || n == 0 || n > h.slot_count) return report(kRecordNotFound);
    if (!f.load_record(n)) return report(kRecordNotFound);
    return 0;
}

uint16_t ADD(KeyedFile& f) {
    platform::set_error_code(0);
    f.open_or_halt(0, kAddOpenFailed);
    std::vector<uint8_t> v;
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        if (!forbids_duplicates(k)) continue;
        v.assign(k.length(), ' ');
        build_key_value(k.decl(), f.record(), v.data());
        if (!(k.kf.header().flags & kKeyBlanks) && key_value_blank(v.data(), v.size())) continue;
        if (k.kf.exists(v.data())) return report(kDuplicateKey);
    }

    const uint32_t n = f.df.plan_add(f.record());
    f.current = n;
    f.valid = true;
    f.slot_status = kSlotAdded;
    f.slot_link = 0;
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        build_key_value(k.decl(), f.record(), k.saved.data());
        k.kf.plan_insert(n, k.saved.data(), watch_for(f, k));
        recompute_ends(f, k);
    }
    f.commit_edit();
    f.check_position();
    // Under restart the ends were cleared (recompute_ends).
    if constexpr (platform::kCheckInvariants) VM_ASSERT(!f.pos.restart || !(f.pos.at_start || f.pos.at_end));
    return 0;
}

uint16_t PUT(KeyedFile& f) {
    platform::set_error_code(0);
    if (!f.is_open() || !f.valid) return report(kRecordNotAvailable);
    std::vector<std::vector<uint8_t>> values(f.key_count());
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        values[i].assign(k.length(), ' ');
        build_key_value(k.decl(), f.record(), values[i].data());
        const bool changed = values[i] != k.saved;
        if (!changed || !forbids_duplicates(k)) continue;
        if (!(k.kf.header().flags & kKeyBlanks) && key_value_blank(values[i].data(), values[i].size())) continue;
        if (k.kf.exists(values[i].data())) return report(kDuplicateKey);
    }

    // The old entries go first, then the slot, then the new entries.
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        if (values[i] != k.saved) k.kf.plan_remove(f.current, k.saved.data(), watch_for(f, k));
    }
    f.stage_keys();
    f.slot_status = static_cast<uint8_t>((f.slot_status | kSlotChanged) & ~kSlotHeld);
    f.df.plan_rewrite(f.current, f.slot_status, f.slot_link, f.record());
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        if (values[i] == k.saved) continue;
        k.kf.plan_insert(f.current, values[i].data(), watch_for(f, k));
        recompute_ends(f, k);
        k.saved = values[i];
    }
    f.commit_edit();
    f.check_position();
    return 0;
}

uint16_t DELETE(KeyedFile& f) {
    platform::set_error_code(0);
    if (!f.is_open() || !f.valid) return report(kRecordNotAvailable);
    for (size_t i = 0; i < f.key_count(); ++i) {
        Key& k = f.key(i);
        // The saved value, not the record area: the entry of the record as
        // it was read goes, whatever the procedure put in the area since.
        k.kf.plan_remove(f.current, k.saved.data(), watch_for(f, k));
    }
    f.df.plan_remove(f.current, f.slot_status);
    f.slot_status = static_cast<uint8_t>((f.slot_status | kSlotDeleted) & ~kSlotHeld);
    f.valid = false;
    f.commit_edit();
    f.check_position();
    return 0;
}

uint32_t POINTER(KeyedFile& f) { return f.is_open() && f.valid ? f.current : 0; }

uint32_t COUNT(KeyedFile& f) {
    const uint16_t kept = platform::error_code();
    f.open_or_halt(kImplicitOpenFailed, kCountOpenFailed);
    platform::set_error_code(kept);
    return f.df.live_count();
}

uint32_t COUNT(Key& k) {
    platform::set_error_code(0);
    k.file().open_or_halt(kImplicitOpenFailed, kCountOpenFailed);
    return k.kf.header().entry_count;
}

void BLANKRECORD(KeyedFile& f) { std::memset(f.record(), ' ', f.decl().record_length); }

void close_all_files() {
    size_t n = 0;
    KeyedFile* const* list = all_files(n);
    for (size_t i = 0; i < n; ++i) list[i]->close_storage();
}

void idle_files(uint32_t now_ticks) {
    size_t n = 0;
    KeyedFile* const* list = all_files(n);
    for (size_t i = 0; i < n; ++i) list[i]->idle(now_ticks);
}

std::string path_of_handle(int handle) {
    for (const OpenFileInfo& f : open_files())
        if (f.handle == handle) return f.path;
    size_t n = 0;
    KeyedFile* const* list = all_files(n);
    for (size_t i = 0; i < n; ++i)
        if (list[i]->journal().is_open() && list[i]->journal().handle() == handle) return list[i]->journal().path();
    return "";
}

std::vector<OpenFileInfo> open_files() {
    std::vector<OpenFileInfo> out;
    size_t n = 0;
    KeyedFile* const* list = all_files(n);
    // Under DOS 3 and later the files are opened deny-none: shared.
    const bool shared = !platform::has_console() || platform::console().dos_version().major >= 3;
    for (size_t i = 0; i < n; ++i) {
        KeyedFile& f = *list[i];
        if (!f.is_open()) continue;
        out.push_back({f.df.handle(), "FILE", shared ? 'S' : 'C', f.path()});
        for (size_t j = 0; j < f.key_count(); ++j) {
            Key& k = f.key(j);
            if (k.kf.is_open()) out.push_back({k.kf.handle(), "KEY", ' ', k.kf.path()});
        }
    }
    return out;
}

void reset_data_layer() {
    size_t n = 0;
    KeyedFile* const* list = all_files(n);
    for (size_t i = 0; i < n; ++i) list[i]->reset();
    state() = State{};
}

}  // namespace vm::data
