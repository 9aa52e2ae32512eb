// Rebuilding the key file from the data file, and repairing a data file
// whose header or slots differ from what the record operations write.
//
// Nothing is lost that either file still holds: before the data file is
// changed a committed copy is kept as LENDO.DAT.bak, before the key file is
// replaced a committed copy is kept as LENDO.K01.bak, and the key entries
// naming records the data file no longer holds go to LENDO.LOST.csv. The new
// key file is written and committed under LENDO.K01.tmp before anything of
// the originals changes, and renamed over LENDO.K01 last. The exclusive lock
// on LENDO.DAT is held throughout, so no other program of the system has the
// files meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/integrity.h"

namespace lendo {

struct RepairOptions {
    bool clear_lock = false;  // clear the header's lock bit (a station's mark)
    // The memory the new key's entries are sorted in; beyond it they are
    // sorted in runs through a file (entry_sort.h).
    size_t sort_memory = 16 * 1024 * 1024;
};

struct RepairReport {
    std::vector<std::string> changes;  // what was changed in the data file
    uint32_t slots = 0;
    uint32_t live = 0;
    uint32_t keyed = 0;                     // entries in the new key file
    std::string data_backup;                // the copy of the data file kept, or ""
    std::string key_backup;                 // the copy of the key file kept, or ""
    std::vector<vm::data::LostEntry> lost;  // key entries without their record
    size_t lost_written = 0;                // rows added to the list of lost entries
    vm::data::IntegrityReport after;        // the check of the files as left
    size_t replayed = 0;                    // edits the journal held, written in first
    bool journal_set_aside = false;         // a journal of other files, kept as LENDO.JNL.bak
    bool resumed = false;                   // a rebuild cut short went before: its copies were kept
};

enum class RepairResult {
    kDone,
    kStationLock,  // the lock bit is set and clearing it was not asked for: nothing was changed
    kFailed,       // with a message; nothing of the originals was changed unless the message says so
};

RepairResult rebuild_files(const std::string& dir, const RepairOptions& options, RepairReport& report,
                           std::string& error);

}  // namespace lendo
