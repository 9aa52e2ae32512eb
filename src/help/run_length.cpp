#include "help/run_length.h"

#include <algorithm>

namespace vm::help {

namespace {

constexpr size_t kCellPairRun = 4;  // escape, 2-byte unit, count
constexpr size_t kPlaneRun = 3;     // escape, byte, count
constexpr size_t kMaxRun = 255;     // the count is one byte

// Writes `count` copies of the unit; false when that would pass cap.
bool put_run(const uint8_t* unit, size_t unit_size, size_t count, uint8_t* out, size_t cap, size_t& produced) {
    if (count * unit_size > cap - produced) return false;
    for (size_t k = 0; k < count; ++k) {
        std::copy(unit, unit + unit_size, out + produced);
        produced += unit_size;
    }
    return true;
}

bool expand_cell_pair(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    size_t i = 0;
    while (i < n) {
        if (in[i] == kCellPairEscape) {
            if (n - i < kCellPairRun) return false;
            if (!put_run(in + i + 1, kCellPairUnit, in[i + 3], out, cap, produced)) return false;
            i += kCellPairRun;
        } else {
            if (n - i < kCellPairUnit) return false;
            if (!put_run(in + i, kCellPairUnit, 1, out, cap, produced)) return false;
            i += kCellPairUnit;
        }
    }
    return true;
}

bool expand_plane(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    if (n == 0) return true;
    if (in[0] == kPlaneStored) return put_run(in + 1, n - 1, 1, out, cap, produced);
    size_t i = 1;
    while (i < n) {
        if (in[i] == kPlaneEscape) {
            if (n - i < kPlaneRun) return false;
            if (!put_run(in + i + 1, 1, in[i + 2], out, cap, produced)) return false;
            i += kPlaneRun;
        } else {
            if (!put_run(in + i, 1, 1, out, cap, produced)) return false;
            ++i;
        }
    }
    return true;
}

// A run of three or more units, and every unit whose first byte is the
// escape, goes out as FF unit count.
std::vector<uint8_t> compress_cell_pair(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    const size_t units = raw.size() / kCellPairUnit;
    size_t i = 0;
    while (i < units) {
        const uint8_t a = raw[2 * i], b = raw[2 * i + 1];
        size_t run = 1;
        while (i + run < units && run < kMaxRun && raw[2 * (i + run)] == a && raw[2 * (i + run) + 1] == b) ++run;
        if (run >= 3 || a == kCellPairEscape) {
            out.insert(out.end(), {kCellPairEscape, a, b, static_cast<uint8_t>(run)});
            i += run;
        } else {
            out.push_back(a);
            out.push_back(b);
            ++i;
        }
    }
    return out;
}

// Runs of four or more as 00 byte count, every literal 00 as a run of one;
// or the bytes as they are when that is shorter.
std::vector<uint8_t> compress_plane(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> packed{kPlaneCompressed};
    size_t i = 0;
    while (i < raw.size()) {
        const uint8_t v = raw[i];
        size_t run = 1;
        while (i + run < raw.size() && run < kMaxRun && raw[i + run] == v) ++run;
        if (run >= 4 || v == kPlaneEscape) {
            packed.insert(packed.end(), {kPlaneEscape, v, static_cast<uint8_t>(run)});
            i += run;
        } else {
            packed.push_back(v);
            ++i;
        }
    }
    if (packed.size() <= raw.size() + 1) return packed;
    std::vector<uint8_t> stored{kPlaneStored};
    stored.insert(stored.end(), raw.begin(), raw.end());
    return stored;
}

}  // namespace

bool expand_block(Layout layout, const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    produced = 0;
    return layout == Layout::kCellPair ? expand_cell_pair(in, n, out, cap, produced)
                                       : expand_plane(in, n, out, cap, produced);
}

std::vector<uint8_t> compress_block(Layout layout, const std::vector<uint8_t>& raw) {
    return layout == Layout::kCellPair ? compress_cell_pair(raw) : compress_plane(raw);
}

}  // namespace vm::help
