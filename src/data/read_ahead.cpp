#include "data/read_ahead.h"

#include <algorithm>

namespace vm::data {

const uint8_t* ReadAhead::at(uint64_t offset, size_t n) {
    if (n > max_) return nullptr;
    if (offset >= start_ && offset + n <= start_ + held_) return buf_.data() + (offset - start_);
    // Reading on from the end of the window: the next one is larger.
    const bool onward = held_ > 0 && offset >= start_ && offset <= start_ + held_;
    next_ = onward ? std::min(max_, std::max(next_ * 2, n)) : n;
    if (buf_.size() < next_) buf_.resize(next_);
    start_ = offset;
    held_ = read_(offset, buf_.data(), next_);
    return held_ >= n ? buf_.data() : nullptr;
}

}  // namespace vm::data
