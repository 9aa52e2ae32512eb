/*
 * Plays a test's script as console input. The building calls append steps to one queue; poll_key
 * takes a key only when it is at the head, and wait_input carries out the other steps, so a
 * program has to alternate the two to get through a script. Terminal bytes are turned into key
 * steps when they reach the head. The end of the script, exit and termination all leave by
 * exception.
 */
#include "support/platform/scripted_console.h"

#include <unistd.h>

#include <climits>

#include "platform/bios_keys.h"

namespace vm::platform {

ScriptedConsole::ScriptedConsole() = default;

ScriptedConsole& ScriptedConsole::key(uint16_t word, uint8_t shift) {
    Step s{Step::Key, KeyEvent{word, shift}, 0, {}};
    script_.push_back(std::move(s));
    return *this;
}

ScriptedConsole& ScriptedConsole::type(const std::string& text) {
    for (unsigned char ch : text) {
        // Capitals and the shifted symbols of a US keyboard carry left shift: 'A' and '!' do, 'a'
        // and '1' do not.
        const bool shifted = (ch >= 'A' && ch <= 'Z') ||
                             std::string("!@#$%^&*()_+{}:\"|<>?~").find(static_cast<char>(ch)) != std::string::npos;
        key(bios::word_for_char(ch), shifted ? kShiftLeft : 0);
    }
    return *this;
}

ScriptedConsole& ScriptedConsole::terminal_input(const std::string& bytes) {
    Step s{Step::Bytes, {}, 0, {}, bytes};
    script_.push_back(std::move(s));
    return *this;
}

// The terminal input at the head of the script becomes the keys it gives,
// in its place.
void ScriptedConsole::decode_terminal_input() {
    // Loops because a burst may give no key at all, which brings the next burst to the head.
    while (!script_.empty() && script_.front().kind == Step::Bytes) {
        KeyDecoder& d = decoder_;
        d.set_enhanced(enhanced_keyboard());
        d.feed(script_.front().bytes, shift_state_);
        d.expire(d.lock_state());
        shift_state_ = d.lock_state();
        script_.pop_front();
        // The break flag is set at decoding, before the program polls the keys of the same burst.
        if (d.take_break()) set_break_flag(true);
        if (d.take_focus_in()) repaint();  // as the terminal console does
        std::deque<Step> keys;
        KeyEvent k;
        while (d.next(k)) keys.push_back(Step{Step::Key, k, 0, {}, {}});
        // Inserted at the front in order, so these keys come before the steps scripted after the
        // burst.
        script_.insert(script_.begin(), keys.begin(), keys.end());
    }
}

ScriptedConsole& ScriptedConsole::advance(uint32_t ticks) {
    script_.push_back(Step{Step::Advance, {}, ticks, {}});
    return *this;
}

ScriptedConsole& ScriptedConsole::press_break() {
    script_.push_back(Step{Step::Break, {}, 0, {}});
    return *this;
}

ScriptedConsole& ScriptedConsole::then(std::function<void()> fn) {
    script_.push_back(Step{Step::Call, {}, 0, std::move(fn)});
    return *this;
}

ScriptedConsole& ScriptedConsole::terminate() {
    script_.push_back(Step{Step::Terminate, {}, 0, {}});
    return *this;
}

bool ScriptedConsole::poll_key(KeyEvent& out) {
    decode_terminal_input();
    if (script_.empty() || script_.front().kind != Step::Key) return false;
    out = script_.front().key;
    script_.pop_front();
    return true;
}

// One wait consumes the steps up to the next key: the clock moves, Ctrl-Break
// arrives, callbacks run. With nothing left the script is over.
void ScriptedConsole::wait_input(uint32_t max_ticks) {
    ++waits_;
    decode_terminal_input();
    if (script_.empty()) {
        // Copied before the throw, as unwinding may close screens and change the live ones.
        final_video_ = video_;
        final_cursor_ = cursor_;
        throw ScriptExhausted{};
    }
    // A call carries out one step at most, and a key stays queued for poll_key.
    Step& s = script_.front();
    switch (s.kind) {
    case Step::Key:
    case Step::Bytes:
        return;
    case Step::Advance: {
        // A long advance is spread over several waits: 10 ticks with max_ticks 4 pass as 4, 4 and
        // 2, and the step goes with the last.
        const uint32_t n = s.ticks < max_ticks ? s.ticks : max_ticks;
        ticks_ += n;
        s.ticks -= n;
        if (s.ticks == 0) script_.pop_front();
        return;
    }
    case Step::Break:
        script_.pop_front();
        set_break_flag(true);
        return;
    case Step::Terminate:
        script_.pop_front();
        if (terminate_handler_ != nullptr) terminate_handler_();
        // Reached when there is no handler or when the handler returns; one that throws ends the
        // run its own way.
        throw ProgramExit{255};
    case Step::Call: {
        // Moved out and popped before it runs, because the callback may add steps or clear the
        // script, which would destroy the step it lives in.
        auto fn = std::move(s.fn);
        script_.pop_front();
        fn();
        return;
    }
    }
}

void ScriptedConsole::sound(int freq, uint32_t n) {
    beeps_.push_back(Beep{freq, n, freq >= 100});
    // Sound takes its full length on the clock at once, without using up an advance step.
    ticks_ += n;
}

std::string ScriptedConsole::env(const std::string& name) const {
    auto it = env_.find(name);
    return it == env_.end() ? std::string() : it->second;
}

std::string ScriptedConsole::current_directory() const {
    if (!cwd_.empty()) return cwd_;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

void ScriptedConsole::exit(int code) { throw ProgramExit{code}; }

std::string ScriptedConsole::final_text(int row, int col, int len) const {
    std::string s;
    // Columns count from 1 and stop at kCols, so a start at kCols - 2 with len 10 gives three
    // characters.
    for (int c = col; c < col + len && c <= kCols; ++c) s.push_back(static_cast<char>(final_video_.at(row, c).ch));
    return s;
}

std::string ScriptedConsole::text(int row, int col, int len) const {
    std::string s;
    for (int c = col; c < col + len && c <= kCols; ++c) s.push_back(static_cast<char>(video().at(row, c).ch));
    return s;
}

}  // namespace vm::platform
