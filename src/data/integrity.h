// The integrity checker: walks a data file and its key file read-only and
// reports every way they differ from what the record operations keep, in
// structured form (a problem list with locations, and the counts found).
// It never writes, never halts and reads every block at most a bounded
// number of times, whatever the files hold.
//
// The data file is always read with the declared layout (slots of the
// declared length from the end of the declared descriptor area): a header
// that names another layout is a damaged header when the slots read sound
// that way, and a file that is not a loan file when they do not. The same
// reading is what lendo rebuild repairs from, so what the checker reports
// as repairable is what the repair makes sound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/data_format.h"
#include "data/pending_writes.h"

namespace vm::data {

struct IntegrityProblem {
    std::string file;      // "data" or "key"
    std::string location;  // e.g. "header", "slot 7", "node 3 entry 2", "level 2"
    std::string text;
};

// A key entry naming a record the data file does not hold: a slot beyond
// the whole slots, a deleted slot, or a slot of zeros.
struct LostEntry {
    uint32_t record = 0;
    std::vector<uint8_t> value;  // the key value as the entry holds it
    // The record bytes the slot still holds (a deleted slot keeps them);
    // empty when the data file has none.
    std::vector<uint8_t> record_bytes;
};

// What a slot of the data file is.
enum class SlotKind : uint8_t {
    kLive,     // not marked deleted: a loan
    kDeleted,  // marked deleted
    kZero,     // every byte zero: space never written, not a loan
};

// A slot that is not all zero, as the reading found it.
struct UsedSlot {
    uint32_t n = 0;
    uint32_t link = 0;
    uint8_t status = 0;
    SlotKind kind = SlotKind::kLive;
    // The status byte is not one the record operations write: bits the
    // format does not define, or the added bit missing.
    bool odd = false;
};

struct IntegrityReport {
    std::vector<IntegrityProblem> problems;
    bool ok() const { return problems.empty(); }
    std::string summary() const;  // one line per problem, for messages

    // Data file, as found. data_readable: its slots read with the declared
    // layout, so the records it holds are known (and lendo rebuild can
    // repair it); false for a missing file or one that is not a loan file.
    bool data_readable = false;
    bool station_lock = false;  // the header's lock bit is set
    uint32_t slot_count = 0;    // whole slots in the file
    uint32_t live_count = 0;
    uint32_t deleted_count = 0;
    uint32_t zero_slots = 0;  // slots of zeros: free space
    uint32_t free_chain_length = 0;
    uint32_t blank_records = 0;  // live records with a blank key value

    // Key file, as found.
    bool key_readable = false;
    uint32_t depth = 0;  // levels walked from the root
    uint32_t leaf_nodes = 0;
    uint32_t upper_nodes = 0;
    uint32_t entry_count = 0;     // leaf entries reached
    uint32_t zeroed_nodes = 0;    // removed blocks (all zero, unreferenced)
    std::vector<LostEntry> lost;  // in key order
    // Slots marked deleted with a status byte the record operations do not
    // write, which a key entry names: loans, which lendo rebuild keeps.
    std::vector<uint32_t> named_odd;
};

// A data file read once with the declared layout. What it holds is counted
// and, for the slots that are not all zero, kept: memory grows with the
// loans, not with the slot count (runs of zero slots, holes of a sparse
// file among them, are counted, not held).
struct DataScan {
    bool opened = false;
    uint64_t size = 0;
    size_t header_bytes = 0;                   // of the header's 85 that the file holds
    uint8_t raw_header[kDataHeaderSize] = {};  // zeros beyond a cut
    DataHeader header;                         // decoded from raw_header
    size_t descriptor_bytes = 0;               // of the descriptor area that the file holds
    bool descriptors_declared = false;         // those bytes are whole and as declared
    // The header gives the declared signature, record length and first slot
    // offset: the slots are read as it says.
    bool layout_declared = false;
    // Of the slots not all zero, those whose status bytes the record
    // operations write (only the added, changed, deleted and held bits, the
    // added bit set), and the others.
    uint32_t agreeing = 0;
    uint32_t disagreeing = 0;
    uint32_t unsound_slot = 0;  // the first that disagrees
    uint32_t read_failed = 0;   // a slot that could not be read (0: none)
    uint32_t slots = 0;         // whole slots
    uint32_t tail = 0;          // bytes of a last slot cut short
    uint32_t zero_slots = 0;
    std::vector<UsedSlot> used;  // every slot not all zero, by number
    // The slots are known: the header names the declared layout, or enough
    // of the slots agree with it (at most one in eight of them not, and at
    // least two that do when any does not), so that the header is taken from
    // the declaration.
    bool layout_agrees() const {
        return disagreeing == 0 || (agreeing >= 2 && disagreeing <= std::max<uint32_t>(1, agreeing / 8));
    }
    bool usable() const { return opened && read_failed == 0 && (layout_declared || layout_agrees()); }
    // The slot numbered n when it is not all zero, else null.
    const UsedSlot* find(uint32_t n) const;
    SlotKind kind(uint32_t n) const {
        const UsedSlot* u = find(n);
        return u != nullptr ? u->kind : SlotKind::kZero;
    }
    uint32_t last_used() const { return used.empty() ? 0 : used.back().n; }
};

// The slot length and the offset of slot 1 the declaration gives.
uint16_t declared_slot_length();
uint32_t declared_first_slot();

// The status byte the record operations would have written for a slot
// found with status s: 0x01 or 0x05 for a live slot, 0x11 or 0x15 for a
// deleted one (a station's hold is dropped, as change and delete drop it).
uint8_t normal_status(uint8_t s);

// Reads the data file at path; visit, when given, is shown the record bytes
// of every live slot in record order as the reading passes them.
using SlotVisitor = std::function<void(uint32_t n, const uint8_t* record)>;
// Told, now and then, how many bytes of the files the reading has come
// through so far (the slots of the data file, then the key's blocks).
using ReadProgress = std::function<void(uint64_t bytes)>;
// With through, the file is read with the journal's committed records laid
// over it (a reader beside the writer).
DataScan scan_data_file(const std::string& path, const SlotVisitor& visit = nullptr,
                        const PendingWrites* through = nullptr, const ReadProgress& progress = nullptr);

// Checks the loan file's data and key files. When scan is given it receives
// the reading of the data file the report is made from. The files are
// opened as they are named: a caller that may meet a FIFO or a device under
// a loan file's name looks at the names first (lendo does).
IntegrityReport check_files(const std::string& data_path, const std::string& key_path, DataScan* scan = nullptr,
                            const PendingWrites* through = nullptr, const ReadProgress& progress = nullptr);
// Checks LENDO.DAT and LENDO.K01 in a folder (names found without regard to
// case), with the journal's committed records laid over them.
IntegrityReport check_folder(const std::string& folder);

}  // namespace vm::data
