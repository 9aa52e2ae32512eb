// The run-length schemes of the two layouts, both ways.
//
// Cell pairs: the block is a sequence of 2-byte units; FF a b n stands for n
// copies of the unit a b (n may be 0), any other unit for itself.
// Planes: a flag byte; flag 0: the rest is stored as it is; any other flag:
// 00 v n stands for n copies of the byte v, any other byte for itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "help/help_format.h"

namespace vm::help {

// Expands one stored block into out[0..cap). Returns false when the block
// would write past cap or ends inside a unit or an escape; `produced` is the
// number of bytes written either way.
bool expand_block(Layout layout, const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced);

// Compresses one block in the layout's scheme; expand_block gives `raw` back
// exactly. A cell-pair block must have an even number of bytes.
std::vector<uint8_t> compress_block(Layout layout, const std::vector<uint8_t>& raw);

}  // namespace vm::help
