// The malformed inputs shared by every checkout: ../shared/fuzz/ beside the project's root.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path fuzz_corpus(const std::string& folder) {
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return root.parent_path() / "shared" / "fuzz" / folder;
}
