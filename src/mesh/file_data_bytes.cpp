#include "mesh/file_data_bytes.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

uint64_t file_data_bytes(const char* path) {
    // Only a regular file is opened: opening a device may act on it, and a FIFO opened without
    // O_NONBLOCK waits for a writer. The file may be swapped between stat and open, so what
    // was opened is checked again.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const platform::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t size = st.st_size;
    // Data ranges one after the other; each holds at least a block of data that someone wrote,
    // so the walk costs far less than the time its bytes earn.
    uint64_t data = 0;
    for (off_t at = 0; at < size;) {
        const off_t start = ::lseek(fd.get(), at, SEEK_DATA);
        if (start < 0) {
            if (errno == EINVAL) return uint64_t(size);  // the filesystem does not tell data from holes
            break;                                      // ENXIO: no data after `at`
        }
        if (start >= size) break;
        const off_t end = ::lseek(fd.get(), start, SEEK_HOLE);
        if (end < 0) return uint64_t(size);
        if (end <= start) break;  // cannot happen on a file that stays put; ends the walk if it moves
        data += uint64_t(std::min(end, size) - start);
        at = end;
    }
    return data;
}
