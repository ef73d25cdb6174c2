/*
 * Parses a constant list of the form name=value separated by ';' into parallel name and value
 * vectors, and lower-cases ASCII letters of a text.
 */
#include "expressions/constants.h"

#include <charconv>
#include <cstring>

void parse_constants(const char* text, std::vector<std::string>& names, std::vector<float>& values) {
    const std::string_view s(text);
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t eq = s.find('=', pos);
        // Parsing stops at the first point from which no '=' follows, so text after the last '='
        // segment is ignored.
        if (eq == std::string_view::npos) break;
        size_t end = s.find(';', eq);
        if (end == std::string_view::npos) end = s.size();
        float value = 0.0f;
        const char* first = s.data() + eq + 1;
        const char* last = s.data() + end;
        const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
        // A segment whose value does not parse from right after '=' is dropped: "k=2.5;m=;n=1e3"
        // yields k with 2.5 and n with 1000, and m is skipped.
        if (ec == std::errc() && ptr != first) {
            names.emplace_back(s.substr(pos, eq - pos));
            values.push_back(value);
        }
        pos = end + 1;
    }
}

std::string lower_cased(const char* text) {
    std::string out(text);
    // Only ASCII A to Z are changed; every other byte is kept as it is.
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}
