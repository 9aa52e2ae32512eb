// LENDO.LOST.csv: the key entries a rebuild found naming records the data
// file no longer holds (a slot cut away, deleted, or all zero), each with its
// record number and borrower as the key held it (case-folded), and the tape
// and comment wherever the data file still has them (a deleted slot keeps
// its record), so that no loan the files knew of goes without a trace. CSV
// as lendo export writes it, in UTF-8, with the export's header row
// `record,borrower,tape,comment`.
//
// A list left by an earlier rebuild is kept: the new rows are added at its
// end, and a row with a record number and borrower it holds already is not
// written again (the rows are told apart through a hash set, so the list is
// written in time linear in its rows).
#pragma once

#include <string>
#include <vector>

#include "data/integrity.h"

namespace lendo {

constexpr const char* kLostListName = "LENDO.LOST.csv";

// The borrower of a lost entry: its key value in UTF-8, trailing blanks removed.
std::string lost_borrower(const vm::data::LostEntry& e);

// Writes the entries to the list in dir and commits it. added: the rows
// written (entries the list held already are not).
bool write_lost_list(const std::string& dir, const std::vector<vm::data::LostEntry>& lost, size_t& added,
                     std::string& error);

}  // namespace lendo
