// A 64-bit digest of output bytes (FNV-1a), for tests that pin the exact results of a fixed
// input: a digest recorded once from known-good code catches any changed bit later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

// "0x0123456789abcdef", the form in which digests are written into tests.
inline std::string hex(uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

class OutputHash {
public:
    OutputHash& add_bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            state_ ^= p[i];
            state_ *= 0x100000001b3ull;
        }
        return *this;
    }

    // Adds the bytes of n trivially copyable values, preceded by their count, so that two
    // arrays split differently never digest alike.
    template <class T>
    OutputHash& add(const T* values, size_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint64_t count = n;
        add_bytes(&count, sizeof count);
        return n ? add_bytes(values, n * sizeof(T)) : *this;
    }

    template <class T>
    OutputHash& add(const std::vector<T>& values) {
        return add(values.data(), values.size());
    }

    uint64_t value() const { return state_; }

    std::string hex() const { return ::hex(state_); }

private:
    uint64_t state_ = 0xcbf29ce484222325ull;
};
