// Windows of the screen engine's own tests, in place of the program's
// screens (tests/app tests those): three windows of different sizes and
// colours, each with a box line, a title, a placeholder field and a help
// topic of its own, to open over each other.
#pragma once

#include <optional>

#include "screen/screen_def.h"

namespace vm::test {

inline constexpr screen::Element kOuterElements[] = {
    {.kind = screen::ElementKind::kBoxLine,
     .row = 1,
     .col = 1,
     .text = "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
     .colour = 0x1E},
    {.kind = screen::ElementKind::kText, .row = 2, .col = 2, .text = "OUTER", .colour = 0x1B},
    {.kind = screen::ElementKind::kField, .row = 2, .col = 8, .field = screen::FieldKind::kPlaceholder},
};
inline constexpr screen::ScreenDef kOuterWindow{"OUTER",      15,           50,        0x1E,
                                                std::nullopt, std::nullopt, "T-OUTER", kOuterElements};

inline constexpr screen::Element kMiddleElements[] = {
    {.kind = screen::ElementKind::kPaintArea, .row = 3, .col = 3, .colour = 0x31, .height = 10, .width = 30},
    {.kind = screen::ElementKind::kText, .row = 1, .col = 2, .text = "MIDDLE", .colour = 0x4D},
    {.kind = screen::ElementKind::kField, .row = 1, .col = 9, .field = screen::FieldKind::kPlaceholder},
};
inline constexpr screen::ScreenDef kMiddleWindow{"MIDDLE",     21,           51,         0x4E,
                                                 std::nullopt, std::nullopt, "T-MIDDLE", kMiddleElements};

inline constexpr screen::Element kInnerElements[] = {
    {.kind = screen::ElementKind::kText, .row = 1, .col = 2, .text = "INNER", .colour = 0x5B},
    {.kind = screen::ElementKind::kField, .row = 1, .col = 8, .field = screen::FieldKind::kPlaceholder},
};
inline constexpr screen::ScreenDef kInnerWindow{"INNER",       8, 74, 0x5E, std::nullopt, std::nullopt, "T-INNER",
                                                kInnerElements};

}  // namespace vm::test
