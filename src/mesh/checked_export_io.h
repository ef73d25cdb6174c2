// The file system the mesh library's exporters write through: every file they open for
// writing is a CheckedFile, and whether all their bytes reached the files is known afterwards.
#pragma once

#include <assimp/DefaultIOSystem.h>

#include <cstddef>

// Files are opened (created or truncated) when the exporter opens them, under the very names
// it asks for, so an exporter that cannot open a file reports that itself. A write that fails
// is not shown to the exporter: its position and size move on as if the bytes had gone, so it
// cannot be led into an inconsistent state (the FBX exporter aborts on a position that stands
// still); all_written() tells the caller. Files opened for reading, and every other query, are
// the mesh library's defaults.
class CheckedExportIO final : public Assimp::DefaultIOSystem {
public:
    Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;

    // True when every file opened for writing has been closed and all its bytes reached it.
    bool all_written() const { return open_files_ == 0 && !failed_; }

    // Called by the streams this system opens.
    void file_closed(bool written) {
        --open_files_;
        failed_ = failed_ || !written;
    }

private:
    size_t open_files_ = 0;
    bool failed_ = false;
};
