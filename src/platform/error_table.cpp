/*
 * Turns error codes into text by using the code itself as the subscript of one constant array.
 * table_text does the bounds check; the functions that return strings go through it and differ in
 * what they give for a code outside their range. Code 999 has no slot in the array: its text is
 * the one set_error_999 stored last, read back through error_999_text.
 */
#include "platform/error_table.h"

#include <iterator>

#include "platform/failure.h"

namespace vm::platform {

namespace {

// Indexed by error code. 14 is reserved by the system; 0 and 28 are empty.
constexpr const char* kErrorTexts[] = {
    "",                                              // 0
    "INVALID FUNCTION NUMBER",                       // 1
    "FILE NOT FOUND",                                // 2
    "PATH NOT FOUND",                                // 3
    "TOO MANY OPEN FILES",                           // 4
    "ACCESS DENIED",                                 // 5
    "INVALID HANDLE",                                // 6
    "MEMORY CORRUPTED",                              // 7
    "INSUFFICIENT MEMORY",                           // 8
    "INVALID MEMORY BLOCK ADDRESS",                  // 9
    "INVALID ENVIRONMENT",                           // 10
    "INVALID FORMAT",                                // 11
    "INVALID ACCESS CODE",                           // 12
    "INVALID DATA",                                  // 13
    "UNKNOWN DOS ERROR",                             // 14
    "INVALID DRIVE",                                 // 15
    "CAN'T DELETE CURRENT DIRECTORY",                // 16
    "NOT SAME DEVICE",                               // 17
    "NO MORE FILES",                                 // 18
    "MODULE NOT FOUND",                              // 19
    "PROCEDURE OR FUNCTION NOT FOUND",               // 20
    "SUBSCRIPT OUT OF RANGE",                        // 21
    "INCORRECT NUMBER OF PARAMETERS",                // 22
    "DEFINED AS FUNCTION IN BINARY MODULE",          // 23
    "DEFINED AS PROCEDURE IN BINARY MODULE",         // 24
    "EXTERNAL PARAMETER NOT PASSED",                 // 25
    "FLOATING POINT EXCEPTION ERROR",                // 26
    "DATA FILE DOES NOT MATCH PROGRAM",              // 27
    "",                                              // 28
    "RETURN LOCATION WOULD BE OVERLAID",             // 29
    "ENTRY NOT FOUND",                               // 30
    "ENTRY NOT AVAILABLE",                           // 31
    "FILE IS ALREADY LOCKED",                        // 32
    "RECORD NOT AVAILABLE",                          // 33
    "END OF FILE",                                   // 34
    "RECORD NOT FOUND",                              // 35
    "INVALID DATA FILE",                             // 36
    "FILE NOT OPEN",                                 // 37
    "INVALID KEY FILE",                              // 38
    "TOO MANY KEYS",                                 // 39
    "CREATES DUPLICATE KEY",                         // 40
    "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA",  // 41
    "INVALID KEY DECLARATION",                       // 42
    "RECORD IS ALREADY HELD",                        // 43
    "INVALID MIRVANE PROGRAM",                       // 44
    "INVALID FILENAME",                              // 45
    "KEY FILE MUST BE REBUILT",                      // 46
    "INVALID RECORD DECLARATION",                    // 47
    ".SYM FILE NOT FOUND",                           // 48
    "UNABLE TO LOG TRANSACTION",                     // 49
    "MISSING RETURN",                                // 50
    "FILE ALREADY OPEN",                             // 51
    " HAS COMPILE ERRORS",                           // 52 (the leading blank belongs to it)
    "INVALID MIRVANE FILE",                          // 53
    "NO CREATE ATTRIBUTE",                           // 54
    "FILE MUST BE SHARED",                           // 55
    "KEY AND FILE MISMATCH",                         // 56
    "EXTERNAL PARAMETER TYPE MISMATCH",              // 57
    "NO OPEN SCREEN",                                // 58
    "LOGOUT ALREADY ACTIVE",                         // 59
    "INVALID MEMO FILE",                             // 60
};
// This catches a missing or extra entry but not two entries in the wrong order, since position
// alone ties a text to its code. A new code 61 needs a new last entry and kLastErrorCode raised to
// 61 together.
static_assert(std::size(kErrorTexts) == kLastErrorCode + 1, "one text per code 0-60");

}  // namespace

// The bound is inclusive: 60 gives the last text, 61 gives nullptr. Codes 0 and 28 give an empty
// string, which is not nullptr, so the callers' fallback texts do not replace it.
const char* table_text(uint16_t code) { return code <= kLastErrorCode ? kErrorTexts[code] : nullptr; }

std::string error_code_text(uint16_t code) {
    // 999 must be tested before the lookup: table_text returns nullptr for it, and the stored text
    // would lose to the fallback.
    if (code == kOwnTextCode) return error_999_text();
    const char* t = table_text(code);
    // The null test has to come before the conversion, because building a std::string from a null
    // pointer is undefined.
    return t != nullptr ? t : kUnknownErrorText;
}

// Differs from error_code_text only in the fallback: 61 gives "** INTERNAL ERROR **" here and
// "UNKNOWN ERROR" there.
std::string halt_code_text(uint16_t code) {
    if (code == kOwnTextCode) return error_999_text();
    const char* t = table_text(code);
    return t != nullptr ? t : kInternalErrorText;
}

std::string dos_error_text(uint16_t dos) {
    // The result needs no null test because 18 lies inside the table; that holds while
    // kLastDosErrorCode is not above kLastErrorCode. The limit is 18 rather than 60 because the
    // texts from 19 on belong to the runtime: 19 here gives "UNKNOWN DOS ERROR", not "MODULE NOT
    // FOUND".
    if (dos <= kLastDosErrorCode) return table_text(dos);
    return kUnknownDosErrorText;
}

}  // namespace vm::platform
