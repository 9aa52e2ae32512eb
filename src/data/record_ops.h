// The record operations the procedures call on the loan file `TAP` and its
// key `TAP:LENDO_KEY`. Each sets the error code (platform/failure.h) as the
// design says, or halts. The names are the design's own; EOF and BOF are
// IS_EOF and IS_BOF because the C library takes EOF as a macro.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/loan.h"

namespace vm::data {

class KeyedFile;  // a data file with its keys and file state
class Key;        // one key of a keyed file

KeyedFile& TAP();      // the loan file
Key& TAP_LENDO_KEY();  // its key
LoanRecord& RECORD();  // the shared record area

// Before each: nothing; an operation on a closed file opens it where the
// design says so (GET, ADD, COUNT, SET) and halts when that fails. After
// each: every change is on the disk (committed) before it returns, and the
// files keep the rules of docs/storage.md at every write in between.

// Opens the data file and its key files. Leaves: no current record, the
// position none with at-start and at-end set, the order key as it was.
uint16_t OPEN(KeyedFile& f);
// Needs a declaration that allows creating. Leaves empty files, opened as
// by OPEN (an open file is closed first).
uint16_t CREATE(KeyedFile& f);
// Needs an open file (else 37). Leaves it closed, nothing written.
uint16_t CLOSE(KeyedFile& f);
// Reads record n into the record area. Leaves it the current record when
// its slot is live (else 35, no current record); the position unchanged.
uint16_t GET(KeyedFile& f, uint32_t n);
// Adds the record area as a new record, in a reused slot or appended, with
// an entry in every key. Leaves it the current record; 1 when a key that
// forbids duplicates already holds its value (40, nothing written). The
// position stays on its entry (marked to be found again when its leaf was
// rewritten), at-start and at-end recomputed.
uint16_t ADD(KeyedFile& f);
// Needs a current record (else 33). Writes the record area over it; the
// keys whose value changed lose the old entry and get the new one (40, and
// nothing written, when the new value is a forbidden duplicate). Leaves the
// current record as it was, the position as ADD and DELETE leave it.
uint16_t PUT(KeyedFile& f);
// Needs a current record (else 33). Takes its entries out of every key and
// marks its slot deleted on the free chain. Leaves no current record, the
// position moved with the entries under it.
uint16_t DELETE(KeyedFile& f);
// The current record's number; 0 when there is none. Changes nothing.
uint32_t POINTER(KeyedFile& f);
// Live records of the file, entries of the key. Change nothing but open.
uint32_t COUNT(KeyedFile& f);
uint32_t COUNT(Key& k);
// Fills the record area with blanks. Changes nothing else.
void BLANKRECORD(KeyedFile& f);

// Reading in key order: the states of the position each leaves are the
// table at the top of key_order.cpp. SET needs nothing (it opens the file);
// NEXT and PREVIOUS need an order key (else 33) and leave the record read
// as the current record, or none; SKIP and the end tests never change the
// record area or the current record.
uint16_t SET(Key& k);
uint16_t SET(Key& k, Key& k2);
uint16_t NEXT(KeyedFile& f);
uint16_t PREVIOUS(KeyedFile& f);
uint16_t SKIP(KeyedFile& f, int32_t n);
bool IS_EOF(KeyedFile& f);
bool IS_BOF(KeyedFile& f);

// Closes every open keyed file (end of run).
void close_all_files();
// The idle work of every open keyed file (KeyedFile::idle), while the
// program waits for a key.
void idle_files(uint32_t now_ticks);
// The path of the file open as handle among the loan files and their
// journals, or "" when it is none of them (for the critical-error prompt).
std::string path_of_handle(int handle);

// One line per open file for the dump file: DOS handle, kind ("FILE" or
// "KEY"), state letter and full path.
struct OpenFileInfo {
    int handle;
    const char* kind;
    char state;
    std::string path;
};
std::vector<OpenFileInfo> open_files();

// Back to the state at program start: files closed, record blank (tests).
void reset_data_layer();

}  // namespace vm::data
