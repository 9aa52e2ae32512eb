// Reading the blocks of a file one after another in large reads: a window of
// the file held in memory serves every read that falls in it, and a read
// that continues right where the window ends takes a window twice as large
// (up to 1 MiB), so that a file read in order costs a few large reads. A read
// elsewhere starts again with a window of its own size, so that a file read
// in no order costs no more than reading each block alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vm::data {

class ReadAhead {
public:
    // Reads up to n bytes at an offset into buf; the number read (fewer at
    // the end of the file or on a failure).
    using Reader = std::function<size_t(uint64_t offset, uint8_t* buf, size_t n)>;
    static constexpr size_t kMaxWindow = 1024 * 1024;

    explicit ReadAhead(Reader read, size_t max_window = kMaxWindow) : read_(std::move(read)), max_(max_window) {}

    // The n bytes at offset (n at most the largest window), or null when the
    // file does not hold them all.
    const uint8_t* at(uint64_t offset, size_t n);
    // Forgets the window (the file changed).
    void drop() { held_ = 0; }

private:
    Reader read_;
    size_t max_;
    std::vector<uint8_t> buf_;
    uint64_t start_ = 0;  // the window's offset
    size_t held_ = 0;     // bytes held
    size_t next_ = 0;     // the size of the next window
};

}  // namespace vm::data
