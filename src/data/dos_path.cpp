/*
 * Turns a declared DOS file name into an absolute POSIX path, and derives the path of a key file
 * from that of its data file. A name is trimmed and checked, given an extension if it has none,
 * placed under a folder if it is relative, and finally normalized. The key file path then differs
 * from the data path in its extension only.
 */
#include "data/dos_path.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/file_service.h"

namespace vm::data {

namespace {

constexpr const char* kDefaultExtension = ".DAT";
constexpr const char* kKeyExtension = "K00";  // last two characters: the key number
constexpr const char* kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Characters DOS never allows in a path.
constexpr const char* kForbidden = "\"*?<>|";

std::string current_directory() {
    if (platform::has_console()) return platform::console().current_directory();
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

// Gives the index after the last separator: 0 when there is none, and the string's size when it
// ends in one, which is how a name without a file part is recognized.
size_t last_part_start(const std::string& p) {
    const size_t s = p.find_last_of("/\\:");
    return s == std::string::npos ? 0 : s + 1;
}

// Makes an absolute POSIX path and folds "." and ".." parts, as DOS's own
// qualification does.
std::string normalize(const std::string& abs) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < abs.size()) {
        size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        const std::string part = abs.substr(i, j - i);
        if (part == "..") {
            // At the root there is nothing to take off, so "/../A" becomes "/A".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

// On false, path is left untouched.
bool qualify_data_path(const std::string& declared, std::string& path, const std::string& folder) {
    std::string name = declared;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return false;
    // The unsigned type matters: as negative chars, bytes from 0x80 up would pass for control
    // characters.
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr(kForbidden, c) != nullptr) return false;
    const size_t start = last_part_start(name);
    if (start == name.size()) return false;  // names a folder, not a file
    // The search starts at the last part, so a dot in a folder name does not count: "MY.DIR/LENDO"
    // still gets ".DAT".
    if (name.find('.', start) == std::string::npos) name += kDefaultExtension;

    std::string posix = platform::to_posix_path(name);
    if (posix.empty() || posix[0] != '/') {
        // The folder serves relative names only; one that is itself relative is taken from the
        // current directory.
        std::string base = folder.empty() ? current_directory() : platform::to_posix_path(folder);
        if (base.empty() || base[0] != '/') base = current_directory() + "/" + base;
        posix = base + "/" + posix;
    }
    path = normalize(posix);
    return true;
}

std::string key_file_path(const std::string& data_path, unsigned key_number) {
    const size_t start = last_part_start(data_path);
    size_t dot = data_path.rfind('.');
    // A dot before the last part belongs to a folder, and cutting there would lose the file name.
    if (dot != std::string::npos && dot < start) dot = std::string::npos;
    std::string ext = kKeyExtension;
    // Two base-36 digits: key 0 gives K00, key 10 K0A and key 36 K10. Numbers from 1,296 up would
    // repeat earlier names.
    ext[1] = kBase36[(key_number / 36) % 36];
    ext[2] = kBase36[key_number % 36];
    const std::string stem = dot == std::string::npos ? data_path : data_path.substr(0, dot);
    return stem + "." + ext;
}

}  // namespace vm::data
