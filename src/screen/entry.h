// Field entry on the current screen: the loop that moves from field to
// field, the editors of each field kind, the ending keys, and the key source
// every prompt and editor reads through (F1 opens help there).
#pragma once

#include <cstdint>

#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::screen {

// Runs entry until a field is completed forward. No open screen: halt 58.
void run_field_entry();
void clear_ending_keys();
void add_ending_key(uint16_t code);
void add_ending_key(uint16_t a, uint16_t b);
bool is_ending_key(uint16_t code);
int field_stopped();
int chosen_item();
void start_next_entry_at(int n);
void show_fields(Arg first = omitted, Arg last = omitted);
void store_fields(Arg first = omitted, Arg last = omitted);
void erase_fields(Arg first = omitted, Arg last = omitted);

bool insert_mode();
void set_insert_mode(bool on);

// The key source: reads a key (pastes and Ctrl-L as `use` says, see
// keyboard.h; Ctrl-L made an ending key is a key), gives F1 and Shift-F1 to
// the help hook while a help topic is current, and hands an ending key to the
// editor as Enter (the last key code stays the ending key's).
uint16_t entry_key(KeyUse use = kCommandKeys);
bool last_key_was_ending();

// Help hook: given the topic and the anchor (row, column, width of the field
// being edited), shows help and returns a key code to use instead, or 0.
using HelpHook = uint16_t (*)(const std::string& topic, int row, int col, int width);
void set_help_hook(HelpHook h);
HelpHook help_hook();

}  // namespace vm::screen
