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
};

// What a slot of the data file is.
enum class SlotKind : uint8_t {
    kLive,     // not marked deleted: a loan
    kDeleted,  // marked deleted
    kZero,     // every byte zero: space never written, not a loan
};

// A data file read once with the declared layout.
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
    // Every whole slot is one the record operations write (only the added,
    // changed, deleted and held bits, the added bit set), or all zero.
    bool slots_sound = true;
    uint32_t unsound_slot = 0;    // the first that is not
    uint32_t read_failed = 0;     // a slot that could not be read (0: none)
    uint32_t slots = 0;           // whole slots
    uint32_t tail = 0;            // bytes of a last slot cut short
    std::vector<uint8_t> status;  // per slot, from 1
    std::vector<uint32_t> link;
    std::vector<SlotKind> kind;
    // The slots are known: the header names the declared layout, or the
    // slots read sound with it anyway.
    bool usable() const { return opened && read_failed == 0 && (layout_declared || slots_sound); }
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
// With through, the file is read with the journal's committed records laid
// over it (a reader beside the writer).
DataScan scan_data_file(const std::string& path, const SlotVisitor& visit = nullptr,
                        const PendingWrites* through = nullptr);

// Checks the loan file's data and key files. When scan is given it receives
// the reading of the data file the report is made from. The files are
// opened as they are named: a caller that may meet a FIFO or a device under
// a loan file's name looks at the names first (lendo does).
IntegrityReport check_files(const std::string& data_path, const std::string& key_path, DataScan* scan = nullptr,
                            const PendingWrites* through = nullptr);
// Checks LENDO.DAT and LENDO.K01 in a folder (names found without regard to
// case), with the journal's committed records laid over them.
IntegrityReport check_folder(const std::string& folder);

}  // namespace vm::data
