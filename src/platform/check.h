// Checks of the program's own rules: faults in the program itself, never
// what a file holds (damage on disk halts, platform/failure.h).
//   VM_ASSERT(cond)     a condition the code around it makes sure of, cheap
//                       to test: checked in every build.
//   kCheckInvariants    true in builds made with VM_CHECK_INVARIANTS (the
//                       sanitizer build of `make test`): the costlier rules
//                       of the in-memory structures are checked after every
//                       change to them.
// A failed check is an internal error: the terminal is given back, the rule
// and its place are printed on standard error and the run aborts.
#pragma once

namespace vm::platform {

#ifdef VM_CHECK_INVARIANTS
inline constexpr bool kCheckInvariants = true;
#else
inline constexpr bool kCheckInvariants = false;
#endif

[[noreturn]] void check_failed(const char* rule, const char* file, int line);

}  // namespace vm::platform

#define VM_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::vm::platform::check_failed(#cond, __FILE__, __LINE__))
