// Fixture of the screen-layer tests: the scripted console, the screen layer
// and the platform as at program start, and the loan variables the screens
// bind by name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bios_keys.h"
#include "platform/failure.h"
#include "support/platform/scripted_console.h"
#include "support/screen/screen_reset.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::test {

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_console(&con);
        std::memset(borrow, ' ', sizeof borrow);
        std::memset(tape, ' ', sizeof tape);
        std::memset(comment, ' ', sizeof comment);
        table_row = 0;
        restart_layer();
    }
    void TearDown() override {
        reset_screen_layers();
        platform::set_console(nullptr);
    }

    // The screen layer and the platform as at program start again, on the
    // same console, the loan variables bound as before.
    void restart_layer() {
        reset_screen_layers();
        screen::bind_text_variable("TAP:BORROW", borrow, sizeof borrow);
        screen::bind_text_variable("TAP:TAPE", tape, sizeof tape);
        screen::bind_text_variable("TAP:COMMENT", comment, sizeof comment);
        screen::bind_row_variable("TABLE_ROW", &table_row);
    }

    // Start-up's screen: blank to light grey on black, override off again.
    void blank_screen() {
        screen::set_colour_override(7, 0);
        screen::blank();
        screen::set_colour_override(screen::omitted, screen::omitted);
    }

    // Runs field entry; false when the script ran out while entry waited.
    bool entry() {
        try {
            screen::run_field_entry();
            return true;
        } catch (const platform::ScriptExhausted&) {
            return false;
        }
    }

    static std::string text_of(const char* p, size_t n) { return std::string(p, n); }
    static void set_text(char* p, size_t n, const std::string& s) {
        std::memset(p, ' ', n);
        std::memcpy(p, s.data(), s.size() < n ? s.size() : n);
    }
    static std::string padded(const std::string& s, size_t n) {
        std::string r = s.substr(0, n);
        r.resize(n, ' ');
        return r;
    }

    platform::ScriptedConsole con;
    char borrow[30];
    char tape[10];
    char comment[30];
    uint8_t table_row = 0;
};

}  // namespace vm::test
