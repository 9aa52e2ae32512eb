/*
 * Words error codes and DOS error numbers for messages, and turns a halt of the data layer into a
 * C++ exception. Once install_halt_handler() has run, a halt throws HaltedRun with its code and
 * subject to whoever catches it further up.
 */
#include "errors.h"

#include "platform/error_table.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace lendo {

std::string error_message(uint16_t code) {
    std::string text = vm::platform::error_code_text(code);
    // A code without a text still gives a usable message: "error (code N)".
    if (text.empty()) text = "error";
    return text + " (code " + std::to_string(code) + ")";
}

std::string dos_error_message(uint16_t dos) {
    struct Extended {
        uint16_t dos;
        const char* text;
    };
    static constexpr Extended kExtended[] = {
        {vm::platform::kDosWriteProtect, "the disk is write-protected"},
        {vm::platform::kDosNotReady, "the drive is not ready"},
        {vm::platform::kDosSeekError, "seek error"},
        {vm::platform::kDosWriteFault, "write fault"},
        {vm::platform::kDosReadFault, "read fault"},
        {vm::platform::kDosGeneralFailure, "general failure (an input/output error)"},
        {vm::platform::kDosSharingViolation, "sharing violation"},
        {vm::platform::kDosDiskFull, "the disk is full"},
        {vm::platform::kDosFileExists, "the file exists"},
    };
    // Numbers up to this limit share the table of the error codes; a higher one missing from
    // kExtended is reported by its number alone.
    if (dos <= vm::platform::kLastDosErrorCode) return error_message(dos);
    for (const Extended& e : kExtended)
        if (e.dos == dos) return std::string(e.text) + " (DOS error " + std::to_string(dos) + ")";
    return "DOS error " + std::to_string(dos);
}

namespace {

[[noreturn]] void halt_by_throwing(uint16_t code, std::string_view subject) {
    // The subject is copied, because the characters behind the view may be gone once the stack
    // unwinds.
    throw HaltedRun{code, std::string(subject)};
}

}  // namespace

void install_halt_handler() { vm::platform::set_halt_handler(halt_by_throwing); }

}  // namespace lendo
