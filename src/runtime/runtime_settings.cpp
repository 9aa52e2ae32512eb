/*
 * Holds the one settings object, handed out by reference for callers to change.
 */
#include "runtime/runtime_settings.h"

namespace vm::runtime {

namespace {
RuntimeSettings g_settings;
}

RuntimeSettings& runtime_settings() { return g_settings; }

}  // namespace vm::runtime
