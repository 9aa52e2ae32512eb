// Fuzzes the command line: any tail is split and assigned to the options
// without crashing, and the results keep their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/command_line.h"
#include "runtime/options.h"
#include "runtime/state.h"
#include "screen/settings.h"
#include "screen/state.h"

namespace {

// Unlike assert, this still stops the fuzzer in a build with NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vm::runtime;
    // Built with its length, so zero bytes inside the input reach the splitter too.
    const std::string tail(reinterpret_cast<const char*>(data), size);
    const SplitTail split = split_command_tail(tail);
    require(split.items.size() <= kMaxItems);
    size_t chars = 0;
    for (const std::string& item : split.items) chars += item.size();
    require(chars <= kMaxTail);

    const OptionValues v = assign_options(split.items);
    require(v.count >= 0 && v.count <= kOptionCount);
    for (int o = 0; o < kOptionCount; ++o) {
        require(v.value[o].size() <= kMaxValue);
        require(v.given[o] || v.value[o].empty());
        // With the check after the loop, this makes count one past the last given option: if only
        // option 2 is given, count must be 3.
        if (o >= v.count) require(!v.given[o]);
    }
    if (v.count > 0) require(v.given[v.count - 1]);

    // One process runs many inputs, so settings left by an earlier one must not affect this one.
    vm::screen::reset_state();
    vm::runtime::reset_state();
    apply_options(v);
    require(vm::screen::screen_settings().blank_delay_ticks <= kLongestBlankDelay);
    // The result is ignored: any text, even empty, need only parse without crashing.
    for (const std::string& value : v.value) (void)parse_number(value);
    return 0;
}
