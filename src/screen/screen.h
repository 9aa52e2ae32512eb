// The screen layer: the screen stack, window placement, colours, saving and
// restoring what a window covers, and the painting operations the procedures
// call. Arguments that may be omitted are std::optional: std::nullopt is
// "omitted", which is not 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/bindings.h"
#include "screen/paint.h"
#include "screen/screen_def.h"

namespace vm::screen {

using Arg = std::optional<int>;
constexpr std::nullopt_t omitted = std::nullopt;

// An open screen's field (entry state included).
struct MenuItemState {
    int row = 0, col = 0;  // absolute
    std::string text;
    uint8_t normal = 0, selected = 0;
    int up = 0, down = 0, left = 0, right = 0;  // neighbours, 1-based item numbers; 0 none
};
struct OpenField {
    int number = 0;
    FieldKind kind = FieldKind::kPlaceholder;
    const Element* def = nullptr;
    int row = 0, col = 0, height = 0, width = 0;  // absolute; the table's row is its row 1
    uint8_t normal = 0, selected = 0;
    char* var = nullptr;  // entry field variable
    int var_len = 0;
    uint8_t* row_var = nullptr;  // table field row-number variable
    int rows = 0, row_step = 0;  // table field: repetitions of its group
    std::string text;            // current screen text
    bool entered = false;
    bool wrap = false;
    bool backward_to_previous = false;
    std::vector<MenuItemState> items;
    int current_item = 0;  // menu field: item highlighted when last left; 0 none yet
};
struct OpenScreen {
    const ScreenDef* def = nullptr;
    int top = 1, left = 1, height = 0, width = 0;
    uint8_t colour = 0;
    std::string help;
    SavedArea saved;
    int owner = 0;  // procedure depth that opened it
    std::vector<OpenField> fields;
    std::vector<std::string> display_values;  // per element index (and repetition)
    std::vector<uint8_t> element_colour;      // normal colour per element
    std::vector<int> display_slot;            // per element: first index in display_values, -1 none
    int next_field = 1;                       // 0: none (past the last field)
    int stopped_field = 0;
};

// The screen stack.
void open_screen(const ScreenDef& def);
void close_top_screen();
OpenScreen* current_screen();
size_t screen_depth();

// Closes, newest first, every screen opened while it lived: one per procedure.
class ProcedureScreens {
public:
    ProcedureScreens();
    ~ProcedureScreens();
    ProcedureScreens(const ProcedureScreens&) = delete;
    ProcedureScreens& operator=(const ProcedureScreens&) = delete;

private:
    size_t depth_;
};

void set_colour_override(Arg foreground, Arg background, Arg border = omitted);
void blank(Arg row = omitted, Arg col = omitted, Arg height = omitted, Arg width = omitted);
void place_cursor(Arg row, Arg col);  // either omitted: hidden
inline void hide_cursor() { place_cursor(omitted, omitted); }
void scroll(Arg row, Arg col, Arg height, Arg width, Arg count);
// Display text of the current screen by element index; one tied to a repeat
// group takes the repetition its group's row-number variable selects.
void assign_display_text(int element, std::string_view text);
// The same on the newest open screen of a definition; it paints only when
// that screen is the current one.
void assign_display_text(const ScreenDef& def, int element, std::string_view text);
// The value a display text holds (repetition rep, 1-based; 1 for an untied one).
std::string display_text_value(const OpenScreen& s, int element, int rep = 1);

int field_row(int n);
int field_col(int n);
int field_height(int n);
int field_width(int n);
int number_of_fields();

// The area the screen layer last worked on; the help window is placed by it.
struct Position {
    int row = 1, col = 1, height = 0, width = 0;
};
Position& current_position();

// Current help topic (blank: no help).
const std::string& current_help_topic();
void set_current_help_topic(std::string_view topic);

// The colour override: whether it is on and its attribute.
bool colour_override_on();
uint8_t colour_override_attr();

// The selected colour of a field or menu item as painted: the selected
// colour reduced by the monochrome mapping, or, where that mapping makes it
// the same as the normal colour, the normal colour reversed, so a highlight
// never vanishes.
uint8_t visible_selected(uint8_t normal, uint8_t selected);

// Absolute screen row of repetition rep (1-based) of an element tied to a
// repeat group, or of the element itself when untied.
int element_row(const OpenScreen& s, const Element& e, int rep);

}  // namespace vm::screen
