// The journal as a program that opens the folder finds it: a reader lays
// its committed records over the files in memory; a writer that holds the
// folder alone writes them into the files and checkpoints (replay). The
// writer's own open (KeyedFile) does the same through its journal; these
// serve the programs that meet the files as files (lendo check and
// rebuild) and the read-only commands that replay before they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/journal.h"
#include "data/pending_writes.h"
#include "platform/file_service.h"

namespace vm::data {

// The data file's header as the disk holds it (zeros where it is cut short).
void read_disk_header(platform::Handle dat, uint8_t* out);

// Whether a journal's records belong to the data file whose header the disk
// holds: it is the one the journal's generation began with, or one that a
// record of the generation wrote (every edit writes the header, stamped to
// the hundredth of a second). Records of other files (a folder whose files
// were put back from a copy after a crash) are never laid over these.
bool journal_belongs(const JournalScan& s, const uint8_t* disk_header);

// A reader: reads the journal beside the data file open as dat (beside a
// writer, no further than its committed tail: only records whose flush has
// returned) and, when its records belong to the file, lays them over `into`. scan tells what
// was found; laid whether the records were laid over.
uint16_t read_journal_over(platform::Handle dat, const std::string& data_path, PendingWrites& into, JournalScan& scan,
                           bool& laid);

// A writer holding the writer lock and the files lock exclusive on dat (open
// for writing): the journal's committed records written into the data file
// and the key file at key_path (none when empty: a repair that makes the
// key file anew), both flushed, and a new generation begun.
// records tells how many were replayed; a journal whose records belong to
// other files is set aside as LENDO.JNL.bak (set_aside). Returns 0 or the
// DOS error of what failed (the journal is then kept as it was).
uint16_t replay_into_files(platform::Handle dat, const std::string& data_path, const std::string& key_path,
                           size_t& records, bool& set_aside);

// For a command about to read the folder: the journal's records replayed
// and checkpointed when no writer has the folder and the files can be
// written. What happened:
enum class Replay {
    kNothing,       // no journal, or nothing in it to replay
    kReplayed,      // records were written into the files and checkpointed
    kWriterThere,   // a writer has the folder: it keeps the journal
    kCannotWrite,   // the files or the journal cannot be written: readers read through it
    kReadersThere,  // readers held the files for the whole wait
    kFailed,        // a write or flush failed; the journal is kept for the next try
};
Replay replay_journal(const std::string& folder, size_t& records);

}  // namespace vm::data
