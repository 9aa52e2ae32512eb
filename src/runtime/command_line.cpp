/*
 * Turns the command tail into option values in two stages that share no state. split_command_tail
 * cuts the text into items, and assign_options passes over those items three times, marking the
 * ones it has consumed so that a later pass skips them. For "/S B=N foo" the first pass gives S
 * one blank, the second gives B the text "N", and the third gives "foo" to X, the first option
 * still free.
 */
#include "runtime/command_line.h"

#include <cctype>

namespace vm::runtime {

namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kSwitchMark = '/';
constexpr char kAssign = '=';

// Without the cast, bytes above 127 would be negative where char is signed and would count as
// blanks.
bool is_blank(char ch) { return static_cast<unsigned char>(ch) <= ' '; }

// Index of an option letter (either case) in the table, or -1.
int option_index(char ch) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (int i = 0; i < kOptionCount; ++i)
        if (kOptionLetters[i] == up) return i;
    return -1;
}

// A later value replaces an earlier one, so "/B B=1 B=2" leaves "2" in B.
void set_value(OptionValues& v, int opt, std::string_view text) {
    v.value[opt] = std::string(text.substr(0, kMaxValue));
    v.given[opt] = true;
}

}  // namespace

SplitTail split_command_tail(std::string_view tail) {
    tail = tail.substr(0, kMaxTail);
    SplitTail out;
    auto add = [&out](std::string item) {
        // The flag is set only when a 19th item turns up; exactly 18 items are accepted.
        if (out.items.size() == kMaxItems) {
            out.too_many = true;
            return false;
        }
        out.items.push_back(std::move(item));
        return true;
    };
    size_t i = 0;
    const size_t n = tail.size();
    for (;;) {
        while (i < n && is_blank(tail[i])) ++i;
        if (i == n) break;
        // "A,,B" gives "A", "" and "B". So does "A ,B", because the blank has already ended A and
        // the comma then stands where an item would start.
        if (tail[i] == kComma) {
            // A comma where an item would start: an empty item.
            ++i;
            if (!add(std::string())) break;
            continue;
        }
        if (tail[i] == kQuote) {
            const size_t close = tail.find(kQuote, i + 1);
            if (close == std::string_view::npos) {
                // No closing quote: the rest is the item, and the last one.
                add(std::string(tail.substr(i + 1)));
                break;
            }
            if (!add(std::string(tail.substr(i + 1, close - i - 1)))) break;
            i = close + 1;
        } else {
            // A quote inside an unquoted item is an ordinary character, so blanks after it still
            // separate.
            const size_t start = i;
            while (i < n && !is_blank(tail[i]) && tail[i] != kComma) ++i;
            if (!add(std::string(tail.substr(start, i - start)))) break;
        }
        // A comma right after an item ends it.
        if (i < n && tail[i] == kComma) ++i;
    }
    return out;
}

OptionValues assign_options(const std::vector<std::string>& items) {
    OptionValues v;
    std::vector<bool> used(items.size(), false);

    // a. Switches.
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string& it = items[k];
        if (it.empty() || it[0] != kSwitchMark) continue;
        // The item is consumed even when none of its letters is an option, so it cannot turn into
        // a positional value.
        used[k] = true;
        for (size_t j = 1; j < it.size(); ++j) {
            const int opt = option_index(it[j]);
            if (opt >= 0) set_value(v, opt, kSwitchValue);
        }
    }
    // b. Assignments, option by option in table order.
    for (int opt = 0; opt < kOptionCount; ++opt) {
        for (size_t k = 0; k < items.size(); ++k) {
            const std::string& it = items[k];
            // Only the first character selects the option; whatever stands between it and the '='
            // is ignored.
            if (used[k] || it.empty() || option_index(it[0]) != opt) continue;
            const size_t eq = it.find(kAssign);
            if (eq == std::string::npos) continue;
            used[k] = true;
            const std::string_view text = std::string_view(it).substr(eq + 1);
            set_value(v, opt, text.empty() ? std::string_view(kSwitchValue) : text);
        }
    }
    // c. Positional values to the options still without one.
    int next = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        if (used[k]) continue;
        while (next < kOptionCount && v.given[next]) ++next;
        if (next == kOptionCount) break;
        // An empty item also fills its option: ",N" leaves X empty but given, and puts "N" in V.
        set_value(v, next, items[k]);
    }
    // This is the highest given position plus one, not a tally: S alone gives 6.
    for (int opt = 0; opt < kOptionCount; ++opt)
        if (v.given[opt]) v.count = opt + 1;
    return v;
}

}  // namespace vm::runtime
