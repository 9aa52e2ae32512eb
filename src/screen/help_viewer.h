// The help viewer: names and finds the help file, shows a topic as a window
// over the current screen beside the field being edited, follows links and
// page records, keeps the topic history for PgUp and F1, and puts the screen
// back exactly when it closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::screen {

// Names the help file: at most 78 characters, trailing blanks removed, ".HLP"
// added to a file name without an extension. Discards a loaded index; the
// file is looked for on the next help key.
void set_help_file(std::string_view name);

// Shows help on `topic` beside the anchor (row, column and width of the field
// being edited) until the user closes it. Returns the key code the key source
// should use instead of the help key, or 0 (always 0 in this program).
uint16_t show_help(const std::string& topic, int row, int col, int width);

// Makes show_help the key source's help hook.
void install_help();

// The name the help file is looked for by: as named, or the path it was last
// found under once it has been loaded.
const std::string& help_file_name();
// Whether the help file's index is in memory.
bool help_loaded();

// The three messages of the viewer.
extern const char* const kNoHelpAvailable;
extern const char* const kHelpFileNotFound;
extern const char* const kNoHelpForTopic;

}  // namespace vm::screen
