// CRC-32C (the Castagnoli polynomial, reflected, 0x82F63B78), as storage
// formats use it to tell a record written whole from one cut short or
// damaged: initial value and final xor all ones, so crc32c("123456789") is
// 0xE3069283.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::data {

// The CRC of n bytes; `crc` continues an earlier call's result over more
// bytes (crc32c(b, n2, crc32c(a, n1)) is the CRC of a followed by b).
uint32_t crc32c(const void* data, size_t n, uint32_t crc = 0);

}  // namespace vm::data
