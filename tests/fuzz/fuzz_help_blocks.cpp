// libFuzzer target: the help format's run-length schemes and its writer.
//
// Input: byte 0 picks the layout (bit 0) and the rest is a block. Whatever
// the block holds, expanding it never writes past its buffer; compressed,
// it expands back exactly; and as the text and flags of a topic, the file
// the writer builds reads back to the same topic.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "help/help_format.h"
#include "help/help_writer.h"
#include "help/run_length.h"
#include "platform/le.h"

namespace {

using namespace vm::help;

// The topic record of a one-topic file, parsed from memory.
bool read_back(const std::vector<uint8_t>& file, Layout layout, Topic& out) {
    const size_t at = kFileHeaderSize;
    if (file.size() < at + kTopicHeaderSize) return false;
    const TopicHeader h = parse_topic_header(file.data() + at);
    out.layout = layout;
    if (check_topic_header(h, out) != TopicResult::kOk || h.link_code != kNoLinks) return false;
    const size_t text_at = at + kTopicHeaderSize;
    const size_t flags_at = text_at + h.text_length;
    if (file.size() < flags_at + h.flag_length) return false;
    size_t produced = 0;
    out.text.assign(text_bytes(out.cells()), 0);
    if (!expand_block(layout, file.data() + text_at, h.text_length, out.text.data(), out.text.size(), produced) ||
        produced != out.text.size())
        return false;
    out.flags.assign(flag_bytes(layout, out.cells()), 0);
    if (!expand_block(layout, file.data() + flags_at, h.flag_length, out.flags.data(), out.flags.size(), produced) ||
        produced != out.flags.size())
        return false;
    out.flags.resize(static_cast<size_t>(out.cells()));
    return vm::platform::get32(file.data() + file_header::kIndexOffset) == flags_at + h.flag_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Layout layout = (data[0] & 1) ? Layout::kPlane : Layout::kCellPair;
    std::vector<uint8_t> block(data + 1, data + size);

    // Any stored block: never past the buffer, whatever its size.
    for (size_t cap : {size_t{0}, size_t{1}, block.size(), size_t{4000}}) {
        std::vector<uint8_t> out(cap + 1, 0xA5);
        size_t produced = 0;
        expand_block(layout, block.data(), block.size(), out.data(), cap, produced);
        if (produced > cap || out[cap] != 0xA5) __builtin_trap();
    }

    // Any block compresses and expands back exactly.
    if (layout == Layout::kCellPair && block.size() % 2) block.pop_back();
    const std::vector<uint8_t> packed = compress_block(layout, block);
    std::vector<uint8_t> back(block.size());
    size_t produced = 0;
    if (!expand_block(layout, packed.data(), packed.size(), back.data(), back.size(), produced)) __builtin_trap();
    if (produced != block.size() || back != block) __builtin_trap();

    // As the text (and the flags) of a one-row window, through the writer.
    const int cells = static_cast<int>(block.size() / 2);
    if (cells < 1 || cells > kMaxWindowCols) return 0;
    Topic t;
    t.name = make_name("FUZZ");
    t.layout = layout;
    t.height = 1;
    t.width = cells;
    t.text.assign(block.begin(), block.begin() + 2 * cells);
    t.flags.assign(block.begin(), block.begin() + cells);
    HelpFileWriter writer(layout);
    if (writer.add_topic(t) != WriteResult::kOk) __builtin_trap();
    Topic got;
    if (!read_back(writer.finish(), layout, got)) __builtin_trap();
    if (got.text != t.text || got.flags != t.flags || got.width != t.width) __builtin_trap();
    return 0;
}
