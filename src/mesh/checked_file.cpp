/*
 * Wraps a stdio file so that the first failing write, seek or flush sets a flag that stops every
 * later operation, and close reports that flag together with fclose's result.
 */
#include "mesh/checked_file.h"

#include <sys/types.h>

CheckedFile::CheckedFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

CheckedFile::~CheckedFile() {
    if (file_) std::fclose(file_);
}

void CheckedFile::write(const void* data, size_t size) {
    if (!file_ || failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

void CheckedFile::seek(uint64_t position) {
    if (!file_ || failed_) return;
    if (position > uint64_t(INT64_MAX) || fseeko(file_, off_t(position), SEEK_SET) != 0) failed_ = true;
}

void CheckedFile::flush() {
    if (!file_ || failed_) return;
    if (std::fflush(file_) != 0) failed_ = true;
}

bool CheckedFile::close() {
    if (!file_) return false;
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when fclose fails, so the destructor never closes the stream a second time.
    file_ = nullptr;
    return closed && !failed_;
}
