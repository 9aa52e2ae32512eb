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

KeyedFile& TAP();           // the loan file
Key& TAP_LENDO_KEY();       // its key
LoanRecord& RECORD();       // the shared record area

uint16_t OPEN(KeyedFile& f);
uint16_t CREATE(KeyedFile& f);
uint16_t CLOSE(KeyedFile& f);
uint16_t GET(KeyedFile& f, uint32_t n);
uint16_t ADD(KeyedFile& f);
uint16_t PUT(KeyedFile& f);
uint16_t DELETE(KeyedFile& f);
uint32_t POINTER(KeyedFile& f);
uint32_t COUNT(KeyedFile& f);
uint32_t COUNT(Key& k);
void BLANKRECORD(KeyedFile& f);

uint16_t SET(Key& k);
uint16_t SET(Key& k, Key& k2);
uint16_t NEXT(KeyedFile& f);
uint16_t PREVIOUS(KeyedFile& f);
uint16_t SKIP(KeyedFile& f, int32_t n);
bool IS_EOF(KeyedFile& f);
bool IS_BOF(KeyedFile& f);

// Closes every open keyed file (end of run).
void close_all_files();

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
