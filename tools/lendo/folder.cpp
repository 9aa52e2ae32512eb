#include "folder.h"

#include <sys/stat.h>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/error_codes.h"
#include "data/file_swap.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "errors.h"

namespace lendo {

namespace {

using vm::platform::files;

long g_holder = 0;
void note_holder(std::string_view, long pid) { g_holder = pid; }

std::string where(const std::string& dir) { return dir == "." ? "the current folder" : dir; }

void say_in_use(const std::string& dir, std::ostream& err) {
    err << "lendo: LENDO.DAT in " << where(dir) << " is in use by another program";
    if (g_holder > 0) err << " (process " << g_holder << ")";
    err << "; nothing was done\n";
}

std::string data_name() { return vm::data::loan_declaration().name; }

// The station lock bit of the data file's header. The data layer's open
// would wait for it to clear, which without a console is for ever.
bool station_locked(const std::string& path) {
    vm::platform::Handle h = vm::platform::kNoHandle;
    if (files().open(path, true, h) != 0) return false;
    uint8_t raw[vm::data::kDataHeaderSize];
    size_t got = 0;
    const uint16_t e = files().read_at(h, 0, raw, sizeof raw, got);
    files().close(h);
    if (e != 0 || got < sizeof raw) return false;
    const vm::data::DataHeader hdr = vm::data::decode_data_header(raw);
    return hdr.signature == vm::data::kDataSignature && (hdr.attributes & vm::data::kAttrLocked);
}

}  // namespace

bool folder_ok(const std::string& dir, std::ostream& err) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    err << "lendo: no such folder: " << dir << "\n";
    return false;
}

std::string check_advice(const std::string& dir) {
    return dir == "." ? "run `lendo check`" : "run `lendo check " + dir + "`";
}

int recover_folder(const std::string& dir, std::ostream& err) {
    std::string error;
    switch (vm::data::finish_pending_switch(dir, error)) {
    case vm::data::PendingSwitch::kNone: return kExitSound;
    case vm::data::PendingSwitch::kFinished:
        err << "lendo: an interrupted import in " << where(dir) << " was finished: its loans are in place\n";
        return kExitSound;
    case vm::data::PendingSwitch::kUndone:
        err << "lendo: removed what an interrupted import left in " << where(dir)
            << "; the loans are as they were before it\n";
        return kExitSound;
    case vm::data::PendingSwitch::kBusy:
        g_holder = 0;
        say_in_use(dir, err);
        return kExitUnusable;
    case vm::data::PendingSwitch::kFailed: break;
    }
    err << "lendo: " << error << "\n";
    return kExitUnusable;
}

int open_loan_files(const std::string& dir, Access access, bool allow_missing, bool& exists, std::ostream& err) {
    exists = false;
    if (int e = recover_folder(dir, err)) return e;
    std::string path;
    if (files().find(dir + "/" + data_name(), path) != 0) {
        if (allow_missing) return kExitSound;
        err << "lendo: no loan files in " << where(dir) << " (there is no " << data_name() << ")\n";
        return kExitUnusable;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err << "lendo: " << path << " is not a regular file; " << check_advice(dir) << "\n";
        return kExitUnusable;
    }
    if (station_locked(path)) {
        err << "lendo: " << data_name() << " in " << where(dir)
            << " is marked as locked by a station (the lock bit of its header); nothing was done. When no "
               "station uses the files, `lendo rebuild --clear-lock` clears the mark\n";
        return kExitUnusable;
    }
    vm::data::KeyedFile& f = vm::data::TAP();
    f.set_folder(dir);
    f.set_read_only(access == Access::kRead);
    g_holder = 0;
    vm::set_in_use_handler(note_holder);
    const uint16_t e = vm::data::OPEN(f);
    vm::set_in_use_handler(nullptr);
    if (e == 0) {
        exists = true;
        return kExitSound;
    }
    if (e == vm::data::kFileAlreadyLocked) {
        say_in_use(dir, err);
        return kExitUnusable;
    }
    if (e == vm::platform::kDosFileNotFound && allow_missing) return kExitSound;
    err << "lendo: cannot open the loan files in " << where(dir) << ": " << error_message(e);
    if (access == Access::kWrite && (e == vm::platform::kDosAccessDenied || e == vm::platform::kDosWriteProtect))
        err << " (they cannot be written)\n";
    else
        err << "; " << check_advice(dir) << "\n";
    return kExitUnusable;
}

void close_loan_files() {
    vm::data::KeyedFile& f = vm::data::TAP();
    if (f.is_open()) vm::data::CLOSE(f);
    f.set_read_only(false);
    f.set_folder("");
}

}  // namespace lendo
