/*
 * Buffered writer over CheckedFile: puts fill the buffer, flush empties it into the file, close
 * flushes then closes.
 */
#include "mesh/text_file_writer.h"

// At least 64 bytes, so number reservations fit after a flush.
TextFileWriter::TextFileWriter(const std::string& path, size_t buffer_bytes)
    : capacity_(buffer_bytes < 64 ? 64 : buffer_bytes), buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
      file_(path) {}

void TextFileWriter::flush() {
    file_.write(buffer_.get(), used_);
    used_ = 0;
}

bool TextFileWriter::close() {
    flush();
    return file_.close();
}
