// Replacing the loan files of a folder as a pair. A writer that changes many
// loans at once (lendo import) works on a copy of both files in a staging
// folder beside them, LENDO.NEW, and then switches the copy in:
//
//   1. the staged files and the staging folder are committed;
//   2. the ready marker LENDO.NEW/READY, naming the two files it replaces,
//      is written and committed: from here on the switch is decided;
//   3. the staged key file, then the staged data file, are renamed over the
//      folder's files, and both folders are committed;
//   4. the marker is removed, then the staging folder, and the folder is
//      committed.
//
// A kill or a power cut at any point leaves either the old pair (no marker
// on disk yet: the staging folder is only removed) or a decided switch that
// finish_pending_switch completes by renaming what is still staged. Every
// program that uses the loan files calls finish_pending_switch before it
// opens them.
//
// The staging folder belongs to the writer holding the lock on the folder's
// data file (or, in a folder without one, on the staged data file); the
// recovery leaves it alone while anyone holds either.
//
// Every step goes through the file service, the folder steps too (folders
// made and removed, names moved and removed, folders committed), so a test
// can stop the switch between any two of them.
#pragma once

#include <cstdint>
#include <string>

namespace vm::data {

constexpr const char* kStagingName = "LENDO.NEW";
constexpr const char* kReadyName = "READY";

// The folder of the loan files ("" for the current directory) as an
// absolute path, and its staging folder.
std::string loan_folder(const std::string& folder);
std::string staging_folder(const std::string& folder);

// Makes the staging folder afresh: what an interrupted writer left there
// without a ready marker is removed first, and a symbolic link of that name
// is removed itself. With copy, the folder's data file and key file are
// copied into it byte for byte (with their permissions), under the declared
// names, so that a keyed file set to the staging folder opens them. A loan
// file that is a symbolic link or no regular file is refused: the switch
// would replace the link, not the file it leads to. Returns 0, or the error
// with what failed in `error`; nothing of the folder's files is changed, and
// a staging folder made for a copy that failed is removed again.
uint16_t stage_files(const std::string& folder, bool copy, std::string& error);

// Why a loan file that is a symbolic link is refused by the commands that
// replace the loan files (lendo import and lendo rebuild): path is the link.
std::string linked_loan_file_refusal(const std::string& path);

// Switches the staged files in, steps 1 to 4 above. A failure before the
// marker is on disk leaves the folder's files as they were (the staging
// folder is for the caller to discard); a failure after it leaves a decided
// switch, which `decided` tells and the next finish_pending_switch completes.
// had_data_file: the folder had a data file when the copy was staged (the
// caller holds it). Without one, a data file found in the folder now was
// made by another program meanwhile, and the switch is refused (80) before
// it is decided: the copy does not hold what that program wrote.
uint16_t switch_in(const std::string& folder, std::string& error, bool* decided = nullptr, bool had_data_file = true);

// Removes the staging folder of a switch that was not decided. A staging
// folder with a ready marker is left for finish_pending_switch.
void discard_staging(const std::string& folder);

enum class PendingSwitch {
    kNone,      // no staging folder
    kFinished,  // a decided switch was completed
    kUndone,    // an undecided one was removed; the old files stand
    kBusy,      // another program holds the files (an import at work): left alone
    kRefused,   // a ready marker, but what is staged is not a whole pair of
                // sound loan files named by it: left in place (error says
                // why); the folder's files, none of them switched yet, are
                // used as they are
    kFailed,    // it could not be completed or removed (error says why); or
                // it was refused with some of the files switched in already,
                // so that the folder's files are no pair: no program may
                // open them until the switch is finished
};
// Completes a decided switch or removes an undecided staging folder, while
// holding the lock on the folder's data file. A decided switch is completed
// only when the marker names exactly what the staging folder holds and the
// pair it would put in place passes the integrity check (data/integrity.h)
// as any loan files: damage, or another program writing in the folder, can
// leave a marker beside files that are no loan files. Completing it keeps
// each file it replaces as NAME.bak (LENDO.DAT.bak, LENDO.K01.bak) until
// the next switch. A writer making its staging folder holds the folder lock
// (folder_lock.h) until it holds the staged data file: the staging folder
// is looked at under that lock, shared, so that it is never taken for what
// an interrupted run left. holder, when given, gets the id of the process
// holding the files on kBusy (0 when it cannot be told).
PendingSwitch finish_pending_switch(const std::string& folder, std::string& error, long* holder = nullptr);

// What a staging folder left in the folder is, without changing anything
// (for lendo check, which only reports): kNone, kFinished for a decided
// switch that finish_pending_switch would complete, kUndone for one it would
// remove, kRefused for one it would leave (error says why), kFailed for one
// it would leave with the folder's files no pair (error says why), kBusy.
PendingSwitch pending_switch_state(const std::string& folder, std::string& error);

// The suffix of the copies a completed switch keeps of the files it replaced.
constexpr const char* kReplacedSuffix = ".bak";

}  // namespace vm::data
