// Runs a check in a forked child without the privileges of root, so that
// tests of permission failures mean the same under root (as CI runs them)
// as under a plain user: the child takes the user and group "nobody"
// (65534) before the check runs. Under a plain user the child keeps its ids.
#pragma once

#include <functional>
#include <string>

namespace vm::test {

constexpr unsigned kNobody = 65534;

// Runs check in the child; its result is what went wrong ("" when nothing
// did), handed back to the caller. A child that cannot drop its privileges
// or ends without a result reports that instead.
std::string run_unprivileged(const std::function<std::string()>& check);

// Makes a folder (and the folders above it up to /tmp) passable by every
// user, so that the child reaches it.
void open_to_everyone(const std::string& folder);

}  // namespace vm::test
