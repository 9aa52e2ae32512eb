/*
 * Clears the platform's global handlers and error codes and returns to the default file service by
 * passing null or zero to each setter.
 */
#include "support/platform/platform_reset.h"

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace vm::test {

void reset_platform_state() {
    platform::set_halt_handler(nullptr);
    platform::set_in_use_handler(nullptr);
    platform::set_critical_handler(nullptr);
    // This handler belongs to the console, so there must be one to clear it on.
    if (platform::has_console()) platform::console().set_terminate_handler(nullptr);
    platform::set_files(nullptr);
    platform::set_error_code(0);
    platform::set_dos_error(0);
}

}  // namespace vm::test
