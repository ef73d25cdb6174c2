#include "mesh/checked_export_io.h"

#include "mesh/checked_file.h"

#include <assimp/IOStream.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// A file as an exporter writes it, with the position and size kept here: they move as the
// exporter asks whether or not the file takes the bytes. Exporters close a file by
// destroying its stream.
class CheckedStream final : public Assimp::IOStream {
public:
    CheckedStream(const std::string& path, CheckedExportIO& owner) : file_(path), owner_(owner) {}

    ~CheckedStream() override {
        if (file_.is_open()) owner_.file_closed(file_.close());  // else never handed out
    }

    bool is_open() const { return file_.is_open(); }

    size_t Read(void*, size_t, size_t) override { return 0; }

    size_t Write(const void* data, size_t size, size_t count) override {
        const size_t n = size * count;
        if (n == 0) return 0;
        file_.write(data, n);
        cursor_ += n;
        size_ = std::max(size_, cursor_);
        return count;
    }

    // As on a stdio file: offsets add in wrapping arithmetic, so a negative offset passed as
    // a size_t moves back; a position before the start fails and leaves the position.
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        size_t base = 0;
        switch (origin) {
            case aiOrigin_SET: base = 0; break;
            case aiOrigin_CUR: base = cursor_; break;
            case aiOrigin_END: base = size_; break;
            default: return aiReturn_FAILURE;
        }
        const size_t target = base + offset;
        if (target > size_t(INT64_MAX)) return aiReturn_FAILURE;
        if (target != cursor_) file_.seek(target);
        cursor_ = target;
        return aiReturn_SUCCESS;
    }

    size_t Tell() const override { return cursor_; }
    size_t FileSize() const override { return size_; }
    void Flush() override { file_.flush(); }

private:
    CheckedFile file_;
    CheckedExportIO& owner_;
    size_t cursor_ = 0;
    size_t size_ = 0;
};

}  // namespace

Assimp::IOStream* CheckedExportIO::Open(const char* path, const char* mode) {
    if (!path || !mode || mode[0] != 'w') return DefaultIOSystem::Open(path, mode);
    auto file = std::make_unique<CheckedStream>(path, *this);
    if (!file->is_open()) return nullptr;
    ++open_files_;
    return file.release();
}
