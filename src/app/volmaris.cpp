// VOLMARIS, the main procedure: clears the screen, names the help file, makes
// sure the loan file is open (creating it on the first run) and runs the menu.
#include "app/procedures.h"
#include "app/request.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "screen/help_viewer.h"
#include "screen/screen.h"

namespace vm::app {

namespace {
constexpr int kForeground = 7;  // light grey
constexpr int kBackground = 0;  // on black
constexpr const char* kHelpFile = "TAPE.HLP";
}  // namespace

void VOLMARIS() {
    bind_screen_variables();
    screen::set_colour_override(kForeground, kBackground);
    screen::blank(1, 1, platform::kRows, platform::kCols);
    screen::set_colour_override(screen::omitted, screen::omitted);
    screen::set_help_file(kHelpFile);
    data::OPEN(data::TAP());
    if (platform::error_code() == platform::kDosFileNotFound) data::CREATE(data::TAP());
    MENU();
}

}  // namespace vm::app
