// File names of keyed files: the declared name with trailing spaces removed,
// ".DAT" added when it has no extension, checked as a DOS name and made fully
// qualified against the current directory. A key file's name is the data
// file's with its extension replaced by K and the key number as two base-36
// digits (K01 for key 1).
#pragma once

#include <string>

namespace vm::data {

// False when the name is not a valid DOS path (error 45). A relative name
// is qualified against folder, or against the current directory when folder
// is empty.
bool qualify_data_path(const std::string& declared, std::string& path, const std::string& folder = "");
std::string key_file_path(const std::string& data_path, unsigned key_number);

}  // namespace vm::data
