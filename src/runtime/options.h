// What the options and the host settings block set: the screen layer's
// settings (screen/settings.h) and the runtime's own (runtime_settings.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/command_line.h"
#include "runtime/host_block.h"

namespace vm::runtime {

constexpr uint32_t kMaxBlankMinutes = 60;
constexpr uint32_t kLongestBlankDelay = 65520;  // clock ticks

// A whole number, decimal unless it ends in B, O or H (binary, octal,
// hexadecimal); blanks around it are ignored. Nothing when it is not a
// number in its radix.
std::optional<uint32_t> parse_number(std::string_view text);
// Minutes to clock ticks: 0 none, 1-60 minutes * 1092, above 60 the longest.
uint32_t blank_delay_ticks(uint32_t minutes);

// A host block's settings replace the built-in defaults.
void apply_host_settings(const HostSettings& h);
// The option values, applied over the defaults (or the host's settings).
void apply_options(const OptionValues& v);

// The values of this run's options (kept for the run; X is not used).
const OptionValues& option_values();

}  // namespace vm::runtime
