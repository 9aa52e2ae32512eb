#include "data/file_swap.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "data/declaration.h"
#include "data/dos_path.h"
#include "data/folder_lock.h"
#include "data/loan_locks.h"
#include "data/integrity.h"
#include "platform/file_service.h"
#include "platform/owned_handle.h"
#include "platform/path_parts.h"

namespace vm::data {

using platform::files;
using platform::Handle;
using platform::kDosOk;
using platform::kNoHandle;
using platform::NameKind;
using platform::OwnedHandle;

namespace {

constexpr const char* kMarkerHead = "VOLMARIS SWITCH";
constexpr const char* kMarkerEnd = "END";
constexpr size_t kMarkerMax = 4096;  // a marker is a few lines; anything longer is no marker
constexpr size_t kCopyChunk = 65536;

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? folder + name : folder + "/" + name;
}

// What a name is; a name that cannot be looked at counts as something else.
NameKind kind_of(const std::string& path) {
    NameKind k = NameKind::kOther;
    files().name_kind(path, k);
    return k;
}

// The names of one switch: the absolute folder, its staging folder, and per
// file (the key files first, the data file last: the order of the renames)
// the declared name it has in the staging folder and the name it has, or
// will have, in the folder.
struct SwitchNames {
    std::string folder, staging;
    std::vector<std::string> staged;
    std::vector<std::string> target;
    bool ok = false;
};

// The name a loan file has in the folder: its spelling there when it is
// there (names are found without regard to case), else the declared name.
std::string target_name(const std::string& folder, const std::string& declared) {
    std::string found;
    if (files().find(join(folder, declared), found) == kDosOk && found.find('/') != std::string::npos) {
        const std::string name = platform::name_part(found);
        if (::strcasecmp(name.c_str(), declared.c_str()) == 0) return name;
    }
    return declared;
}

SwitchNames names_of(const std::string& folder) {
    SwitchNames n;
    const FileDecl& decl = loan_declaration();
    std::string data_path;
    if (!qualify_data_path(decl.name, data_path, folder)) return n;
    n.folder = platform::folder_part(data_path);
    n.staging = join(n.folder, kStagingName);
    for (size_t i = 0; i < decl.keys.size(); ++i)
        n.staged.push_back(platform::name_part(key_file_path(data_path, static_cast<unsigned>(i + 1))));
    n.staged.push_back(platform::name_part(data_path));
    for (const std::string& s : n.staged) n.target.push_back(target_name(n.folder, s));
    n.ok = true;
    return n;
}

std::string marker_text(const SwitchNames& n) {
    std::string t = std::string(kMarkerHead) + "\n";
    for (size_t i = 0; i < n.staged.size(); ++i) t += n.staged[i] + " " + n.target[i] + "\n";
    return t + kMarkerEnd + "\n";
}

// A name the marker may give for a file of the folder: a spelling of the
// declared name, in the folder itself.
bool valid_target(const std::string& target, const std::string& staged) {
    return !target.empty() && target.find('/') == std::string::npos && target.find('\0') == std::string::npos &&
           ::strcasecmp(target.c_str(), staged.c_str()) == 0;
}

// Reads the ready marker; true when it is whole and names every file, with
// the names it gives put into n.target.
bool read_marker(SwitchNames& n) {
    OwnedHandle f;
    if (files().open(join(n.staging, kReadyName), true, f.h) != kDosOk) return false;
    std::string text(kMarkerMax + 1, '\0');
    size_t got = 0;
    if (files().read_at(f.h, 0, text.data(), text.size(), got) != kDosOk || got > kMarkerMax) return false;
    text.resize(got);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return false;  // cut short: every line ends
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() != n.staged.size() + 2 || lines.front() != kMarkerHead || lines.back() != kMarkerEnd) return false;
    std::vector<std::string> targets;
    for (size_t i = 0; i < n.staged.size(); ++i) {
        const std::string& line = lines[i + 1];
        const size_t sp = line.find(' ');
        if (sp == std::string::npos || line.substr(0, sp) != n.staged[i]) return false;
        const std::string target = line.substr(sp + 1);
        if (!valid_target(target, n.staged[i])) return false;
        targets.push_back(target);
    }
    n.target = targets;
    return true;
}

