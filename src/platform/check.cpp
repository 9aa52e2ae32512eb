/*
 * Joins the rule and its place into one message for internal_error, which must not return.
 */
#include "platform/check.h"

#include <string>

#include "platform/failure.h"

namespace vm::platform {

void check_failed(const char* rule, const char* file, int line) {
    internal_error(std::string("check failed: ") + rule + " (" + file + ":" + std::to_string(line) + ")");
}

}  // namespace vm::platform
