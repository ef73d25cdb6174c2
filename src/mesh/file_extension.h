// The extension of a file path as the mesh readers and writers compare it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// The text after the last '.' anywhere in the path (a '.' in a folder name counts), empty
// when there is none. Compared byte for byte ("OBJ" is not "obj") unless compared with
// extension_is_ignoring_case.
inline std::string_view file_extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
}

// Whether the path's extension is `lower_case` (ASCII, in lower case) with any letters in
// either case: "OBJ" and "Obj" are "obj". No locale plays a part.
inline bool extension_is_ignoring_case(std::string_view path, std::string_view lower_case) {
    const std::string_view extension = file_extension(path);
    return std::equal(extension.begin(), extension.end(), lower_case.begin(), lower_case.end(),
                      [](char c, char lower) { return (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == lower; });
}
