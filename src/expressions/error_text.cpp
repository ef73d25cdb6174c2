#include "expressions/error_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// Writable because the exports return char*; nothing writes to it.
char static_unknown_error[] = "Unknown error";

}  // namespace

char* error_text(const char* text) noexcept {
    char* copy = ::strdup(text);
    return copy ? copy : static_unknown_error;
}

char* error_text(const std::string& text) noexcept { return error_text(text.c_str()); }

void release_error_text(char* text) noexcept {
    if (text != static_unknown_error) std::free(text);
}
