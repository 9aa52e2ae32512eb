/*
 * Converts between strings and space-padded fields that carry no terminating zero, so the caller's
 * width is the only bound.
 */
#include "data/loan.h"

namespace vm::data {

void set_field(char* field, size_t width, std::string_view text) {
    const size_t n = text.size() < width ? text.size() : width;
    std::memcpy(field, text.data(), n);
    // Text of 12 in a width of 10 leaves nothing to pad.
    std::memset(field + n, ' ', width - n);
}

std::string field_text(const char* field, size_t width) {
    size_t n = width;
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

// A width of 0 counts as blank.
bool field_blank(const char* field, size_t width) {
    for (size_t i = 0; i < width; ++i)
        if (field[i] != ' ') return false;
    return true;
}

}  // namespace vm::data
