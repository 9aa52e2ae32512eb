// The command line: the DOS command tail split into items, and the items
// assigned to the nine options X V B E L S M C F as switches, assignments
// and positional values.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vm::runtime {

constexpr size_t kMaxTail = 127;  // a DOS command tail holds at most 127 characters
constexpr size_t kMaxItems = 18;
constexpr size_t kMaxValue = 78;
constexpr int kOptionCount = 9;
// The option table, in its fixed order.
constexpr char kOptionLetters[kOptionCount + 1] = "XVBELSMCF";
enum Option : int { kOptX, kOptV, kOptB, kOptE, kOptL, kOptS, kOptM, kOptC, kOptF };
// The value of an option given as a switch (and of an empty assignment).
constexpr const char* kSwitchValue = " ";

struct SplitTail {
    std::vector<std::string> items;
    bool too_many = false;  // a 19th item was found; items holds the first 18
};

// Splits a tail: characters below 32 are blanks, blanks separate items, a
// comma ends the item before it or, where an item would start, makes an
// empty one; a double quote starts an item running to the next double quote
// (quotes not included) or, unclosed, to the end of the tail, where
// splitting stops.
SplitTail split_command_tail(std::string_view tail);

struct OptionValues {
    std::array<std::string, kOptionCount> value{};
    std::array<bool, kOptionCount> given{};  // has a value (an empty positional value counts)
    int count = 0;                           // options up to the last one with a value
    const std::string& operator[](Option o) const { return value[o]; }
};

// Assigns items to options: first switches ("/SB"), then assignments in
// table order ("B=N", text after the first '=', cut to 78, empty gives one
// blank), then the remaining items in order to the options still without a
// value (cut to 78).
OptionValues assign_options(const std::vector<std::string>& items);

}  // namespace vm::runtime
