// The error codes the record operations leave or halt with.
#pragma once

#include <cstdint>

namespace vm::data {

constexpr uint16_t kFileAlreadyLocked = 32;
constexpr uint16_t kRecordNotAvailable = 33;
constexpr uint16_t kRecordNotFound = 35;
constexpr uint16_t kInvalidDataFile = 36;
constexpr uint16_t kFileNotOpen = 37;
constexpr uint16_t kInvalidKeyFile = 38;
constexpr uint16_t kDuplicateKey = 40;
constexpr uint16_t kInvalidFilename = 45;
constexpr uint16_t kKeyMustBeRebuilt = 46;
constexpr uint16_t kInvalidRecordDeclaration = 47;
constexpr uint16_t kFileAlreadyOpen = 51;
constexpr uint16_t kInvalidMirvaneFile = 53;
constexpr uint16_t kNoCreateAttribute = 54;
constexpr uint16_t kImplicitOpenFailed = 1024;  // a closed file that cannot be opened for an operation

}  // namespace vm::data
