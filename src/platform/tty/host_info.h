// What the machine tells about itself, in the form DOS would: the
// environment (PATH with ';' between folders), the DOS version (the
// kernel's major.minor), the machine name, the date and time.
#pragma once

#include <string>

#include "platform/console.h"

namespace vm::platform::tty {

// PATH as DOS writes it: Linux's ':' separators become ';'.
std::string dos_path_list(const std::string& linux_path);
// The value of an environment variable as the program sees it; empty when
// not set.
std::string dos_env(const std::string& name);
bool has_env_var(const std::string& name);

// "6.1.0-18-amd64" gives 6.1; anything unreadable the default version.
DosVersion version_from_release(const char* release);
DosVersion kernel_version();
std::string node_name();
std::string working_directory();
// The folder of the running executable (through /proc/self/exe); empty when
// it cannot be read.
std::string program_directory();

DateTime local_now();

}  // namespace vm::platform::tty
