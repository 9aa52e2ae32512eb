#include "repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/key_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "runtime_guard.h"
#include "platform/file_service.h"

namespace lendo {

namespace {

using namespace vm::data;
using vm::platform::files;
using vm::platform::Handle;

constexpr const char* kDataName = "LENDO.DAT";
constexpr const char* kKeyName = "LENDO.K01";
constexpr const char* kBackupSuffix = ".bak";
constexpr const char* kTempSuffix = ".tmp";

// An open file, closed when it goes.
struct OpenFile {
    Handle h = vm::platform::kNoHandle;
    ~OpenFile() {
        if (h != vm::platform::kNoHandle) files().close(h);
    }
};

bool read_exact(Handle h, uint64_t at, void* buf, size_t n) {
    size_t got = 0;
    return files().read_at(h, at, buf, n, got) == 0 && got == n;
}

bool write_exact(Handle h, uint64_t at, const void* buf, size_t n) {
    size_t put = 0;
    return files().write_at(h, at, buf, n, put) == 0 && put == n;
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A byte copy of the data file, committed, before anything in it changes.
bool write_backup(const std::string& from, const std::string& to) {
    OpenFile in, out;
    if (files().open(from, true, in.h) != 0) return false;
    if (files().create(to, out.h) != 0) return false;
    uint8_t buf[65536];
    for (uint64_t at = 0;; at += sizeof buf) {
        size_t got = 0;
        if (files().read_at(in.h, at, buf, sizeof buf, got) != 0) return false;
        if (got == 0) break;
        if (!write_exact(out.h, at, buf, got)) return false;
        if (got < sizeof buf) break;
    }
    return files().commit(out.h) == 0;
}

// Makes a rename durable: the folder's entry is committed too.
void commit_folder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string path_in(const std::string& dir, const std::string& name) {
    return dir == "." ? name : dir + "/" + name;
}

// Creates empty loan files in dir, as the program does on its first run.
bool recreate_empty(const std::string& dir, const std::string& data_path, uint64_t size, RepairReport& report,
                    std::string& error) {
    if (!write_backup(data_path, data_path + kBackupSuffix)) {
        error = "cannot write the copy " + data_path + kBackupSuffix + "; nothing was changed";
        return false;
    }
    report.backup_written = true;
    FolderSession session(dir);
    if (!session.ok()) {
        error = session.error();
        return false;
    }
    if (vm::data::CREATE(vm::data::TAP()) != 0) {
        error = "cannot create the loan files anew: " + error_message(vm::error_code());
        return false;
    }
    vm::data::CLOSE(vm::data::TAP());
    report.changes.push_back("the data file was cut short while it was being created (" + std::to_string(size) +
                             " bytes, no loans); both files were created anew, empty");
    return true;
}

}  // namespace

bool rebuild_files(const std::string& dir, RepairReport& report, std::string& error) {
    const FileDecl& decl = loan_declaration();
    const KeyDecl& kdecl = decl.keys.at(0);
    std::string data_path;
    if (files().find(path_in(dir, kDataName), data_path) != 0) {
        error = "no " + std::string(kDataName) + " in " + dir;
        return false;
    }
    std::string key_path;
    if (files().find(path_in(dir, kKeyName), key_path) != 0) key_path = path_in(dir, kKeyName);

    OpenFile dat;
    if (files().open(data_path, false, dat.h) != 0) {
        error = "cannot open " + data_path + " for writing";
        return false;
    }
    uint64_t size = 0;
    if (files().seek(dat.h, 0, vm::platform::Whence::kEnd, size) != 0) {
        error = "cannot read " + data_path;
        return false;
    }
    // A file shorter than the header and the descriptor area holds no slot
    // and so no loan: it was cut short while it was being created. Both files
    // are created anew, after a copy of what there was.
    const uint64_t first_slot = kDataHeaderSize + descriptor_area(decl).size();
    if (size < first_slot) {
        files().close(dat.h);
        dat.h = vm::platform::kNoHandle;
        return recreate_empty(dir, data_path, size, report, error);
    }
    uint8_t raw[kDataHeaderSize];
    if (!read_exact(dat.h, 0, raw, sizeof raw)) {
        error = "cannot read " + data_path;
        return false;
    }
    DataHeader h = decode_data_header(raw);
    const uint16_t slot_len = static_cast<uint16_t>(decl.record_length + kSlotHeaderSize);
    if (h.signature != kDataSignature || h.record_length != slot_len || h.first_slot_offset < kDataHeaderSize ||
        h.first_slot_offset > size) {
        error = data_path + " is not a loan file (signature, record length or slot offset wrong): it cannot be repaired";
        return false;
    }

    // The slots the file really holds; a cut-short last slot is no record.
    const uint64_t whole = (size - h.first_slot_offset) / slot_len;
    const uint32_t slots = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
    if ((size - h.first_slot_offset) % slot_len != 0) {
        report.changes.push_back("the last slot is cut short (" +
                                 std::to_string((size - h.first_slot_offset) % slot_len) +
                                 " bytes); it holds no record and is left as it is");
    }
    std::vector<uint8_t> status(slots + 1, 0);
    std::vector<uint32_t> links(slots + 1, 0);
    for (uint32_t n = 1; n <= slots; ++n) {
        uint8_t sh[kSlotHeaderSize];
        if (!read_exact(dat.h, slot_offset(h, n), sh, sizeof sh)) {
            error = "cannot read slot " + std::to_string(n) + " of " + data_path;
            return false;
        }
        status[n] = sh[0];
        links[n] = get32(sh + 1);
    }

    DataHeader fixed = h;
    if (h.slot_count != slots) {
        report.changes.push_back("slot count " + std::to_string(h.slot_count) + " changed to " +
                                 std::to_string(slots) + ", the slots the file holds");
        fixed.slot_count = slots;
    }
    std::vector<uint32_t> deleted;
    uint32_t first_live = 0, last_live = 0;
    for (uint32_t n = 1; n <= slots; ++n) {
        if (status[n] & kSlotDeleted) {
            deleted.push_back(n);
        } else {
            if (first_live == 0) first_live = n;
            last_live = n;
        }
    }
    // The free chain must visit every deleted slot once and nothing else.
    bool chain_ok = true;
    {
        std::vector<bool> seen(slots + 1, false);
        uint32_t n = h.free_head, length = 0;
        while (n != 0) {
            if (n > slots || !(status[n] & kSlotDeleted) || seen[n]) {
                chain_ok = false;
                break;
            }
            seen[n] = true;
            ++length;
            n = links[n];
        }
        if (chain_ok && length != deleted.size()) chain_ok = false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> relinks;  // slot, new link
    if (!chain_ok) {
        // Newest first is unknown; the highest-numbered deleted slot heads
        // the new chain and each links to the next lower one.
        std::sort(deleted.begin(), deleted.end(), std::greater<uint32_t>());
        fixed.free_head = deleted.empty() ? 0 : deleted.front();
        for (size_t i = 0; i < deleted.size(); ++i) {
            const uint32_t link = i + 1 < deleted.size() ? deleted[i + 1] : 0;
            if (links[deleted[i]] != link) relinks.emplace_back(deleted[i], link);
        }
        report.changes.push_back("the free chain was broken; rebuilt over the " + std::to_string(deleted.size()) +
                                 " deleted slots");
    }
    if (h.deleted_count != deleted.size()) {
        report.changes.push_back("deleted count " + std::to_string(h.deleted_count) + " changed to " +
                                 std::to_string(deleted.size()));
        fixed.deleted_count = static_cast<uint32_t>(deleted.size());
    }
    if (h.first_live != first_live || h.last_live != last_live) {
        report.changes.push_back("live range " + std::to_string(h.first_live) + "-" + std::to_string(h.last_live) +
                                 " changed to " + std::to_string(first_live) + "-" + std::to_string(last_live));
        fixed.first_live = first_live;
        fixed.last_live = last_live;
    }
    report.slots = slots;
    report.live = slots - static_cast<uint32_t>(deleted.size());

    if (!report.changes.empty() && (fixed.slot_count != h.slot_count || !chain_ok ||
                                    fixed.deleted_count != h.deleted_count || fixed.first_live != h.first_live ||
                                    fixed.last_live != h.last_live)) {
        if (!write_backup(data_path, data_path + kBackupSuffix)) {
            error = "cannot write the copy " + data_path + kBackupSuffix + "; nothing was changed";
            return false;
        }
        report.backup_written = true;
        for (const auto& [slot, link] : relinks) {
            uint8_t l[4];
            put32(l, link);
            if (!write_exact(dat.h, slot_offset(h, slot) + 1, l, sizeof l)) {
                error = "cannot write " + data_path;
                return false;
            }
        }
        encode_data_header(fixed, raw);
        if (!write_exact(dat.h, 0, raw, sizeof raw) || files().commit(dat.h) != 0) {
            error = "cannot write " + data_path;
            return false;
        }
    }

    // The new key file, built beside the old one and renamed over it once it
    // is complete and on disk.
    const std::string temp = key_path + kTempSuffix;
    if (KeyFile::create(temp, kdecl) != 0) {
        error = "cannot create " + temp;
        return false;
    }
    {
        KeyFile key;
        if (key.open(temp, kdecl) != 0) {
            error = "cannot open " + temp;
            return false;
        }
        std::vector<uint8_t> record(decl.record_length);
        std::vector<uint8_t> value(kdecl.length());
        for (uint32_t n = 1; n <= slots; ++n) {
            if (status[n] & kSlotDeleted) continue;
            if (!read_exact(dat.h, slot_offset(h, n) + kSlotHeaderSize, record.data(), record.size())) {
                error = "cannot read slot " + std::to_string(n) + " of " + data_path;
                key.close();
                std::remove(temp.c_str());
                return false;
            }
            build_key_value(kdecl, record.data(), value.data());
            if (!(kdecl.flags & kKeyBlanks) && key_value_blank(value.data(), value.size())) continue;
            key.begin_walk();
            key.insert(n, value.data(), nullptr);
            ++report.keyed;
        }
        if (key.commit() != 0) {
            error = "cannot write " + temp;
            key.close();
            std::remove(temp.c_str());
            return false;
        }
        key.close();
    }
    if (std::rename(vm::platform::to_posix_path(temp).c_str(), vm::platform::to_posix_path(key_path).c_str()) != 0) {
        error = "cannot rename " + temp + " to " + key_path;
        std::remove(temp.c_str());
        return false;
    }
    commit_folder(dir);
    return true;
}

}  // namespace lendo
