// The texts the expression exports return to the host. Each is a heap copy, except when even
// that copy cannot be allocated: then it is one static "Unknown error" text, so that running out
// of memory never reads as success (null). Release every such text with release_error_text,
// which leaves the static one alone.
#pragma once

#include <string>

// A heap copy of text, or the static "Unknown error" text when the copy cannot be allocated.
// Never null.
char* error_text(const char* text) noexcept;
char* error_text(const std::string& text) noexcept;

// Releases a text of error_text; null and the static text are left alone.
void release_error_text(char* text) noexcept;
