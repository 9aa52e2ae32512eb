// The parts of a POSIX path: the folder it names a file in ("." for a bare
// name, "/" for a file in the root) and the file's own name.
#pragma once

#include <string>

namespace vm::platform {

void split_path(const std::string& path, std::string& folder, std::string& name);
std::string folder_part(const std::string& path);
std::string name_part(const std::string& path);

}  // namespace vm::platform
