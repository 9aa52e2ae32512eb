/*
 * Keeps the single settings object that callers share by reference.
 */
#include "screen/settings.h"

namespace vm::screen {

namespace {
Settings g_settings;
}

Settings& settings() { return g_settings; }

}  // namespace vm::screen
