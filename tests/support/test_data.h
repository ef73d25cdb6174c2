// Test data kept in the repository under tests/data/, found through the source-tree path the
// build gives every test.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

// A file or folder under tests/data/. A missing one throws, which fails the test that asked for
// it: no test may pass because the file it reads was never there.
inline std::filesystem::path test_data(const std::string& relative) {
    const std::filesystem::path path = std::filesystem::path(TELLUS_TEST_DATA_DIR) / relative;
    if (!std::filesystem::exists(path)) throw std::runtime_error("missing test data: " + path.string());
    return path;
}
