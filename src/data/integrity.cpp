// The integrity checker's entry points and its reading of a data file; the
// checks themselves are integrity_data.cpp (the data file) and
// integrity_key.cpp (the key file).
#include "data/integrity.h"

#include <algorithm>
#include <cstring>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/dos_path.h"
#include "data/integrity_checker.h"
#include "data/journal_replay.h"
#include "platform/le.h"
#include "platform/file_service.h"

namespace vm::data {

using checking::all_zero;
using checking::Checker;
using checking::ReadOnlyFile;
using checking::slot_sound;
using platform::files;
using platform::get32;
using platform::Handle;
using platform::kDosOk;
using platform::kNoHandle;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint64_t kReservedSlots = 1 << 24;  // the most the scan makes room for at once

// A folder that is empty or already ends in a separator gets no slash added, so "" looks the name
// up in the current directory. On success found holds the path the file service matched, which may
// differ in case from name.
bool find_in(const std::string& folder, const char* name, std::string& found) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += "/";
    return files().find(dir + name, found) == kDosOk;
}

}  // namespace

uint16_t declared_slot_length() { return static_cast<uint16_t>(loan_declaration().record_length + kSlotHeaderSize); }

// Worked out from a freshly built header on the first call and kept, since the declaration fixes
// it.
uint32_t declared_first_slot() {
    static const uint32_t first = new_data_header(loan_declaration()).first_slot_offset;
    return first;
}

// The added bit is forced on, the changed and deleted bits are carried over, and every other bit
// is dropped: 0x14 becomes 0x15.
uint8_t normal_status(uint8_t s) {
    const uint8_t kept = static_cast<uint8_t>(kSlotAdded | (s & kSlotChanged));
    return s & kSlotDeleted ? static_cast<uint8_t>(kept | kSlotDeleted) : kept;
}

// The binary search needs used in ascending slot order, which the scan keeps by appending as it
// goes. The pointer returned is into that vector, so it lasts only while used is unchanged.
const UsedSlot* DataScan::find(uint32_t n) const {
    auto it = std::lower_bound(used.begin(), used.end(), n, [](const UsedSlot& u, uint32_t v) { return u.n < v; });
    return it != used.end() && it->n == n ? &*it : nullptr;
}

