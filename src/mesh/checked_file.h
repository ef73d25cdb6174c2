// A file written with every write and the close checked: the one place where the mesh and
// point-cloud writers hand bytes to the system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class CheckedFile {
public:
    // Opens (creates or truncates) the file for binary writing, with no stdio buffer: each
    // write reaches the system at once, so its failure shows in that write. See is_open().
    explicit CheckedFile(const std::string& path);
    // Closes a file that close() has not; the outcome is then lost.
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool is_open() const { return file_ != nullptr; }

    // Writes all the bytes. After a failed write nothing more is written.
    void write(const void* data, size_t size);

    // Closes the file. True only when it opened, every write succeeded and the close did.
    bool close();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};
