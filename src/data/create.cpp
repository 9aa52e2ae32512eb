// CREATE's files, made so that they appear whole or not at all. Each file is
// written under a name of its own in the folder (a stale one from a start
// that was cut short is removed first; the new one is created exclusively
// and never through a symbolic link), committed, and then renamed into
// place: the key file first, the data file last, and then the folder is
// committed. A first start cut short at any point leaves either no LENDO.DAT
// (the next start creates both files again, replacing a lone key file) or
// both files whole. A rename replaces a symbolic link of that name rather
// than writing through it.
#include <cstring>
#include <string>
#include <vector>

#include "data/commit.h"
#include "data/dos_path.h"
#include "data/error_codes.h"
#include "data/folder_lock.h"
#include "data/keyed_file.h"
#include "data/loan_locks.h"
#include "platform/failure.h"
#include "platform/owned_handle.h"
#include "platform/path_parts.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

namespace {

constexpr const char* kCreateKeyFailed = "ERROR IN CREATE";
constexpr const char* kNewSuffix = ".new";  // the name a file is made under

// One file being made: its final name, the name it is made under, its bytes.
struct NewFile {
    std::string path, temp;
    std::vector<uint8_t> image;
    platform::OwnedHandle file;
    uint16_t write() {
        size_t put = 0;
        const uint16_t e = files().write_at(file.h, 0, image.data(), image.size(), put);
        if (e == kDosOk && put != image.size()) return platform::kDosWriteFault;
        return e;
    }
};

// The name a file goes under: an existing file of that name in another case
// (copied from DOS media) is replaced rather than left beside it.
std::string final_name(const std::string& path) {
    std::string found;
    return files().find(path, found) == kDosOk ? found : path;
}

}  // namespace

uint16_t KeyedFile::create_storage(const std::string& path) {
    // The files, data file first.
    std::vector<NewFile> made(1 + keys_.size());
    made[0].path = path;
    made[0].image = new_data_file_image(decl_);
    for (size_t i = 0; i < keys_.size(); ++i) {
        made[i + 1].path = final_name(key_file_path(path, keys_[i]->number()));
        made[i + 1].image = KeyFile::new_image(keys_[i]->decl());
    }
    auto halt_on = [&](size_t i, uint16_t e) {
        platform::set_dos_error(e);
        if (i == 0) platform::halt(kInvalidDataFile, path);
        platform::halt(kInvalidFilename, kCreateKeyFailed);
    };
    for (size_t i = 0; i < made.size(); ++i) {
        NewFile& m = made[i];
        m.temp = m.path + kNewSuffix;
        files().remove(m.temp);  // a stale one of a start cut short
        if (uint16_t e = files().create_new(m.temp, m.file.h)) {
            // A name that could not be cleared (a folder of that name) is
            // reported as DOS's create reports it.
            if (e == platform::kDosFileExists) e = platform::kDosAccessDenied;
            if (i > 0) halt_on(i, e);
            platform::set_dos_error(e);
            return e;  // nothing written: the data file cannot be made
        }
        if (uint16_t e = m.write()) halt_on(i, e);
    }
    for (NewFile& m : made) files().start_commit(m.file.h);
    for (size_t i = 0; i < made.size(); ++i) {
        NewFile& m = made[i];
        if (uint16_t e = commit_rewriting(m.file.h, [&m] { return m.write(); })) halt_on(i, e);
        m.file.close();
    }
    // Another program that has the loan files of this folder open, to
    // write them or to read them, keeps them: they are not replaced under it.
    platform::OwnedHandle held;
    if (files().open(path, true, held.h) == kDosOk) {
        long holder = 0;
        if (lock_held(held.h, LoanLock::kWriter, true)) holder = lock_holder(held.h, LoanLock::kWriter);
        if (holder == 0 && lock_held(held.h, LoanLock::kFiles, true)) holder = lock_holder(held.h, LoanLock::kFiles);
        const bool in_use = holder > 0;
        held.close();
        if (in_use) {
            for (NewFile& m : made) files().remove(m.temp);
            platform::report_in_use(path, holder);
            return kFileAlreadyLocked;
        }
    }
    // Into place: the key files, then the data file; then the folder.
    for (size_t i = made.size(); i-- > 0;) {
        NewFile& m = made[i];
        if (uint16_t e = files().rename(m.temp, m.path, true)) {
            for (NewFile& r : made) files().remove(r.temp);
            if (i > 0) halt_on(i, e);
            platform::set_dos_error(e);
            return e;
        }
    }
    if (uint16_t e = files().commit_folder(platform::folder_part(path))) halt_on(0, e);
    return kDosOk;
}

}  // namespace vm::data
