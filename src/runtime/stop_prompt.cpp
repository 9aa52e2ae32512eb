#include <optional>
#include <string>

#include "data/record_ops.h"
#include "platform/console.h"
#include "runtime/exit_codes.h"
#include "runtime/message_box.h"
#include "runtime/prompts.h"
#include "runtime/runtime.h"
#include "runtime/runtime_settings.h"
#include "runtime/state.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/paint.h"

namespace vm::runtime {

using namespace stop_box;

namespace {

// Marks the prompt up and makes the break poll the idle routine while it is,
// so that a second Ctrl-Break ends the run; puts both back when it goes.
class PromptUp {
public:
    PromptUp() : idle_(screen::idle_routine()) {
        state().stop_prompt_up = true;
        screen::set_idle_routine(break_poll);
    }
    ~PromptUp() {
        screen::set_idle_routine(idle_);
        state().stop_prompt_up = false;
    }
    PromptUp(const PromptUp&) = delete;
    PromptUp& operator=(const PromptUp&) = delete;

private:
    screen::IdleRoutine idle_;
};

std::string shown_text(std::string_view t) {
    std::string s(t.substr(0, kMaxText));
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

bool quits(uint16_t k) { return k == screen::key::Esc || k == screen::key::CtrlEsc || k == screen::key::CtrlQ; }
bool goes_on(uint16_t k) { return k == screen::key::Enter || k == screen::key::CtrlEnter; }

}  // namespace

bool stop_prompt_up() { return state().stop_prompt_up; }

void stop_prompt(std::string_view t) {
    if (runtime_settings().no_stop_prompt) return;
    if (stop_prompt_up()) return;
    platform::Console& c = platform::console();
    c.set_break_flag(false);
    PromptUp up;

    const std::string text = shown_text(t);
    const uint16_t last_key_before = screen::last_key();
    const screen::SavedArea under = screen::save_area(kSaveRow, kSaveCol, kSaveHeight, kSaveWidth);
    const uint8_t attr = message_attr();
    draw_message_box(kRow, kCol, kHeight, kWidth);
    screen::put_text(kTitleRow, kTitleCol, kStopTitle, attr);
    screen::put_text(kTextRow, kTextCol + (kTextSpan - static_cast<int>(text.size())) / 2, text, attr);
    screen::put_text(kHintRow, kHintCol, kStopHint, attr);
    c.cursor().visible = false;

    for (;;) {
        uint16_t k = screen::entry_key();
        // The entry key source hands an ending key on as Enter; the prompt
        // answers the key itself (Ctrl-Esc is an ending key on every screen).
        if (screen::last_key_was_ending()) k = screen::last_key();
        if (quits(k)) {
            screen::restore_area(under);
            end_run(kExitQuit);
        }
        if (goes_on(k)) {
            screen::restore_area(under);
            screen::set_last_key(last_key_before);
            return;
        }
        screen::error_tone();
    }
}

void stop(std::optional<std::string_view> text) {
    if (!text) {
        stop_prompt(kNoReasonGiven);
    } else if (text->size() < kQuoteBelow) {
        std::string quoted;
        quoted.reserve(text->size() + 2);
        quoted.push_back('\'');
        quoted.append(*text);
        quoted.push_back('\'');
        stop_prompt(quoted);
    } else {
        stop_prompt(*text);
    }
}

void idle_poll() {
    data::idle_files(platform::console().ticks());
    break_poll();
}

void break_poll() {
    platform::Console& c = platform::console();
    if (!c.break_flag()) return;
    c.set_break_flag(false);
    if (stop_prompt_up()) end_run(kExitQuit);  // a second Ctrl-Break while the prompt is up
    stop_prompt(kCtrlBreakText);
}

}  // namespace vm::runtime
