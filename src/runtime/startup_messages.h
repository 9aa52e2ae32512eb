// Messages start-up prints on standard output before it ends the run.
#pragma once

namespace vm::runtime {

constexpr const char* kDosVersionMessage = "\r\nMust be DOS Version 2.00 or greater\r\n";
// Nothing reserves memory for the runtime here, so this one is never shown;
// kept with the others as the message of that failure.
constexpr const char* kNoMemoryMessage = "\r\nNot enough memory to run\r\n";
constexpr const char* kTooManyArgumentsMessage = "\r\nToo many arguments on the command line!\r\n";

constexpr unsigned kLowestDosMajor = 2;

}  // namespace vm::runtime