DataScan scan_data_file(const std::string& path, const SlotVisitor& visit, const PendingWrites* through,
                        const ReadProgress& progress) {
    DataScan s;
    ReadOnlyFile f;
    if (f.open(path, through, LoanFile::kData) != kDosOk) return s;
    s.opened = true;
    s.size = f.size();
    s.header_bytes = f.read(0, s.raw_header, kDataHeaderSize);
    s.header = decode_data_header(s.raw_header);
    const FileDecl& decl = loan_declaration();
    const uint16_t len = declared_slot_length();
    const uint32_t first = declared_first_slot();
    // A mismatch here does not stop the scan: the slots are read with the declared layout
    // regardless, and usable() weighs the outcome.
    s.layout_declared = s.header_bytes == kDataHeaderSize && s.header.signature == kDataSignature &&
                        s.header.slot_length == len && s.header.first_slot_offset == first;

    const std::vector<uint8_t> want = descriptor_area(decl);
    std::vector<uint8_t> desc(want.size());
    s.descriptor_bytes = s.header_bytes == kDataHeaderSize ? f.read(kDataHeaderSize, desc.data(), desc.size()) : 0;
    s.descriptors_declared = s.descriptor_bytes == want.size() && desc == want;

    // The sizes are unsigned, so a file shorter than the first slot's offset must give no room
    // rather than wrap to a huge count.
    const uint64_t room = s.size > first ? s.size - first : 0;
    s.slots = static_cast<uint32_t>(std::min<uint64_t>(room / len, UINT32_MAX));
    s.tail = static_cast<uint32_t>(room / len > UINT32_MAX ? 0 : room % len);

    // Every slot once, in chunks; the whole slots in a hole of the file are
    // zero slots without reading them. Room for the slots is taken once (a
    // file of slots of zeros takes none of it but its address space).
    s.used.reserve(std::min<uint64_t>(s.slots, kReservedSlots));
    // At least 1, because a 16-bit slot length is always below the 65536 bytes of a chunk.
    const size_t per_chunk = kReadChunk / len;
    std::vector<uint8_t> buf(per_chunk * len);
    for (uint32_t n = 1; n <= s.slots;) {
        const uint64_t at = first + static_cast<uint64_t>(n - 1) * len;
        const uint64_t data = f.next_data(at);
        // Only a hole covering the whole slot is skipped. With slots of 100 bytes, at 500 and data
        // at 750, two slots count as zero; the third, starting at 700, is read.
        if (data >= at + len) {
            const uint32_t holed = static_cast<uint32_t>(std::min<uint64_t>((data - at) / len, s.slots - n + 1));
            s.zero_slots += holed;
            n += holed;
            continue;
        }
        const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, s.slots - n + 1));
        const size_t bytes = static_cast<size_t>(batch) * len;
        // A short read counts as a failure. read_failed gets the first slot of the batch, not
        // necessarily the one at fault, and the counts stop at the batches before it.
        if (f.read(at, buf.data(), bytes) != bytes) {
            s.read_failed = n;
            return s;
        }
        if (progress) progress(at + bytes);
        for (uint32_t i = 0; i < batch; ++i, ++n) {
            const uint8_t* p = buf.data() + static_cast<size_t>(i) * len;
            if (all_zero(p, len)) {
                ++s.zero_slots;
                continue;
            }
            UsedSlot u;
            u.n = n;
            u.status = p[0];
            u.link = get32(p + 1);
            // The deleted bit alone decides the kind, even when the status byte is odd.
            u.kind = p[0] & kSlotDeleted ? SlotKind::kDeleted : SlotKind::kLive;
            u.odd = !slot_sound(p[0]);
            if (u.odd) {
                ++s.disagreeing;
                // Slots are numbered from 1, so 0 can mean that none was found yet.
                if (s.unsound_slot == 0) s.unsound_slot = n;
            } else {
                ++s.agreeing;
            }
            s.used.push_back(u);
            // Live slots with an odd status are shown too. The pointer is into the reused buffer,
            // so a visitor must copy what it wants to keep.
            if (visit && u.kind == SlotKind::kLive) visit(n, p + kSlotHeaderSize);
        }
    }
    return s;
}

std::string IntegrityReport::summary() const {
    std::string s;
    for (const IntegrityProblem& p : problems) s += p.file + " " + p.location + ": " + p.text + "\n";
    return s;
}

IntegrityReport check_files(const std::string& data_path, const std::string& key_path, DataScan* scan,
                            const PendingWrites* through, const ReadProgress& progress) {
    IntegrityReport r;
    Checker c(r);
    c.through = through;
    c.progress = progress;
    DataScan own;
    // The data half runs first because the key half matches its entries against the slots and key
    // hashes noted there.
    c.check_data(data_path, scan != nullptr ? *scan : own);
    c.check_key(key_path);
    return r;
}

IntegrityReport check_folder(const std::string& folder) {
    const std::string data_name = loan_declaration().name;
    std::string data_path, key_path;
    if (!find_in(folder, data_name.c_str(), data_path)) {
        IntegrityReport r;
        r.problems.push_back({"data", "file", data_name + " not found"});
        return r;
    }
    const std::string key_name = key_file_path(data_name, 1);
    // With no key file found, the name is derived from the data file's path, so that the key check
    // still runs.
    if (!find_in(folder, key_name.c_str(), key_path)) key_path = key_file_path(data_path, 1);
    // The journal's committed records over the files, as any reader sees them.
    PendingWrites through;
    Handle dat = kNoHandle;
    // If this open fails, through stays empty and the files are checked without journal records.
    if (files().open(data_path, true, dat) == kDosOk) {
        JournalScan journal;
        bool laid = false;
        read_journal_over(dat, data_path, through, journal, laid);
        files().close(dat);
    }
    return check_files(data_path, key_path, nullptr, &through);
}

}  // namespace vm::data
