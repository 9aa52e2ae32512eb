// The integrity checker: walks a data file and its key file read-only and
// reports every way they differ from what the record operations keep, in
// structured form (a problem list with locations, and the counts found).
// It never writes, never halts and reads every block at most a bounded
// number of times, whatever the files hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm::data {

struct IntegrityProblem {
    std::string file;      // "data" or "key"
    std::string location;  // e.g. "header", "slot 7", "node 3 entry 2", "level 2"
    std::string text;
};

struct IntegrityReport {
    std::vector<IntegrityProblem> problems;
    bool ok() const { return problems.empty(); }
    std::string summary() const;  // one line per problem, for messages

    // Data file, as found.
    bool data_readable = false;
    uint32_t slot_count = 0;      // slots present in the file
    uint32_t live_count = 0;
    uint32_t deleted_count = 0;
    uint32_t free_chain_length = 0;
    uint32_t blank_records = 0;   // live records with a blank key value

    // Key file, as found.
    bool key_readable = false;
    uint32_t depth = 0;           // levels walked from the root
    uint32_t leaf_nodes = 0;
    uint32_t upper_nodes = 0;
    uint32_t entry_count = 0;     // leaf entries reached
    uint32_t zeroed_nodes = 0;    // removed blocks (all zero, unreferenced)
};

// Checks the loan file's data and key files.
IntegrityReport check_files(const std::string& data_path, const std::string& key_path);
// Checks LENDO.DAT and LENDO.K01 in a folder (names found without regard to case).
IntegrityReport check_folder(const std::string& folder);

}  // namespace vm::data
