// The extension of a file path as the mesh readers and writers compare it.
#pragma once

#include <string>
#include <string_view>

// The text after the last '.' anywhere in the path (a '.' in a folder name counts), empty
// when there is none. Compared byte for byte: "OBJ" is not "obj".
inline std::string_view file_extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
}
