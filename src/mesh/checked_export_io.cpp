#include "mesh/checked_export_io.h"

#include "mesh/checked_file.h"

#include <assimp/IOStream.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file as an exporter writes it: bytes at a cursor that seeks like a stdio file (past the
// end too; a write there fills the gap with zeros). The bytes go to the file when the stream
// is destroyed, which is how exporters close their files.
class CollectedFile final : public Assimp::IOStream {
public:
    CollectedFile(const std::string& path, CheckedExportIO& owner) : file_(path), owner_(owner) {}

    ~CollectedFile() override {
        if (!file_.is_open()) return;  // never handed to an exporter
        file_.write(bytes_.data(), bytes_.size());
        owner_.file_closed(file_.close());
    }

    bool is_open() const { return file_.is_open(); }

    size_t Read(void*, size_t, size_t) override { return 0; }

    size_t Write(const void* data, size_t size, size_t count) override {
        const size_t n = size * count;
        if (n == 0) return 0;
        if (cursor_ + n > bytes_.size()) bytes_.resize(cursor_ + n);
        std::memcpy(bytes_.data() + cursor_, data, n);
        cursor_ += n;
        return count;
    }

    // Offsets are added in wrapping arithmetic, so a negative offset passed as a size_t moves
    // back, as it does for the mesh library's own files; a position before the start fails.
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        size_t base = 0;
        switch (origin) {
            case aiOrigin_SET: base = 0; break;
            case aiOrigin_CUR: base = cursor_; break;
            case aiOrigin_END: base = bytes_.size(); break;
            default: return aiReturn_FAILURE;
        }
        const size_t target = base + offset;
        if (target > size_t(INT64_MAX)) return aiReturn_FAILURE;
        cursor_ = target;
        return aiReturn_SUCCESS;
    }

    size_t Tell() const override { return cursor_; }
    size_t FileSize() const override { return bytes_.size(); }
    void Flush() override {}  // the bytes reach the file on close

private:
    CheckedFile file_;
    CheckedExportIO& owner_;
    std::vector<char> bytes_;
    size_t cursor_ = 0;
};

}  // namespace

Assimp::IOStream* CheckedExportIO::Open(const char* path, const char* mode) {
    if (!path || !mode || mode[0] != 'w') return DefaultIOSystem::Open(path, mode);
    auto file = std::make_unique<CollectedFile>(path, *this);
    if (!file->is_open()) return nullptr;
    ++open_files_;
    return file.release();
}
