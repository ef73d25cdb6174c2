#include "mesh/text_file_writer.h"

TextFileWriter::TextFileWriter(const std::string& path, size_t buffer_bytes) {
    // The buffer first: if its allocation throws, no file has been opened that would stay open.
    capacity_ = buffer_bytes < 64 ? 64 : buffer_bytes;
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        failed_ = true;  // nothing is ever written through a file that did not open
        return;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);  // this class buffers
}

TextFileWriter::~TextFileWriter() {
    if (file_) std::fclose(file_);
}

void TextFileWriter::flush() {
    if (used_ != 0 && !failed_ && std::fwrite(buffer_.get(), 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
}

void TextFileWriter::write_direct(std::string_view text) {
    if (!failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

bool TextFileWriter::close() {
    if (!file_) return false;
    flush();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
}