// Writes the whole bytes at offset 0 and commits them.
uint16_t write_committed(const std::string& path, const std::string& bytes) {
    OwnedHandle f;
    if (uint16_t e = files().create(path, f.h)) return e;
    size_t put = 0;
    uint16_t e = files().write_at(f.h, 0, bytes.data(), bytes.size(), put);
    if (e == kDosOk && put != bytes.size()) e = platform::kDosWriteFault;
    if (e == kDosOk) e = files().commit(f.h);
    const uint16_t c = f.close();
    return e != kDosOk ? e : c;
}

uint16_t commit_file(const std::string& path) {
    OwnedHandle f;
    if (uint16_t e = files().open(path, true, f.h)) return e;
    return files().commit(f.h);
}

// A byte copy of a file, with the original's owner and permissions where
// they can be given.
uint16_t copy_file(const std::string& from, const std::string& to) {
    OwnedHandle in, out;
    if (uint16_t e = files().open(from, true, in.h)) return e;
    if (uint16_t e = files().create(to, out.h)) return e;
    std::vector<unsigned char> buf(kCopyChunk);
    for (uint64_t at = 0;;) {
        size_t got = 0;
        if (uint16_t e = files().read_at(in.h, at, buf.data(), buf.size(), got)) return e;
        if (got == 0) break;
        size_t put = 0;
        if (uint16_t e = files().write_at(out.h, at, buf.data(), got, put)) return e;
        if (put != got) return platform::kDosWriteFault;
        at += got;
        if (got < buf.size()) break;
    }
    struct stat st;
    if (::stat(platform::to_posix_path(from).c_str(), &st) == 0) {
        const std::string dst = platform::to_posix_path(to);
        if (::chown(dst.c_str(), st.st_uid, st.st_gid) != 0) {
            // Only the owner's own ids or root's can be given; the copy is then the writer's.
        }
        ::chmod(dst.c_str(), st.st_mode & 07777);
    }
    return kDosOk;
}

// Removes the staging folder and what is in it. A folder inside it is not
// the writer's and is not removed: the staging folder then stays.
uint16_t remove_staging(const SwitchNames& n) {
    platform::FileService& fs = files();
    std::vector<std::string> names;
    if (uint16_t e = fs.list_folder(n.staging, names)) return e;
    for (const std::string& name : names)
        if (uint16_t e = fs.remove(join(n.staging, name))) return e;
    if (uint16_t e = fs.remove_folder(n.staging)) return e;
    return fs.commit_folder(n.folder);
}

// Steps 3 and 4: moves whatever is still staged over the folder's files,
// then removes the marker and the staging folder. Done again after an
// interruption, it goes on where the last run stopped.
uint16_t complete_switch(const SwitchNames& n, std::string& error) {
    platform::FileService& fs = files();
    // No reader opens the pair while it is half switched (folder_lock.h).
    FolderLock switching(join(n.folder, n.target.back()), true);
    for (size_t i = 0; i < n.staged.size(); ++i) {
        const std::string from = join(n.staging, n.staged[i]);
        if (kind_of(from) != NameKind::kFile) continue;  // moved before
        // The file replaced stays as NAME.bak, a second name made before the
        // rename: done again after an interruption, it names the same file.
        const std::string target = join(n.folder, n.target[i]), kept = target + kReplacedSuffix;
        if (kind_of(target) == NameKind::kFile) {
            if (kind_of(kept) != NameKind::kNone && fs.remove(kept) != kDosOk) {
                error = "cannot remove the old " + kept;
                return platform::kDosAccessDenied;
            }
            if (uint16_t e = fs.link(target, kept)) {
                error = "cannot keep " + target + " as " + kept;
                return e;
            }
        }
        if (uint16_t e = fs.rename(from, join(n.folder, n.target[i]), true)) {
            error = "cannot move " + from + " to " + join(n.folder, n.target[i]);
            return e;
        }
    }
    if (uint16_t e = fs.commit_folder(n.folder)) {
        error = "cannot commit the folder " + n.folder;
        return e;
    }
    if (uint16_t e = fs.commit_folder(n.staging)) {
        error = "cannot commit the folder " + n.staging;
        return e;
    }
    if (uint16_t e = fs.remove(join(n.staging, kReadyName))) {
        error = "cannot remove " + join(n.staging, kReadyName);
        return e;
    }
    if (uint16_t e = remove_staging(n)) {
        error = "cannot remove the folder " + n.staging;
        return e;
    }
    return kDosOk;
}

