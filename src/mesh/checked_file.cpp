#include "mesh/checked_file.h"

CheckedFile::CheckedFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
}

CheckedFile::~CheckedFile() {
    if (file_) std::fclose(file_);
}

void CheckedFile::write(const void* data, size_t size) {
    if (!file_ || failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool CheckedFile::close() {
    if (!file_) return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
}
