#include "repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/data_format.h"
#include "data/date_stamp.h"
#include "data/file_swap.h"
#include "data/declaration.h"
#include "data/journal_replay.h"
#include "data/key_build.h"
#include "platform/path_parts.h"
#include "data/key_format.h"
#include "platform/le.h"
#include "entry_sort.h"
#include "errors.h"
#include "folder.h"
#include "lost_list.h"
#include "progress.h"
#include "platform/file_service.h"

namespace lendo {

namespace {

using namespace vm::data;
using vm::platform::files;
using vm::platform::kDosOk;
using vm::platform::put32;

constexpr const char* kBackupSuffix = ".bak";
// Beside the loan files while a rebuild changes them.
constexpr const char* kRebuildMarkName = "LENDO.REBUILDING";
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kListedRuns = 5;  // runs of slots named in the report; the rest are counted
constexpr size_t kWriteChunk = 64 * 1024;
constexpr size_t kReadChunk = 1024 * 1024;
constexpr uint64_t kMaxLevels = 32;  // levels of a key tree, far beyond any disk

std::string num(uint64_t v) { return std::to_string(v); }

// The fields of the header that the declaration fixes, by their bytes.
struct ConstantField {
    const char* name;
    size_t offset;
    size_t width;
};
constexpr ConstantField kConstantFields[] = {
    {"signature", data_header_field::kSignature, 2},
    {"attribute word", data_header_field::kAttributes, 2},
    {"key count", data_header_field::kKeyCount, 1},
    {"field count", data_header_field::kFieldCount, 2},
    {"picture count", data_header_field::kPictureCount, 2},
    {"array count", data_header_field::kArrayCount, 2},
    {"record length", data_header_field::kRecordLength, 2},
    {"first slot offset", data_header_field::kFirstSlotOffset, 4},
    {"record label", data_header_field::kRecordLabel, kLabelWidth},
    {"memo label", data_header_field::kMemoLabel, kLabelWidth},
    {"prefix", data_header_field::kPrefix, kPrefixWidth},
    {"second prefix", data_header_field::kSecondPrefix, kPrefixWidth},
    {"memo size", data_header_field::kMemoSize, 2},
    {"memo word", data_header_field::kMemoWord, 2},
    {"reserved bytes", data_header_field::kReserved, data_header_field::kUpdateTime - data_header_field::kReserved},
    {"header check", data_header_field::kHeaderCheck, 2},
};

// A slot header to write: status byte and link.
struct SlotWrite {
    // Slot numbers start at 1.
    uint32_t n;
    uint8_t status;
    uint32_t link;
};

// Slots first to last, all zero, put on the free chain in ascending order:
// first's link is `link`, every later one's the slot before it.
struct ZeroRun {
    uint32_t first, last, link;
};

// The data file as the repair leaves it, worked out from the scan before
// anything is written. Its size grows with the loans and the runs of zero
// slots between them, never with the slot count.
struct DataPlan {
    DataHeader header;
    uint8_t image[kDataHeaderSize] = {};
    bool write_header = false;
    bool write_descriptors = false;
    bool cut = false;  // the file is cut after the last slot counted
    std::vector<SlotWrite> slots;
    std::vector<ZeroRun> zero_runs;
    std::vector<uint8_t> live;  // per scan.used: a loan once repaired
    bool changes() const { return write_header || write_descriptors || cut || !slots.empty() || !zero_runs.empty(); }
};

// n must be at least 1, as n - 1 is unsigned. The product is taken in 64 bits so that a large file
// does not wrap. One past the last slot gives the offset where the slots end, which apply_data
// uses to cut the tail.
uint64_t slot_at(uint32_t n) { return declared_first_slot() + static_cast<uint64_t>(n - 1) * declared_slot_length(); }

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Runs of slot numbers: "3, 7 to 9, 12", the first few runs.
std::string list_runs(const Runs& runs) {
    std::string s;
    size_t i = 0;
    for (; i < runs.size() && i < kListedRuns; ++i)
        s +=
            (i ? ", " : "") + num(runs[i].first) + (runs[i].second > runs[i].first ? " to " + num(runs[i].second) : "");
    if (i < runs.size()) s += " and " + num(runs.size() - i) + " more";
    return s;
}

// Slot numbers in ascending order as runs.
Runs runs_of(const std::vector<uint32_t>& slots) {
    Runs runs;
    for (uint32_t n : slots) {
        if (!runs.empty() && runs.back().second + 1 == n) runs.back().second = n;
        else runs.emplace_back(n, n);
    }
    return runs;
}

uint64_t run_length(const Runs& runs) {
    uint64_t n = 0;
    for (const auto& r : runs) n += r.second - r.first + 1;
    return n;
}

std::string plural(uint64_t n, const char* one, const char* many) { return num(n) + " " + (n == 1 ? one : many); }

// What plan_data works out on its way, beside the plan itself.
struct DataWork {
    uint32_t slots = 0;                    // the slots kept
    std::vector<uint8_t> status;           // per scan.used: the status byte to leave
    std::vector<uint32_t> link;            // per scan.used: the link to leave
    std::vector<uint32_t> restatus, kept;  // slots whose status byte changes; deleted slots kept as loans
    Runs zeros;                            // runs of zero slots between the slots kept
    uint32_t free_count = 0, live_count = 0;
    bool chain_ok = true;             // the old free chain is kept
    std::vector<uint32_t> unchained;  // deleted slots the old chain missed
};

// The header the repair starts from: the declaration's, with the old update
// stamp when the old header was there whole.
DataHeader start_header(const DataScan& scan) {
    DataHeader h = new_data_header(loan_declaration());
    if (scan.header_bytes == kDataHeaderSize) {
        h.update_time = scan.header.update_time;
        h.update_date = scan.header.update_date;
    } else {
        const vm::platform::DateTime t = now();
        h.update_time = stamp_time(t);
        h.update_date = stamp_date(t);
    }
    return h;
}

// Every slot as the record operations write it. A slot marked deleted with
// bits the format does not define, which the key names, is a loan.
void plan_statuses(const DataScan& scan, const std::vector<uint32_t>& named_odd, DataPlan& p, DataWork& w) {
    const std::vector<UsedSlot>& used = scan.used;
    DataHeader& h = p.header;
    w.status.assign(used.size(), 0);
    w.link.assign(used.size(), 0);
    p.live.assign(used.size(), 0);
    for (size_t i = 0; i < used.size(); ++i) {
        const UsedSlot& u = used[i];
        w.link[i] = u.link;
        const bool named = std::binary_search(named_odd.begin(), named_odd.end(), u.n);
        if (u.kind == SlotKind::kDeleted && named) {
            w.status[i] = static_cast<uint8_t>(kSlotAdded | (u.status & kSlotChanged));
            w.kept.push_back(u.n);
        } else {
            w.status[i] = normal_status(u.status);
            if (w.status[i] != u.status) w.restatus.push_back(u.n);
        }
        p.live[i] = (w.status[i] & kSlotDeleted) == 0;
        if (p.live[i]) {
            ++w.live_count;
            if (h.first_live == 0) h.first_live = u.n;
            h.last_live = u.n;
        } else {
            ++w.free_count;
        }
    }
}

// The runs of zero slots between the slots the scan found in use.
Runs zero_runs_between(const std::vector<UsedSlot>& used) {
    Runs zeros;
    uint32_t next = 1;
    for (const UsedSlot& u : used) {
        if (u.n > next) zeros.emplace_back(next, u.n - 1);
        next = u.n + 1;
    }
    return zeros;
}

// The old free chain, when it runs through deleted slots only, each once,
// to its end: per scan.used, whether the chain holds the slot. Else none
// (chain_ok false).
std::vector<uint8_t> old_chain(const DataScan& scan, uint32_t head, const DataPlan& p, DataWork& w) {
    const std::vector<UsedSlot>& used = scan.used;
    std::vector<uint8_t> chained(used.size(), 0);
    for (uint32_t n = head; n != 0;) {
        const UsedSlot* u = n > w.slots ? nullptr : scan.find(n);
        const size_t i = u == nullptr ? 0 : static_cast<size_t>(u - used.data());
        if (u == nullptr || p.live[i] || chained[i]) {
            w.chain_ok = false;
            std::fill(chained.begin(), chained.end(), 0);
            break;
        }
        chained[i] = 1;
        n = w.link[i];
    }
    return chained;
}

// The free chain: kept as it is when it is sound; the free slots it misses
// (deleted slots and runs of zeros) are put at its head. A broken chain is
// made anew, the highest slot at its head.
void plan_free_chain(const DataScan& scan, bool header_read, DataPlan& p, DataWork& w) {
    const std::vector<UsedSlot>& used = scan.used;
    uint32_t head = header_read ? scan.header.free_head : 0;
    const std::vector<uint8_t> chained = old_chain(scan, head, p, w);
    if (!w.chain_ok) head = 0;
    size_t run = 0;
    for (size_t i = 0; i <= used.size(); ++i) {
        const uint32_t n = i < used.size() ? used[i].n : UINT32_MAX;
        for (; run < w.zeros.size() && w.zeros[run].first < n; ++run) {
            p.zero_runs.push_back({w.zeros[run].first, w.zeros[run].second, head});
            head = w.zeros[run].second;
        }
        if (i == used.size()) break;
        if (p.live[i] || chained[i]) continue;
        w.link[i] = head;
        head = n;
        w.unchained.push_back(n);
    }
    p.header.free_head = head;
}

// What the report says of the header and the descriptor area.
void report_header(const DataScan& scan, const DataPlan& p, const DataWork& w, std::vector<std::string>& c) {
    const DataHeader& old = scan.header;
    if (scan.header_bytes != kDataHeaderSize) {
        c.push_back("the file was cut short inside its header (" + num(scan.size) +
                    " bytes): the header was created anew from the declaration, with the counts of the " +
                    num(w.slots) + " whole slots");
        return;
    }
    if (!scan.layout_declared)
        c.push_back("the header was unreadable; the slots read as the declaration lays them out (" +
                    num(scan.agreeing) + " of " + num(scan.agreeing + scan.disagreeing) +
                    " slots with data agree), so the header was made from the declaration and the slots");
    std::string fields;
    for (const ConstantField& f : kConstantFields) {
        if (std::memcmp(p.image + f.offset, scan.raw_header + f.offset, f.width) == 0) continue;
        if (f.offset == data_header_field::kAttributes && (old.attributes & ~kAttrLocked) == p.header.attributes)
            continue;
        fields += (fields.empty() ? "" : ", ") + std::string(f.name);
    }
    if (old.attributes & kAttrLocked) c.push_back("the lock bit (a station's mark) was cleared");
    if (!fields.empty()) c.push_back("restored from the declaration: " + fields);
    if (p.write_descriptors) {
        c.push_back(scan.size < declared_first_slot()
                        ? "the descriptor area was cut short; it was created anew from the declaration"
                        : "the descriptor area was restored from the declaration");
    }
    if (old.slot_count != w.slots)
        c.push_back("slot count " + num(old.slot_count) + " changed to " + num(w.slots) + ", the slots the file holds");
}

// What the report says of the slots, the free chain and the counts.
void report_slots(const DataScan& scan, bool header_read, const DataPlan& p, const DataWork& w,
                  std::vector<std::string>& c) {
    const DataHeader& old = scan.header;
    const DataHeader& h = p.header;
    if (scan.tail != 0)
        c.push_back("the last slot was cut short (" + num(scan.tail) +
                    " bytes, no record): cut away; the bytes are kept in the copy");
    if (w.slots < scan.slots)
        c.push_back(plural(scan.slots - w.slots, "slot", "slots") + " of zeros after the last slot in use (" +
                    list_runs({{w.slots + 1, scan.slots}}) + ") cut away: free space, not loans");
    if (!w.zeros.empty())
        c.push_back(plural(run_length(w.zeros), "slot", "slots") + " of zeros (" + list_runs(w.zeros) +
                    ") put on the free chain: free space, not loans");
    if (!w.kept.empty())
        c.push_back("slot" + std::string(w.kept.size() == 1 ? " " : "s ") + list_runs(runs_of(w.kept)) +
                    ", marked deleted with bits the format does not define, named by the key: kept as loans");
    if (!w.restatus.empty())
        c.push_back("status byte of slot" + std::string(w.restatus.size() == 1 ? " " : "s ") +
                    list_runs(runs_of(w.restatus)) + " set to what the record operations write");
    if (!header_read) return;
    if (!w.chain_ok) {
        c.push_back("the free chain was broken; rebuilt over the " + num(w.free_count) + " deleted slots");
    } else if (!w.unchained.empty()) {
        c.push_back(plural(w.unchained.size(), "deleted slot", "deleted slots") + " (" +
                    list_runs(runs_of(w.unchained)) + ") put on the free chain");
    }
    if (old.deleted_count != h.deleted_count)
        c.push_back("deleted count " + num(old.deleted_count) + " changed to " + num(h.deleted_count));
    if (old.first_live != h.first_live || old.last_live != h.last_live)
        c.push_back("live range " + num(old.first_live) + "-" + num(old.last_live) + " changed to " +
                    num(h.first_live) + "-" + num(h.last_live));
}

DataPlan plan_data(const DataScan& scan, const std::vector<uint32_t>& named_odd, RepairReport& report) {
    const bool whole_header = scan.header_bytes == kDataHeaderSize;
    const bool header_read = whole_header && scan.layout_declared;
    DataPlan p;
    DataWork w;
    p.header = start_header(scan);

    // The slots kept: up to the last that is not all zero; the zero slots
    // after it are cut away with a cut slot at the end.
    w.slots = scan.last_used();
    p.cut = scan.tail != 0 || w.slots < scan.slots;

    plan_statuses(scan, named_odd, p, w);
    w.zeros = zero_runs_between(scan.used);
    w.free_count += static_cast<uint32_t>(run_length(w.zeros));
    plan_free_chain(scan, header_read, p, w);
    p.header.slot_count = w.slots;
    p.header.deleted_count = w.free_count;
    for (size_t i = 0; i < scan.used.size(); ++i) {
        const UsedSlot& u = scan.used[i];
        if (w.status[i] != u.status || w.link[i] != u.link) p.slots.push_back({u.n, w.status[i], w.link[i]});
    }

    encode_data_header(p.header, p.image);
    p.write_header = !whole_header || std::memcmp(p.image, scan.raw_header, kDataHeaderSize) != 0;
    p.write_descriptors = !scan.descriptors_declared;

    // What the report says, in the order of the file.
    report_header(scan, p, w, report.changes);
    report_slots(scan, header_read, p, w, report.changes);
    report.slots = w.slots;
    report.live = w.live_count;
    return p;
}

// A short write counts as a failure, even when the call itself reports success.
bool write_exact(Handle h, uint64_t at, const void* buf, size_t n) {
    size_t put = 0;
    return files().write_at(h, at, buf, n, put) == kDosOk && put == n;
}

// Writes the zero slots of a run as deleted slots on the free chain, a
// chunk of slots at a time.
bool write_zero_run(Handle h, const ZeroRun& run) {
    const size_t len = declared_slot_length();
    const size_t per_chunk = kWriteChunk / len;
    std::vector<uint8_t> buf(per_chunk * len, 0);
    for (uint64_t n = run.first; n <= run.last;) {
        const size_t batch = static_cast<size_t>(std::min<uint64_t>(per_chunk, run.last - n + 1));
        for (size_t i = 0; i < batch; ++i) {
            uint8_t* sh = buf.data() + i * len;
            sh[0] = kSlotAdded | kSlotDeleted;
            put32(sh + 1, n + i == run.first ? run.link : static_cast<uint32_t>(n + i - 1));
        }
        if (!write_exact(h, slot_at(static_cast<uint32_t>(n)), buf.data(), batch * len)) return false;
        n += batch;
    }
    return true;
}

// Writes the planned repair into the data file and commits it.
bool apply_data(Handle h, const DataPlan& p) {
    for (const SlotWrite& w : p.slots) {
        uint8_t sh[kSlotHeaderSize];
        sh[0] = w.status;
        put32(sh + 1, w.link);
        if (!write_exact(h, slot_at(w.n), sh, sizeof sh)) return false;
    }
    for (const ZeroRun& run : p.zero_runs)
        if (!write_zero_run(h, run)) return false;
    if (p.write_descriptors) {
        const std::vector<uint8_t> desc = descriptor_area(loan_declaration());
        if (!write_exact(h, kDataHeaderSize, desc.data(), desc.size())) return false;
    }
    if (p.write_header && !write_exact(h, 0, p.image, sizeof p.image)) return false;
    if (p.cut && ::ftruncate(h, static_cast<off_t>(slot_at(p.header.slot_count + 1))) != 0) return false;
    return files().commit(h) == kDosOk;
}

// The new key file under temp, made as a new file: an entry for every live
// record with a non-blank key value, the records read in large blocks in
// record order, the entries put in key order (entry_sort.h) and the key
// built from them bottom-up (data/key_build.h), then committed. It holds
// the entries the key insert of the record operations would give, in the
// same order; its nodes are full.
bool build_key(Handle dat, const DataScan& scan, const DataPlan& plan, const std::string& dir, const std::string& temp,
               size_t sort_memory, RepairReport& report, std::string& error) {
    const FileDecl& decl = loan_declaration();
    const KeyDecl& kdecl = decl.keys.at(0);
    const size_t len = declared_slot_length();
    const size_t per_chunk = kReadChunk / len;
    EntrySorter sorted(kdecl.length(), dir, sort_memory);
    progress().phase("reading the loans", Progress::Unit::kLoans, report.live);
    uint64_t loans = 0;
    std::vector<uint8_t> chunk(per_chunk * len);
    std::vector<uint8_t> value(kdecl.length());
    uint32_t chunk_first = 0, chunk_slots = 0;  // the slots chunk holds
    for (size_t i = 0; i < scan.used.size(); ++i) {
        if (!plan.live[i]) continue;
        const uint32_t n = scan.used[i].n;
        if (n < chunk_first || n >= chunk_first + chunk_slots) {
            chunk_slots = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, uint64_t{scan.slots} - n + 1));
            const size_t want = chunk_slots * len;
            size_t got = 0;
            if (files().read_at(dat, slot_at(n), chunk.data(), want, got) != kDosOk || got != want) {
                error = "cannot read slot " + num(n) + " of the data file";
                return false;
            }
            chunk_first = n;
        }
        if (++loans % Progress::kLoansPerStep == 0) progress().done(loans);
        const uint8_t* record = chunk.data() + static_cast<size_t>(n - chunk_first) * len + kSlotHeaderSize;
        build_key_value(kdecl, record, value.data());
        if (!(kdecl.flags & kKeyBlanks) && key_value_blank(value.data(), value.size())) continue;
        if (const uint16_t e = sorted.add(n, value.data())) {
            error = "cannot sort the key entries: " + dos_error_message(e);
            return false;
        }
    }
    chunk = std::vector<uint8_t>();
    OpenFile made;
    if (!create_new(temp, made, error)) return false;
    KeyBuilder built(made.get(), kdecl, sorted.count());
    progress().phase("building the key", Progress::Unit::kLoans, sorted.count());
    uint64_t entries = 0;
    uint16_t e = sorted.each([&](uint32_t rec, const uint8_t* v) {
        if (++entries % Progress::kLoansPerStep == 0) progress().done(entries);
        return built.add(rec, v);
    });
    if (e == kDosOk) e = built.finish();
    if (e == kDosOk) e = files().commit(made.get());
    if (e != kDosOk) {
        error = "cannot write " + temp + ": " + dos_error_message(e);
        return false;
    }
    report.keyed = sorted.count();
    return true;
}