// The writer lock of a data file, taken to see whether another program
// holds it: where the file can be opened for writing the lock is taken and
// held until this goes; where it can only be read, looked at.
struct LockProbe {
    OwnedHandle f;
    long holder = 0;  // the process holding it, when that can be told
    // True when another program holds the writer lock.
    bool held_elsewhere(const std::string& path) {
        uint16_t e = files().open(path, false, f.h);
        const bool writable = e == kDosOk;
        if (e == platform::kDosAccessDenied) e = files().open(path, true, f.h);
        if (e != kDosOk) return false;  // nothing there to hold
        const bool held = writable ? take_lock(f.h, LoanLock::kWriter, platform::LockMode::kExclusive, 0) ==
                                         platform::kDosSharingViolation
                                   : lock_held(f.h, LoanLock::kWriter, true);
        if (held) holder = lock_holder(f.h, LoanLock::kWriter);
        return held;
    }
};

}  // namespace

// ------------------------------------------------------------------ the switch

std::string loan_folder(const std::string& folder) { return names_of(folder).folder; }
std::string staging_folder(const std::string& folder) { return names_of(folder).staging; }

std::string linked_loan_file_refusal(const std::string& path) {
    return path + " is a symbolic link; the loan files are replaced as a pair, so work in the folder it leads to";
}

uint16_t stage_files(const std::string& folder, bool copy, std::string& error) {
    SwitchNames n = names_of(folder);
    if (!n.ok) {
        error = "the folder " + folder + " cannot hold the loan files";
        return platform::kDosPathNotFound;
    }
    platform::FileService& fs = files();
    for (size_t i = 0; i < n.target.size(); ++i) {
        const std::string path = join(n.folder, n.target[i]);
        const NameKind k = kind_of(path);
        if (k == NameKind::kLink) {
            error = linked_loan_file_refusal(path);
            return platform::kDosAccessDenied;
        }
        if (k != NameKind::kNone && k != NameKind::kFile) {
            error = path + " is not a regular file";
            return platform::kDosAccessDenied;
        }
        if (copy && k == NameKind::kNone) {
            error = "no " + n.staged[i] + " in " + n.folder;
            return platform::kDosFileNotFound;
        }
    }
    switch (kind_of(n.staging)) {
    case NameKind::kNone:
        break;
    case NameKind::kLink:
        if (uint16_t e = fs.remove(n.staging)) {
            error = "cannot remove the link " + n.staging;
            return e;
        }
        break;
    case NameKind::kFolder: {
        SwitchNames probe = n;
        if (read_marker(probe)) {
            error = "an interrupted switch of the loan files in " + n.folder + " is still to be finished";
            return platform::kDosAccessDenied;
        }
        if (uint16_t e = remove_staging(n)) {
            error = "cannot remove what an interrupted run left in " + n.staging;
            return e;
        }
        break;
    }
    default:
        error = n.staging + " is in the way: it is not a folder this program made";
        return platform::kDosFileExists;
    }
    if (uint16_t e = fs.make_folder(n.staging)) {
        error = "cannot make the folder " + n.staging;
        return e;
    }
    if (!copy) return kDosOk;
    for (size_t i = 0; i < n.staged.size(); ++i) {
        const std::string from = join(n.folder, n.target[i]), to = join(n.staging, n.staged[i]);
        if (uint16_t e = copy_file(from, to)) {
            error = "cannot copy " + from + " to " + to;
            remove_staging(n);
            return e;
        }
    }
    return kDosOk;
}

