// The file system the mesh library's exporters write through: every file they write is
// collected in memory and handed to a CheckedFile when the exporter closes it.
#pragma once

#include <assimp/DefaultIOSystem.h>

#include <cstddef>

// An exporter sees a file that never fails to take bytes, seek or tell, so a full disk cannot
// lead it into an inconsistent state; whether the bytes reached the file is known afterwards
// from all_written(). The files are opened (created or truncated) when the exporter opens
// them, under the very names it asks for, so an exporter that cannot open a file reports that
// itself. Files opened for reading, and every other query, are the mesh library's defaults.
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
