#include "runtime/host_block.h"

#include "platform/le.h"
#include "runtime/state.h"

namespace vm::runtime {

namespace {

uint16_t word_at(std::span<const uint8_t> b, size_t at) { return platform::get16(b.data() + at); }

}  // namespace

void set_host_memory(uint32_t linear_address, std::span<uint8_t> block) {
    state().host_memory = HostMemory{linear_address, block};
}

std::span<uint8_t> find_host_block(const std::array<uint8_t, 16>& area) {
    if (area[0] != host::kMarker) return {};
    const int n = area[host::kCountByte];
    if (n == 0 || n > host::kMaxCount) return {};
    uint8_t sum = 0;
    for (int i = 0; i <= n + 2; ++i) sum ^= area[i];
    if (sum != 0) return {};
    const uint32_t offset = word_at(area, host::kPointerOffset);
    const uint32_t segment = word_at(area, host::kPointerSegment);
    const uint32_t linear = segment * 16 + offset;
    const HostMemory& reach = state().host_memory;
    if (reach.memory.empty() || reach.address != linear) return {};
    std::span<uint8_t> block = reach.memory;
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
    State& s = state();
    s.host_block = block;
    s.host_settings = block.empty() ? HostSettings{} : read_host_settings(block);
}

bool host_block_present() { return !state().host_block.empty(); }
const HostSettings& host_settings() { return state().host_settings; }

void mark_host_block_in_use() {
    const std::span<uint8_t> block = state().host_block;
    if (block.empty()) return;
    platform::put16(block.data() + host::kStatusAt, host::kStatusInUse);
}

void write_back_insert_mode(bool insert_mode) {
    const std::span<uint8_t> block = state().host_block;
    if (block.empty()) return;
    block[host::kInsertModeAt] = insert_mode ? 1 : 0;
}

}  // namespace vm::runtime
