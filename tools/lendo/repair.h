// Rebuilding the key file from the data file, and repairing a data file
// header that disagrees with its slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lendo {

struct RepairReport {
    std::vector<std::string> changes;  // what was changed in the data file
    uint32_t slots = 0;
    uint32_t live = 0;
    uint32_t keyed = 0;                // entries in the new key file
    bool backup_written = false;
};

// Works in dir. Returns false with a message when the data file cannot be
// read or is not a loan file at all; nothing is changed then.
bool rebuild_files(const std::string& dir, RepairReport& report, std::string& error);

}  // namespace lendo
