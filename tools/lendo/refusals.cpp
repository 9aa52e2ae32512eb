/*
 * Composes the refusal messages and the commands they advise, as plain strings; nothing is printed
 * or opened here. The folder takes two forms: place words it for a reader, while command_for
 * passes it through shell_word so that the command can be typed as shown.
 */
#include "refusals.h"

#include <algorithm>

namespace lendo {

namespace {
constexpr const char* kDataFile = "LENDO.DAT";
}  // namespace

std::string place(const std::string& dir) { return dir == "." ? "the current folder" : dir; }

std::string shell_word(const std::string& s) {
    // An empty string is quoted too, as '', or the word would vanish from the command line.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == '/' || c == ',' || c == ':' || c == '+' || c == '=' || c == '@' || c == '%';
    });
    if (plain) return s;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string command_for(const std::string& command, const std::string& dir) {
    std::string s = "`";
    s += command;
    // The current folder is left out of the command.
    if (dir != ".") {
        s += ' ';
        s += shell_word(dir);
    }
    s += '`';
    return s;
}

std::string check_advice(const std::string& dir) { return "run " + command_for("lendo check", dir); }

std::string in_use_message(const std::string& dir, long holder) {
    std::string s = std::string(kDataFile) + " in " + place(dir) + " is in use by another program";
    // Zero or a negative holder leaves the pid out.
    if (holder > 0) s += " (pid " + std::to_string(holder) + ")";
    return s + "; nothing was done";
}

std::string station_lock_message(const std::string& dir) {
    return std::string(kDataFile) + " in " + place(dir) +
           " is marked as locked by a station (the lock bit of its header, which VOLMARIS waits on); nothing was "
           "done. When no station uses the files, " +
           command_for("lendo rebuild --clear-lock", dir) + " clears the mark";
}

std::string no_loan_files_message(const std::string& dir) {
    return "no loan files in " + place(dir) + " (there is no " + kDataFile + "); nothing was done";
}

std::string not_regular_words(const std::string& name, const std::string& dir, const std::string& what, bool link) {
    return name + " in " + place(dir) + " is " + what + (link ? " (through a link)" : "") +
           ", not a regular file; it was not opened";
}

}  // namespace lendo
