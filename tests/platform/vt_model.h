// A small model of a terminal for the renderer's tests: it applies the
// renderer's output (cursor moves, SGR, erase, UTF-8 text, cursor modes) to
// a grid, so a test can check what the user would see. It knows only what
// the renderer is allowed to send and flags anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm::platform::testing {

struct VtCell {
    char32_t ch = U' ';
    // The SGR state the cell was written with: foreground and background
    // parameters as sent (e.g. 34, 94, "38;2;..."), blink, and the
    // monochrome renditions.
    std::string fg = "default";
    std::string bg = "default";
    bool blink = false, bold = false, underline = false, reverse = false;
    bool operator==(const VtCell&) const = default;
};

class VtModel {
public:
    VtModel(int rows, int cols);

    void apply(const std::string& bytes);

    const VtCell& at(int row, int col) const { return grid_[(row - 1) * cols_ + (col - 1)]; }
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; }
    // Sequences the renderer must not send (erase-line, erase-character,
    // anything unknown), and every SGR parameter seen.
    const std::vector<std::string>& unexpected() const { return unexpected_; }
    const std::vector<int>& sgr_params() const { return sgr_params_; }
    int erase_screens() const { return erase_screens_; }
    // Cells written outside the top-left 80 x 25.
    int writes_outside() const { return writes_outside_; }
    // The window sizes asked for with CSI 8 ; rows ; cols t, as "rows x cols".
    const std::vector<std::string>& resize_requests() const { return resize_requests_; }
    std::u32string row_text(int row) const;

private:
    void sgr(const std::string& params);
    void csi(const std::string& params, char final);
    void put(char32_t c);

    int rows_, cols_;
    std::vector<VtCell> grid_;
    int row_ = 1, col_ = 1;
    VtCell pen_;
    bool cursor_visible_ = true;
    int cursor_shape_ = 0;
    int erase_screens_ = 0;
    int writes_outside_ = 0;
    std::vector<std::string> unexpected_;
    std::vector<std::string> resize_requests_;
    std::vector<int> sgr_params_;
};

}  // namespace vm::platform::testing
