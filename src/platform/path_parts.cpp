#include "platform/path_parts.h"

namespace vm::platform {

void split_path(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
        return;
    }
    // The root keeps its slash; any other folder drops the one after it.
    folder.assign(path.data(), slash == 0 ? 1 : slash);
    name.assign(path.data() + slash + 1, path.size() - slash - 1);
}

std::string folder_part(const std::string& path) {
    std::string folder, name;
    split_path(path, folder, name);
    return folder;
}

std::string name_part(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vm::platform