uint16_t switch_in(const std::string& folder, std::string& error, bool* decided, bool had_data_file) {
    if (decided != nullptr) *decided = false;
    const SwitchNames n = names_of(folder);
    if (!n.ok) {
        error = "the folder " + folder + " cannot hold the loan files";
        return platform::kDosPathNotFound;
    }
    platform::FileService& fs = files();
    // Loan files another program made while the copy was staged (a VOLMARIS
    // started meanwhile, with the loans added since) are not replaced: the
    // copy was made without them.
    if (!had_data_file && kind_of(join(n.folder, n.target.back())) != NameKind::kNone) {
        error = n.target.back() + " was made in " + n.folder + " by another program while the copy was staged";
        return platform::kDosFileExists;
    }
    for (const std::string& s : n.staged) {
        const std::string path = join(n.staging, s);
        if (uint16_t e = commit_file(path)) {
            error = "cannot commit " + path;
            return e;
        }
    }
    if (uint16_t e = fs.commit_folder(n.staging)) {
        error = "cannot commit the folder " + n.staging;
        return e;
    }
    const std::string marker = join(n.staging, kReadyName);
    if (uint16_t e = write_committed(marker, marker_text(n))) {
        error = "cannot write " + marker;
        fs.remove(marker);
        return e;
    }
    if (uint16_t e = fs.commit_folder(n.staging)) {
        error = "cannot commit the folder " + n.staging;
        fs.remove(marker);
        return e;
    }
    if (decided != nullptr) *decided = true;
    if (uint16_t e = complete_switch(n, error)) {
        error += "; the switch is finished by the next start of lendo or VOLMARIS";
        return e;
    }
    return kDosOk;
}

void discard_staging(const std::string& folder) {
    SwitchNames n = names_of(folder);
    if (!n.ok || kind_of(n.staging) != NameKind::kFolder) return;
    if (read_marker(n)) return;
    remove_staging(n);
}

namespace {

// Whether a decided switch may be completed: the staging folder holds the
// marker and the staged files it names, nothing else, and the pair it puts
// in place (each file still staged, or the folder's where it was moved
// before) is a pair of sound loan files. False with the reason.
bool staged_pair_sound(const SwitchNames& n, std::string& error) {
    std::vector<std::string> names;
    if (files().list_folder(n.staging, names) != kDosOk) {
        error = "the folder " + n.staging + " cannot be read";
        return false;
    }
    for (const std::string& name : names) {
        bool named = name == kReadyName;
        for (const std::string& s : n.staged) named = named || name == s;
        if (!named) {
            error = n.staging + " holds " + name + ", which its ready marker does not name";
            return false;
        }
    }
    std::vector<std::string> pair;
    for (size_t i = 0; i < n.staged.size(); ++i) {
        const std::string staged = join(n.staging, n.staged[i]);
        const NameKind k = kind_of(staged);
        if (k != NameKind::kFile && k != NameKind::kNone) {
            error = staged + " is not a regular file";
            return false;
        }
        pair.push_back(k == NameKind::kFile ? staged : join(n.folder, n.target[i]));
    }
    const IntegrityReport r = check_files(pair.back(), pair.front());
    if (!r.ok()) {
        error = "the files staged in " + n.staging + " are not sound loan files (" +
                (r.problems.front().file + " " + r.problems.front().location + ": " + r.problems.front().text) + ")";
        return false;
    }
    return true;
}

// The files of a decided switch that are switched in already (their staged
// copy is gone: every staged file is whole before the marker is written)
// and those still staged. Some of each: the folder's files are no pair.
struct SwitchProgress {
    std::vector<std::string> moved, staged;
    bool partial() const { return !moved.empty() && !staged.empty(); }
};
SwitchProgress progress_of(const SwitchNames& n) {
    SwitchProgress p;
    for (size_t i = 0; i < n.staged.size(); ++i)
        (kind_of(join(n.staging, n.staged[i])) == NameKind::kNone ? p.moved : p.staged).push_back(n.target[i]);
    return p;
}

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// Why a switch cut short halfway and left in place keeps every program off
// the folder's files, and what to do.
std::string half_switched(const SwitchNames& n, const SwitchProgress& p, const std::string& why) {
    return "an interrupted switch of the loan files in " + n.folder + " cannot be finished: " + why + "; " +
           listed(p.moved) + (p.moved.size() == 1 ? " is" : " are") + " switched in already and " + listed(p.staged) +
           " not, so the loan files in the folder are no pair and are not used: remove from " + n.staging +
           " what its ready marker does not name, and start again";
}

}  // namespace

