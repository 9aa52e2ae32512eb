/*
 * Finds a settings block through the 16-byte area, copies its settings out once and keeps the
 * block itself so that two fields can be written back. find_host_block only tests and returns a
 * span; use_host_block makes a block current, and without one both write functions do nothing. The
 * span does not own the memory, which must stay valid until the reset.
 */
#include "runtime/host_block.h"

#include "platform/le.h"

namespace vm::runtime {

namespace {

struct Registered {
    uint32_t address = 0;
    std::span<uint8_t> memory{};
};

Registered g_registered;
std::span<uint8_t> g_block{};  // empty: no block this run
HostSettings g_host;

uint16_t word_at(std::span<const uint8_t> b, size_t at) { return platform::get16(b.data() + at); }

}  // namespace

void set_host_memory(uint32_t linear_address, std::span<uint8_t> block) {
    g_registered = Registered{linear_address, block};
}

std::span<uint8_t> find_host_block(const std::array<uint8_t, 16>& area) {
    if (area[0] != host::kMarker) return {};
    const int n = area[host::kCountByte];
    if (n == 0 || n > host::kMaxCount) return {};
    uint8_t sum = 0;
    // The limit on n keeps the index inside the area: with n = 13 the last byte read is 15.
    for (int i = 0; i <= n + 2; ++i) sum ^= area[i];
    if (sum != 0) return {};
    const uint32_t offset = word_at(area, host::kPointerOffset);
    const uint32_t segment = word_at(area, host::kPointerSegment);
    // Segment 0x1234 with offset 0x0010 gives 0x12340 + 0x10 = 0x12350. Different pairs can name
    // one address, so the sum is compared.
    const uint32_t linear = segment * 16 + offset;
    if (g_registered.memory.empty() || g_registered.address != linear) return {};
    std::span<uint8_t> block = g_registered.memory;
    // Every byte the runtime reads or writes must lie inside the block.
    if (block.size() < host::kMinSize) return {};
    if (word_at(block, host::kSignatureAt) != host::kSignature) return {};
    return block;
}

// Checks no size itself: the caller must pass at least kMinSize bytes, as find_host_block ensures.
HostSettings read_host_settings(std::span<const uint8_t> b) {
    HostSettings s;
    s.box_style = b[host::kBoxStyleAt];
    s.border = b[host::kBorderAt];
    for (int i = 0; i < host::kColoursCount; ++i) s.colours[i] = b[host::kColoursAt + i];
    s.message_attr = b[host::kMessageAttrAt];
    s.insert_mode = b[host::kInsertModeAt] != 0;
    s.blank_delay_ticks = word_at(b, host::kBlankDelayAt);
    s.sound = b[host::kSoundAt] != 0;
    s.enhanced_keyboard = b[host::kEnhancedAt] != 0;
    s.numlock_control = b[host::kNumLockAt] != 0;
    return s;
}

void use_host_block(std::span<uint8_t> block) {
    g_block = block;
    g_host = block.empty() ? HostSettings{} : read_host_settings(block);
}

bool host_block_present() { return !g_block.empty(); }
const HostSettings& host_settings() { return g_host; }

void mark_host_block_in_use() {
    if (g_block.empty()) return;
    platform::put16(g_block.data() + host::kStatusAt, host::kStatusInUse);
}

void write_back_insert_mode(bool insert_mode) {
    if (g_block.empty()) return;
    g_block[host::kInsertModeAt] = insert_mode ? 1 : 0;
}

void reset_host_block() {
    g_registered = Registered{};
    g_block = {};
    g_host = HostSettings{};
}

}  // namespace vm::runtime
