// A file written with every write, seek, flush and the close checked: the one place where the
// mesh and point-cloud writers hand bytes to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CheckedFile {
public:
    // Opens (creates or truncates) the file for binary writing; see is_open().
    explicit CheckedFile(const std::string& path);
    // Closes a file that close() has not; the outcome is then lost.
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool is_open() const { return file_ != nullptr; }

    // Writes all the bytes at the write position. After any failure nothing more is written
    // (the stream buffers, so a failure may show only at a later call).
    void write(const void* data, size_t size);
    // Moves the write position, past the end too (a later write leaves zeros between).
    void seek(uint64_t position);
    void flush();

    // Closes the file. True only when it opened and every write, seek, flush and the close
    // succeeded.
    bool close();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};
