#include "repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/data_format.h"
#include "data/date_stamp.h"
#include "data/declaration.h"
#include "data/key_file.h"
#include "data/key_format.h"
#include "platform/le.h"
#include "folder.h"
#include "lost_list.h"
#include "platform/file_service.h"

namespace lendo {

namespace {

using namespace vm::data;
using vm::platform::files;
using vm::platform::kDosOk;
using vm::platform::put32;

constexpr const char* kBackupSuffix = ".bak";
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kListedRuns = 5;  // runs of slots named in the report; the rest are counted

std::string num(uint64_t v) { return std::to_string(v); }

// The fields of the header that the declaration fixes, by their bytes.
struct ConstantField {
    const char* name;
    size_t offset;
    size_t width;
};
constexpr ConstantField kConstantFields[] = {
    {"signature", dh::kSignature, 2},
    {"attribute word", dh::kAttributes, 2},
    {"key count", dh::kKeyCount, 1},
    {"field count", dh::kFieldCount, 2},
    {"picture count", dh::kPictureCount, 2},
    {"array count", dh::kArrayCount, 2},
    {"record length", dh::kRecordLength, 2},
    {"first slot offset", dh::kFirstSlotOffset, 4},
    {"record label", dh::kRecordLabel, kLabelWidth},
    {"memo label", dh::kMemoLabel, kLabelWidth},
    {"prefix", dh::kPrefix, kPrefixWidth},
    {"second prefix", dh::kSecondPrefix, kPrefixWidth},
    {"memo size", dh::kMemoSize, 2},
    {"memo word", dh::kMemoWord, 2},
    {"reserved bytes", dh::kReserved, dh::kUpdateTime - dh::kReserved},
    {"header check", dh::kHeaderCheck, 2},
};

// A slot header to write: status byte and link.
struct SlotWrite {
    uint32_t n;
    uint8_t status;
    uint32_t link;
};

// The data file as the repair leaves it, worked out from the scan before
// anything is written.
struct DataPlan {
    DataHeader header;
    uint8_t image[kDataHeaderSize] = {};
    bool write_header = false;
    bool write_descriptors = false;
    bool cut_tail = false;
    std::vector<SlotWrite> slots;
    bool changes() const { return write_header || write_descriptors || cut_tail || !slots.empty(); }
};

uint64_t slot_at(uint32_t n) { return declared_first_slot() + static_cast<uint64_t>(n - 1) * declared_slot_length(); }

// Slot numbers in ascending order as runs: "3, 7 to 9, 12", the first few runs.
std::string list_slots(const std::vector<uint32_t>& slots) {
    std::string s;
    size_t runs = 0, i = 0;
    for (; i < slots.size() && runs < kListedRuns; ++runs) {
        size_t j = i;
        while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1) ++j;
        s += (runs ? ", " : "") + num(slots[i]) + (j > i ? " to " + num(slots[j]) : "");
        i = j + 1;
    }
    if (i < slots.size()) s += " and " + num(slots.size() - i) + " more";
    return s;
}

DataPlan plan_data(const DataScan& scan, RepairReport& report) {
    const FileDecl& decl = loan_declaration();
    const uint32_t slots = scan.slots;
    const bool whole_header = scan.header_bytes == kDataHeaderSize;
    const DataHeader& old = scan.header;
    DataPlan p;
    DataHeader& h = p.header;
    h = new_data_header(decl);
    if (whole_header) {
        h.update_time = old.update_time;
        h.update_date = old.update_date;
    } else {
        const vm::platform::DateTime t = now();
        h.update_time = stamp_time(t);
        h.update_date = stamp_date(t);
    }

    // Every slot as the record operations write it: a slot of zeros is free
    // space and goes on the free chain as a deleted slot.
    std::vector<uint8_t> status(scan.status);
    std::vector<uint32_t> link(scan.link);
    std::vector<bool> is_free(static_cast<size_t>(slots) + 1, false);
    std::vector<uint32_t> zeros, restatus, unchained;
    uint32_t free_count = 0;
    for (uint32_t n = 1; n <= slots; ++n) {
        if (scan.kind[n] == SlotKind::kZero) {
            status[n] = kSlotAdded | kSlotDeleted;
            zeros.push_back(n);
        } else {
            status[n] = normal_status(scan.status[n]);
            if (status[n] != scan.status[n]) restatus.push_back(n);
        }
        is_free[n] = (status[n] & kSlotDeleted) != 0;
        if (is_free[n]) ++free_count;
    }

    // The free chain: kept as it is when it runs through free slots only,
    // each once, to its end; the free slots it misses are put at its head.
    // A broken chain is made anew, the highest slot at its head.
    std::vector<bool> chained(static_cast<size_t>(slots) + 1, false);
    uint32_t head = whole_header ? old.free_head : 0;
    bool chain_ok = true;
    for (uint32_t n = head; n != 0; n = link[n]) {
        if (n > slots || !is_free[n] || chained[n]) {
            chain_ok = false;
            break;
        }
        chained[n] = true;
    }
    if (!chain_ok) {
        std::fill(chained.begin(), chained.end(), false);
        head = 0;
    }
    for (uint32_t n = 1; n <= slots; ++n) {
        if (!is_free[n] || chained[n]) continue;
        link[n] = head;
        head = n;
        if (scan.kind[n] != SlotKind::kZero) unchained.push_back(n);
    }
    h.free_head = head;
    h.slot_count = slots;
    h.deleted_count = free_count;
    for (uint32_t n = 1; n <= slots; ++n) {
        if (is_free[n]) continue;
        if (h.first_live == 0) h.first_live = n;
        h.last_live = n;
    }
    for (uint32_t n = 1; n <= slots; ++n)
        if (status[n] != scan.status[n] || link[n] != scan.link[n]) p.slots.push_back({n, status[n], link[n]});

    encode_data_header(h, p.image);
    p.write_header = !whole_header || std::memcmp(p.image, scan.raw_header, kDataHeaderSize) != 0;
    p.write_descriptors = !scan.descriptors_declared;
    p.cut_tail = scan.tail != 0;

    // What the report says, in the order of the file.
    std::vector<std::string>& c = report.changes;
    if (!whole_header) {
        c.push_back("the file was cut short inside its header (" + num(scan.size) +
                    " bytes): the header was created anew from the declaration, with the counts of the " + num(slots) +
                    " whole slots");
    } else {
        std::string fields;
        for (const ConstantField& f : kConstantFields) {
            if (std::memcmp(p.image + f.offset, scan.raw_header + f.offset, f.width) == 0) continue;
            if (f.offset == dh::kAttributes && (old.attributes & ~kAttrLocked) == h.attributes) continue;
            fields += (fields.empty() ? "" : ", ") + std::string(f.name);
        }
        if (old.attributes & kAttrLocked) c.push_back("the lock bit (a station's mark) was cleared");
        if (!fields.empty()) c.push_back("restored from the declaration: " + fields);
    }
    if (p.write_descriptors && whole_header) {
        c.push_back(scan.size < declared_first_slot()
                        ? "the descriptor area was cut short; it was created anew from the declaration"
                        : "the descriptor area was restored from the declaration");
    }
    if (whole_header && old.slot_count != slots)
        c.push_back("slot count " + num(old.slot_count) + " changed to " + num(slots) + ", the slots the file holds");
    if (p.cut_tail)
        c.push_back("the last slot was cut short (" + num(scan.tail) +
                    " bytes, no record): cut away; the bytes are kept in the copy");
    if (!zeros.empty())
        c.push_back(num(zeros.size()) + " slot" + (zeros.size() == 1 ? "" : "s") + " of zeros (" + list_slots(zeros) +
                    ") put on the free chain: free space, not loans");
    if (!restatus.empty())
        c.push_back("status byte of slot" + std::string(restatus.size() == 1 ? " " : "s ") + list_slots(restatus) +
                    " set to what the record operations write");
    if (whole_header) {
        if (!chain_ok) {
            c.push_back("the free chain was broken; rebuilt over the " + num(free_count) + " deleted slots");
        } else if (!unchained.empty()) {
            c.push_back(num(unchained.size()) + " deleted slot" + (unchained.size() == 1 ? "" : "s") + " (" +
                        list_slots(unchained) + ") put on the free chain");
        }
        if (old.deleted_count != h.deleted_count)
            c.push_back("deleted count " + num(old.deleted_count) + " changed to " + num(h.deleted_count));
        if (old.first_live != h.first_live || old.last_live != h.last_live)
            c.push_back("live range " + num(old.first_live) + "-" + num(old.last_live) + " changed to " +
                        num(h.first_live) + "-" + num(h.last_live));
    }
    report.slots = slots;
    report.live = slots - free_count;
    return p;
}

bool write_exact(Handle h, uint64_t at, const void* buf, size_t n) {
    size_t put = 0;
    return files().write_at(h, at, buf, n, put) == kDosOk && put == n;
}

// Writes the planned repair into the data file and commits it.
bool apply_data(Handle h, const DataPlan& p) {
    for (const SlotWrite& w : p.slots) {
        uint8_t sh[kSlotHeaderSize];
        sh[0] = w.status;
        put32(sh + 1, w.link);
        if (!write_exact(h, slot_at(w.n), sh, sizeof sh)) return false;
    }
    if (p.write_descriptors) {
        const std::vector<uint8_t> desc = descriptor_area(loan_declaration());
        if (!write_exact(h, kDataHeaderSize, desc.data(), desc.size())) return false;
    }
    if (p.write_header && !write_exact(h, 0, p.image, sizeof p.image)) return false;
    if (p.cut_tail && ::ftruncate(h, static_cast<off_t>(slot_at(p.header.slot_count + 1))) != 0) return false;
    return files().commit(h) == kDosOk;
}

bool same_file(Handle a, Handle b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The new key file under temp: an empty key made as a new file, then an
// entry for every live record with a non-blank key value, inserted with the
// key insert the program uses, and committed.
bool build_key(Handle dat, const DataScan& scan, const std::string& temp, RepairReport& report, std::string& error) {
    const FileDecl& decl = loan_declaration();
    const KeyDecl& kdecl = decl.keys.at(0);
    OpenFile made;
    if (!create_new(temp, made, error)) return false;
    KeyHeader kh;
    kh.flags = kdecl.flags;
    kh.entry_size = static_cast<uint16_t>(kdecl.length() + kEntryLinkSize);
    kh.capacity = static_cast<uint8_t>(node_capacity(kh.entry_size));
    kh.components = static_cast<uint8_t>(kdecl.components.size());
    uint8_t image[2 * kBlockSize] = {};  // the header and the empty root leaf
    encode_key_header(kh, image);
    if (!write_exact(made.get(), 0, image, sizeof image)) {
        error = "cannot write " + temp;
        return false;
    }
    KeyFile key;
    if (key.open(temp, kdecl) != kDosOk || !same_file(key.handle(), made.get())) {
        error = "cannot open " + temp + " again";
        return false;
    }
    made.close();
    std::vector<uint8_t> record(decl.record_length);
    std::vector<uint8_t> value(kdecl.length());
    for (uint32_t n = 1; n <= scan.slots; ++n) {
        if (scan.kind[n] != SlotKind::kLive) continue;
        size_t got = 0;
        if (files().read_at(dat, slot_at(n) + kSlotHeaderSize, record.data(), record.size(), got) != kDosOk ||
            got != record.size()) {
            error = "cannot read slot " + num(n) + " of the data file";
            return false;
        }
        build_key_value(kdecl, record.data(), value.data());
        if (!(kdecl.flags & kKeyBlanks) && key_value_blank(value.data(), value.size())) continue;
        key.insert(n, value.data(), nullptr);
        ++report.keyed;
    }
    if (key.commit() != kDosOk) {
        error = "cannot write " + temp;
        return false;
    }
    key.close();
    return true;
}

std::string first_problem(const IntegrityReport& r) {
    for (const IntegrityProblem& p : r.problems)
        if (p.file == "data") return p.location + ": " + p.text;
    return "";
}

}  // namespace

RepairResult rebuild_files(const std::string& dir, const RepairOptions& options, RepairReport& report,
                           std::string& error) {
    const FolderFile data = find_in_folder(dir, kDataFileName);
    if (data.kind == FileKind::kMissing) {
        error = no_loan_files_message(dir);
        return RepairResult::kFailed;
    }
    if (data.kind == FileKind::kOther) {
        error = not_regular_message(data, dir);
        return RepairResult::kFailed;
    }
    const FolderFile key = find_in_folder(dir, kKeyFileName);
    if (key.kind == FileKind::kOther) {
        error = not_regular_message(key, dir);
        return RepairResult::kFailed;
    }
    OpenFile dat;
    if (!open_regular(data.path, true, dat, error)) return RepairResult::kFailed;
    if (!lock_data_file(dat.get(), true, dir, error)) return RepairResult::kFailed;

    DataScan scan;
    const IntegrityReport found = check_files(data.path, key.path, &scan);
    if (!scan.usable()) {
        error =
            data.path + " is not a loan file that lendo can read (" + first_problem(found) + "); nothing was changed";
        return RepairResult::kFailed;
    }
    if (found.station_lock && !options.clear_lock) return RepairResult::kStationLock;

    const DataPlan plan = plan_data(scan, report);
    report.lost = found.lost;

    // The new key file first: until it is complete nothing else is touched.
    const std::string temp = key.path + kTempSuffix;
    if (!build_key(dat.get(), scan, temp, report, error)) {
        files().remove(temp);
        error += "; nothing was changed";
        return RepairResult::kFailed;
    }
    auto give_up = [&](const std::string& what) {
        files().remove(temp);
        error = what;
        return RepairResult::kFailed;
    };

    // The copies, each committed with its folder entry before the original
    // it keeps is changed.
    if (plan.changes()) {
        const std::string bak = data.path + kBackupSuffix;
        if (!copy_to_new(dat.get(), bak, dir, error)) return give_up(error + "; nothing was changed");
        report.data_backup = bak;
    }
    if (key.kind == FileKind::kRegular) {
        OpenFile old;
        const std::string bak = key.path + kBackupSuffix;
        if (!open_regular(key.path, false, old, error) || !copy_to_new(old.get(), bak, dir, error))
            return give_up(error + "; nothing was changed");
        report.key_backup = bak;
    }
    if (!report.lost.empty() && !write_lost_list(dir, report.lost, report.lost_written, error))
        return give_up(error + "; nothing was changed");

    if (plan.changes() && !apply_data(dat.get(), plan))
        return give_up("cannot write " + data.path + "; the original is kept as " + report.data_backup);
    if (files().rename(temp, key.path, true) != kDosOk) return give_up("cannot rename " + temp + " to " + key.path);
    if (!commit_folder(dir, error)) return RepairResult::kFailed;

    // The files as left, checked while the lock is still held.
    report.after = check_files(data.path, key.path);
    return RepairResult::kDone;
}

}  // namespace lendo