PendingSwitch pending_switch_state(const std::string& folder, std::string& error) {
    SwitchNames n = names_of(folder);
    if (!n.ok) return PendingSwitch::kNone;
    const NameKind k = kind_of(n.staging);
    if (k == NameKind::kLink) return PendingSwitch::kUndone;
    if (k != NameKind::kFolder) return PendingSwitch::kNone;
    if (!read_marker(n)) return PendingSwitch::kUndone;
    if (staged_pair_sound(n, error)) return PendingSwitch::kFinished;
    const SwitchProgress p = progress_of(n);
    if (!p.partial()) return PendingSwitch::kRefused;
    error = half_switched(n, p, error);
    return PendingSwitch::kFailed;
}

PendingSwitch finish_pending_switch(const std::string& folder, std::string& error, long* holder) {
    if (holder != nullptr) *holder = 0;
    SwitchNames n = names_of(folder);
    if (!n.ok) return PendingSwitch::kNone;
    const NameKind k = kind_of(n.staging);
    if (k == NameKind::kNone) return PendingSwitch::kNone;
    if (k == NameKind::kLink) {
        // Never made by this program: the writer makes a folder.
        if (files().remove(n.staging) != kDosOk) {
            error = "cannot remove the link " + n.staging;
            return PendingSwitch::kFailed;
        }
        return PendingSwitch::kUndone;
    }
    if (k != NameKind::kFolder) return PendingSwitch::kNone;

    // The staging folder is the lock holder's: the writer holds the folder's
    // data file and the staged one until its switch is done. A writer into
    // a folder without loan files holds the folder lock from making the
    // staging folder until it holds the staged data file.
    LockProbe current, staged;
    {
        FolderLock looking(join(n.folder, n.target.back()), false);
        const bool held = current.held_elsewhere(join(n.folder, n.target.back())) ||
                          staged.held_elsewhere(join(n.staging, n.staged.back()));
        if (looking.contended() || held) {
            if (holder != nullptr) *holder = current.holder != 0 ? current.holder : staged.holder;
            return PendingSwitch::kBusy;
        }
    }
    // A writer that had the staging folder when it was first looked at may
    // have finished with it and let go since: then nothing is left to do.
    if (kind_of(n.staging) != NameKind::kFolder) return PendingSwitch::kNone;
    if (read_marker(n)) {
        if (!staged_pair_sound(n, error)) {
            const SwitchProgress p = progress_of(n);
            if (p.partial()) {
                error = half_switched(n, p, error);
                return PendingSwitch::kFailed;
            }
            error = "an interrupted switch of the loan files in " + n.folder + " was left in place: " + error +
                    "; the loan files in the folder are used as they are";
            return PendingSwitch::kRefused;
        }
        if (complete_switch(n, error) != kDosOk) {
            error = "an interrupted switch of the loan files cannot be finished: " + error;
            return PendingSwitch::kFailed;
        }
        return PendingSwitch::kFinished;
    }
    if (remove_staging(n) != kDosOk) {
        error = "cannot remove what an interrupted run left in " + n.staging;
        return PendingSwitch::kFailed;
    }
    return PendingSwitch::kUndone;
}

}  // namespace vm::data
