/*
 * Plays renderer output into a grid of cells, so that a test can look at the finished screen.
 * apply() cuts the bytes into escape sequences, control bytes and UTF-8 characters; csi() carries
 * out a sequence, handing colour and rendition changes to sgr(), and put() stores a character with
 * the current pen. Cursor, pen and grid last from one apply() call to the next, so output can be
 * fed in pieces as long as no sequence or character is split between two of them. Input outside
 * the handled set is recorded in unexpected_.
 */
#include "vt_model.h"

#include <cstdlib>

#include "platform/cp437.h"

namespace vm::platform::testing {

VtModel::VtModel(int rows, int cols) : rows_(rows), cols_(cols), grid_(static_cast<size_t>(rows * cols)) {}

std::u32string VtModel::row_text(int row) const {
    std::u32string s;
    for (int c = 1; c <= cols_; ++c) s += at(row, c).ch;
    return s;
}

void VtModel::put(char32_t c) {
    // Counted before the grid check and against a fixed 25 by 80, so a model larger than that can
    // show where text strayed.
    if (row_ > 25 || col_ > 80) ++writes_outside_;
    if (row_ >= 1 && row_ <= rows_ && col_ >= 1 && col_ <= cols_) {
        VtCell cell = pen_;
        cell.ch = c;
        // Positions are one-based: with 80 columns, row 2, column 3 is index 82.
        grid_[(row_ - 1) * cols_ + (col_ - 1)] = cell;
    }
    if (col_ < cols_) ++col_;  // no wrap: the renderer switches autowrap off
}

// An empty parameter counts as 0 and the result is never empty: "" gives {0}, so a bare CSI m
// resets the pen, and "1;;4" gives {1, 0, 4}.
static std::vector<int> numbers(const std::string& params) {
    std::vector<int> v;
    std::string cur;
    for (char c : params) {
        if (c == ';') {
            v.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
            cur.clear();
        } else {
            cur += c;
        }
    }
    v.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
    return v;
}

void VtModel::sgr(const std::string& params) {
    const std::vector<int> v = numbers(params);
    for (size_t i = 0; i < v.size(); ++i) {
        const int p = v[i];
        sgr_params_.push_back(p);
        if (p == 0) {
            pen_ = VtCell{};
        } else if (p == 1) {
            pen_.bold = true;
        } else if (p == 4) {
            pen_.underline = true;
        } else if (p == 5) {
            pen_.blink = true;
        } else if (p == 7) {
            pen_.reverse = true;
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
            pen_.fg = std::to_string(p);
        } else if (p >= 40 && p <= 47) {
            // True colour takes five parameters: 38;2;255;0;128 sets the foreground to "FF0080".
            // The jump over the last four keeps the components from being read as renditions, and
            // from entering sgr_params_.
            pen_.bg = std::to_string(p);
        } else if ((p == 38 || p == 48) && i + 4 < v.size() && v[i + 1] == 2) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02X%02X%02X", v[i + 2], v[i + 3], v[i + 4]);
            (p == 38 ? pen_.fg : pen_.bg) = buf;
            i += 4;
        } else {
            unexpected_.push_back("SGR " + std::to_string(p));
        }
    }
}

void VtModel::csi(const std::string& params, char final) {
    if (final == 'm' && (params.empty() || params[0] != '?')) {
        sgr(params);
        return;
    }
    if (final == 'H') {
        const std::vector<int> v = numbers(params);
        // A missing or zero coordinate means 1. Large values are not clamped here, which is why
        // put() checks the position.
        row_ = v.size() > 0 && v[0] > 0 ? v[0] : 1;
        col_ = v.size() > 1 && v[1] > 0 ? v[1] : 1;
        return;
    }
    if (final == 'C') {
        const int n = params.empty() ? 1 : std::atoi(params.c_str());
        col_ += n;
        if (col_ > cols_) col_ = cols_;
        return;
    }
    // Only the cells are cleared; cursor and pen stay as they were.
    if (final == 'J' && params == "2") {
        ++erase_screens_;
        for (VtCell& c : grid_) c = VtCell{};  // erased with the default colours
        return;
    }
    if (final == 'h' && params == "?25") {
        cursor_visible_ = true;
        return;
    }
    if (final == 'l' && params == "?25") {
        cursor_visible_ = false;
        return;
    }
    if (final == 't') {
        const std::vector<int> v = numbers(params);
        if (v.size() == 3 && v[0] == 8) {
            resize_requests_.push_back(std::to_string(v[1]) + " x " + std::to_string(v[2]));
            return;
        }
    }
    // The space before the final q was collected into params, so "2 " yields shape 2.
    if (final == 'q' && !params.empty() && params.back() == ' ') {
        cursor_shape_ = std::atoi(params.c_str());
        return;
    }
    unexpected_.push_back("CSI " + params + final);
}

void VtModel::apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) params += bytes[j++];
                if (j >= bytes.size()) {
                    unexpected_.push_back("cut CSI");
                    return;
                }
                csi(params, bytes[j]);
                i = j + 1;
            } else {
                unexpected_.push_back("ESC " + std::string(1, i + 1 < bytes.size() ? bytes[i + 1] : '?'));
                i += 2;
            }
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            unexpected_.push_back("control " + std::to_string(b));
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = 0;
        if (utf8_decode(std::string_view(bytes).substr(i), cp, len) != Utf8Status::kOk) {
            unexpected_.push_back("bad UTF-8");
            // Skips a single byte, so decoding picks up again at the next possible character.
            ++i;
            continue;
        }
        put(cp);
        i += len;
    }
}

}  // namespace vm::platform::testing
