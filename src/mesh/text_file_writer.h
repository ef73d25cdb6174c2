// A file written through one large buffer, with the number formats of the mesh writers.
// Every write and the final close are checked: close() tells whether all bytes reached the
// file.
#pragma once

#include "mesh/checked_file.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TextFileWriter {
public:
    static constexpr size_t default_buffer_bytes = 67108864;  // 64 MiB: few large writes

    // Opens (creates or truncates) the file for binary writing; see is_open().
    explicit TextFileWriter(const std::string& path, size_t buffer_bytes = default_buffer_bytes);

    bool is_open() const { return file_.is_open(); }

    void put(std::string_view text) {
        if (text.size() > capacity_ - used_) {
            flush();
            if (text.size() > capacity_) return write_direct(text);
        }
        text.copy(buffer_.get() + used_, text.size());
        used_ += text.size();
    }
    void put(char c) {
        if (used_ == capacity_) flush();
        buffer_[used_++] = c;
    }

    // As a float is printed with "%g" (6 significant digits): 0.5, 100, 1e-07, 1.5e+06.
    void put_float(float value) {
        reserve(32);
        used_ = size_t(std::to_chars(buffer_.get() + used_, buffer_.get() + capacity_, value,
                                     std::chars_format::general, 6)
                           .ptr -
                       buffer_.get());
    }

    void put_uint(uint64_t value) {
        reserve(24);
        used_ = size_t(std::to_chars(buffer_.get() + used_, buffer_.get() + capacity_, value).ptr - buffer_.get());
    }

    // The raw bytes of a value (for binary files; the platform is little-endian).
    template <class T>
    void put_bytes(const T& value) {
        put(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
    }

    // Writes what is buffered and closes the file. False when the file never opened or any
    // write or the close failed.
    bool close();

private:
    void reserve(size_t bytes) {
        if (capacity_ - used_ < bytes) flush();
    }
    void flush();
    void write_direct(std::string_view text) { file_.write(text.data(), text.size()); }

    // In this order: the buffer is allocated before the file is opened, so a failed
    // allocation leaves no file behind.
    size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    CheckedFile file_;
};
