// The constants string of the expression exports: "name=value;name=value".
#pragma once

#include <string>
#include <vector>

// Appends the accepted pairs of text, in text order. A value is read with the standard
// library's general float conversion, which skips nothing and ignores what follows the
// longest number; a pair whose value does not convert is dropped. Names are kept exactly as
// they stand (the symbol table later rejects those that are not valid symbols).
void parse_constants(const char* text, std::vector<std::string>& names, std::vector<float>& values);

// A copy of text with the letters A to Z lowered; every other byte unchanged.
std::string lower_cased(const char* text);
