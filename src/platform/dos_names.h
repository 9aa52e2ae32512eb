// Which entry of a folder a DOS name means. DOS names are case-insensitive:
// files copied from DOS media are often spelt "lendo.dat", and a folder may
// even hold two spellings of one name. Every program and command that looks
// a name up goes through this one rule, so VOLMARIS and lendo always take the
// same file.
#pragma once

#include <string>

namespace vm::platform {

// The entry of the folder `dir` (a POSIX path) that the DOS name `name`
// means: the entry of exactly that name when the folder has one, else, of
// the entries whose names match it without regard to case, the one that
// sorts first byte by byte ("LENDO.dat" before "Lendo.dat" before
// "lendo.dat"), so the choice never depends on the order the folder lists
// its entries in. False, entry untouched, when no entry matches or the
// folder cannot be read.
bool entry_for_dos_name(const std::string& dir, const std::string& name, std::string& entry);

}  // namespace vm::platform