size_t decl_record_length() { return loan_declaration().record_length; }

// The bytes a new key file of `entries` entries takes at the most: full
// leaves and every level above them, and the file the entries are sorted
// through when they do not fit the sorter's memory.
uint64_t new_key_bytes(uint32_t entries) {
    const size_t k = loan_declaration().keys.at(0).length();
    const uint64_t cap = node_capacity(k + kEntryLinkSize);
    const uint64_t leaves = entries / cap + 1;
    const uint64_t key = (leaves + leaves / (cap - 1) + kMaxLevels + 1) * kBlockSize;
    const bool spills = uint64_t{entries} * (k + kEntryLinkSize) > EntrySorter::kRunBytes / 2;
    return key + (spills ? EntrySorter::spill_bytes(entries, k) : 0);
}

// Problems of the key file are passed over, as they do not stop a rebuild; empty when the data
// file has none.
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
    // A loan file that is a link leads the repair's writes out of the
    // folder (and the other file would no longer match it): refused as
    // import refuses it.
    for (const FolderFile* f : {&data, &key}) {
        if (!f->link) continue;
        error = vm::data::linked_loan_file_refusal(f->path) + "; nothing was changed";
        return RepairResult::kFailed;
    }
    OpenFile dat;
    if (!open_regular(data.path, true, dat, error)) return RepairResult::kFailed;
    if (!lock_data_file(dat.get(), true, dir, error)) return RepairResult::kFailed;
    // The edits a crash left in the journal go into the files first: the
    // repair starts from every committed loan.
    bool set_aside = false;
    const std::string key_path = key.kind == FileKind::kRegular ? key.path : "";
    if (const uint16_t e = vm::data::replay_into_files(dat.get(), data.path, key_path, report.replayed, set_aside)) {
        error = "cannot write the edits " + std::string(vm::data::kJournalName) +
                " holds into the loan files (DOS error " + std::to_string(e) + "); nothing was changed";
        return RepairResult::kFailed;
    }
    report.journal_set_aside = set_aside;

    DataScan scan;
    const auto read_so_far = [](uint64_t bytes) { progress().done(bytes); };
    progress().phase("reading the loan files", Progress::Unit::kBytes, files_size(data, key));
    const IntegrityReport found = check_files(data.path, key.path, &scan, nullptr, read_so_far);
    if (!scan.usable()) {
        error =
            data.path + " is not a loan file that lendo can read (" + first_problem(found) + "); nothing was changed";
        return RepairResult::kFailed;
    }
    if (found.station_lock && !options.clear_lock) return RepairResult::kStationLock;

    std::vector<uint32_t> named_odd = found.named_odd;
    std::sort(named_odd.begin(), named_odd.end());
    const DataPlan plan = plan_data(scan, named_odd, report);
    report.lost = found.lost;
    // What the data file still holds of each lost loan (a deleted slot
    // keeps its record): its tape and comment go to the list too.
    for (LostEntry& e : report.lost) {
        const UsedSlot* u = e.record != 0 && e.record <= scan.slots ? scan.find(e.record) : nullptr;
        if (u == nullptr) continue;
        e.record_bytes.resize(decl_record_length());
        size_t got = 0;
        if (files().read_at(dat.get(), slot_at(e.record) + kSlotHeaderSize, e.record_bytes.data(),
                            e.record_bytes.size(), got) != kDosOk ||
            got != e.record_bytes.size())
            e.record_bytes.clear();
    }

    // Room for the copies and the new key file before anything is made.
    OpenFile old_key;
    if (key.kind == FileKind::kRegular && !open_regular(key.path, false, old_key, error)) {
        error += "; nothing was changed";
        return RepairResult::kFailed;
    }
    const uint64_t needed = (plan.changes() ? allocated_bytes(dat.get()) : 0) +
                            (old_key.get() != kNoHandle ? allocated_bytes(old_key.get()) : 0) +
                            new_key_bytes(report.live);
    if (!room_for(dir, needed, error)) {
        error += "; nothing was changed";
        return RepairResult::kFailed;
    }

    // The new key file first: until it is complete nothing else is touched.
    const std::string temp = key.path + kTempSuffix;
    if (!build_key(dat.get(), scan, plan, dir, temp, options.sort_memory, report, error)) {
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
    // it keeps is changed. A rebuild cut short after it began to change the
    // originals left its mark: its copies hold the files as they were before
    // any repair, and are kept as they are.
    const std::string mark = path_in(dir, kRebuildMarkName);
    const bool resumed = find_in_folder(dir, kRebuildMarkName).kind == FileKind::kRegular;
    report.resumed = resumed;
    auto keep_copy = [&](Handle from, const std::string& bak, std::string& kept) {
        if (resumed && find_in_folder(dir, vm::platform::name_part(bak)).kind == FileKind::kRegular) {
            kept = bak;
            return true;
        }
        progress().phase("keeping a copy as " + vm::platform::name_part(bak), Progress::Unit::kBytes, file_size(from));
        if (!copy_to_new(from, bak, dir, error)) return false;
        kept = bak;
        return true;
    };
    const bool data_copy_kept =
        resumed && find_in_folder(dir, vm::platform::name_part(data.path + kBackupSuffix)).kind == FileKind::kRegular;
    if ((plan.changes() || data_copy_kept) && !keep_copy(dat.get(), data.path + kBackupSuffix, report.data_backup))
        return give_up(error + "; nothing was changed");
    if (old_key.get() != kNoHandle) {
        if (!keep_copy(old_key.get(), key.path + kBackupSuffix, report.key_backup))
            return give_up(error + "; nothing was changed");
        old_key.close();
    }
    if (!report.lost.empty() && !write_lost_list(dir, report.lost, report.lost_written, error))
        return give_up(error + "; nothing was changed");

    // From here the originals change: the mark says so until the end.
    if (!resumed) {
        OpenFile m;
        const std::string text = "lendo rebuild is changing the loan files; the copies of them as they were are " +
                                 report.data_backup + (report.data_backup.empty() ? "" : " and ") + report.key_backup +
                                 "\n";
        size_t put = 0;
        if (!create_new(mark, m, error) || files().write_at(m.get(), 0, text.data(), text.size(), put) != kDosOk ||
            put != text.size() || files().commit(m.get()) != kDosOk || !commit_folder(dir, error))
            return give_up("cannot write " + mark + "; nothing was changed");
    }
    progress().phase("writing the repaired files", Progress::Unit::kNone, 0);
    if (plan.changes() && !apply_data(dat.get(), plan))
        return give_up("cannot write " + data.path + "; the original is kept as " + report.data_backup);
    if (files().rename(temp, key.path, true) != kDosOk) return give_up("cannot rename " + temp + " to " + key.path);
    if (!commit_folder(dir, error)) return RepairResult::kFailed;
    // Done: the next rebuild keeps copies of the files as this one leaves them.
    if (files().remove(mark) != kDosOk || !commit_folder(dir, error)) {
        error = "cannot remove " + mark;
        return RepairResult::kFailed;
    }

    // The files as left, checked while the lock is still held; the first
    // reading's memory goes first.
    scan = DataScan();
    progress().phase("checking the files as they are left", Progress::Unit::kBytes,
                     files_size(find_in_folder(dir, kDataFileName), find_in_folder(dir, kKeyFileName)));
    report.after = check_files(data.path, key.path, nullptr, nullptr, read_so_far);
    return RepairResult::kDone;
}

}  // namespace lendo
