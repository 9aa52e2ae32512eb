// The lendo commands. Each returns lendo's exit code and writes its report to
// out and its errors to err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lendo {

int run_lendo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

int check_command(const std::string& dir, std::ostream& out, std::ostream& err);
int rebuild_command(const std::string& dir, bool clear_lock, std::ostream& out, std::ostream& err);
int export_command(const std::string& dir, const std::string& format, const std::string& order,
                   std::ostream& out, std::ostream& err);
int import_command(const std::string& file, const std::string& dir, std::ostream& out, std::ostream& err);

extern const char* const kUsage;

}  // namespace lendo
