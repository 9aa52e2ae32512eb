// The host settings block: a block of settings a resident host program may
// leave in memory, found through the 16-byte inter-application area.
//
// The area holds, when a block is handed over:
//   byte 0      0xE6 marker
//   byte 1      count n (not 0)
//   bytes 2-5   far pointer to the block: offset, then segment (little-endian)
//   the exclusive or of bytes 0 .. n+2 is 0
// The block starts with the signature word 0xD777; the runtime reads its
// status word and the settings at offsets 322-347.
//
// There is no real-mode memory here: the memory a far pointer may reach is
// registered with set_host_memory (the tests supply images), and a pointer
// finds a block only when segment * 16 + offset is a registered address.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vm::runtime {

namespace host {
constexpr uint8_t kMarker = 0xE6;
constexpr int kCountByte = 1;
constexpr int kPointerOffset = 2;   // bytes 2-3
constexpr int kPointerSegment = 4;  // bytes 4-5
constexpr int kMaxCount = 13;       // bytes 0 .. n+2 must lie in the 16-byte area

constexpr uint16_t kSignature = 0xD777;
constexpr int kSignatureAt = 0;
constexpr int kStatusAt = 4;
constexpr int kBoxStyleAt = 322;
constexpr int kBorderAt = 323;
constexpr int kColoursAt = 324;  // 324-340: colours of the screen layer
constexpr int kColoursCount = 17;
constexpr int kMessageAttrAt = 341;
constexpr int kInsertModeAt = 342;
constexpr int kBlankDelayAt = 343;  // 343-344, clock ticks
constexpr int kSoundAt = 345;
constexpr int kEnhancedAt = 346;
constexpr int kNumLockAt = 347;
constexpr size_t kMinSize = 348;           // a block must reach every byte read
constexpr uint16_t kStatusInUse = 0xFFFF;  // -1
}  // namespace host

// Registers the memory at a linear address (segment * 16 + offset) that a far
// pointer in the inter-application area may point to. An empty span removes
// the registration.
void set_host_memory(uint32_t linear_address, std::span<uint8_t> block);

// Settings read from a block.
struct HostSettings {
    uint8_t box_style = 0;
    uint8_t border = 0;  // set as the console's border colour, which has no effect on this platform
    // Further colours of the screen layer. Read, and used by nothing: no
    // effect in this program.
    std::array<uint8_t, host::kColoursCount> colours{};
    uint8_t message_attr = 0;
    bool insert_mode = false;
    uint16_t blank_delay_ticks = 0;
    bool sound = true;
    bool enhanced_keyboard = false;
    bool numlock_control = true;
};

// Examines the area; the block it points to, or an empty span when any test
// fails (marker, count, checksum, registered address, size, signature).
std::span<uint8_t> find_host_block(const std::array<uint8_t, 16>& area);
HostSettings read_host_settings(std::span<const uint8_t> block);

// The block in use for this run (set by start-up), and what start-up read.
void use_host_block(std::span<uint8_t> block);
bool host_block_present();
const HostSettings& host_settings();
// Status word := -1 (at start-up and again by a halt).
void mark_host_block_in_use();
// Byte 342 := the current insert mode (end of run).
void write_back_insert_mode(bool insert_mode);

}  // namespace vm::runtime
