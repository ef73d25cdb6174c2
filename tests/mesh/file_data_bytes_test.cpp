// What a file earns towards the mesh reader's time limit: the bytes of data it holds, not its
// size and not its blocks; nothing for what is no regular file, and never a wait.
#include "capped_child.h"
#include "file_test_support.h"

#include "mesh/file_data_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

struct Layout {
    const char* name;
    uint64_t size;
    uint64_t allocated;                                   // allocated from 0 first, without writing
    std::vector<std::pair<uint64_t, uint64_t>> written;  // (offset, bytes)
    uint64_t data_bytes;                                 // what the file should count
};

// The file of `layout` at `path`; false when the filesystem cannot allocate without writing.
bool make_file(const std::string& path, const Layout& layout) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool made = layout.allocated == 0 || ::fallocate(fd, 0, 0, off_t(layout.allocated)) == 0;
    for (const auto& [offset, bytes] : layout.written) {
        const std::string data(bytes, 'd');
        made = made && ::pwrite(fd, data.data(), data.size(), off_t(offset)) == ssize_t(data.size());
    }
    made = made && ::ftruncate(fd, off_t(layout.size)) == 0;
    ::close(fd);
    return made;
}

// ext4 and XFS keep holes and report ranges allocated but never written as holes.
bool reports_holes_and_unwritten_ranges(const std::string& folder) {
    struct statfs fs;
    return ::statfs(folder.c_str(), &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
}

uint64_t blocks_bytes(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

}  // namespace

// The blocks a file holds are no measure of its data: some filesystems allocate them only when
// they commit or count them compressed, and ranges allocated without being written hold blocks
// but no data. Neither can be made to happen on ext4 except the last: a preallocated megabyte
// holds 1 MiB of blocks and counts nothing, where the count by blocks gave it the whole MiB.
TEST(FileDataBytes, ARegularFileCountsTheDataItHoldsNotItsSizeOrBlocks) {
    const ScratchDir dir;
    if (!reports_holes_and_unwritten_ranges(dir.file("")))
        GTEST_SKIP() << "the scratch folder is on neither ext4 nor XFS";
    const Layout layouts[] = {
        {"empty", 0, 0, {}, 0},
        {"ten bytes", 10, 0, {{0, 10}}, 10},
        {"dense", 1 * MiB, 0, {{0, 1 * MiB}}, 1 * MiB},
        {"hole, data, hole", 3 * MiB, 0, {{1 * MiB, 256 * KiB}}, 256 * KiB},
        {"data, hole, data", 2 * MiB, 0, {{0, 64 * KiB}, {2 * MiB - 128 * KiB, 128 * KiB}}, 192 * KiB},
        {"allocated, never written", 1 * MiB, 1 * MiB, {}, 0},
        {"allocated, partly written", 1 * MiB, 1 * MiB, {{256 * KiB, 64 * KiB}}, 64 * KiB},
    };
    for (const Layout& layout : layouts) {
        const std::string path = dir.file("f");
        ASSERT_TRUE(make_file(path, layout)) << layout.name;
        EXPECT_EQ(file_data_bytes(path.c_str()), layout.data_bytes)
            << layout.name << " (size " << layout.size << ", blocks of " << blocks_bytes(path) << " bytes)";
        std::filesystem::remove(path);
    }
    // The blocks of the preallocated file, which the data count leaves out.
    ASSERT_TRUE(make_file(dir.file("f"), layouts[5]));
    EXPECT_GE(blocks_bytes(dir.file("f")), 1 * MiB);
}

// A pipe without a writer would hold up an open that waits, and opening a device may act on
// it: none is opened, so the count returns at once. Run in a child capped at 64 MiB and 10 s.
TEST(FileDataBytes, PipesDevicesFoldersAndMissingFilesCountNothingAndNeverWait) {
    const ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("pipe"), dir.file("link_to_pipe"));
    std::filesystem::create_directories(dir.file("folder"));
    write_file(dir.file("file"), std::string(5000, 'x'));
    std::filesystem::create_symlink(dir.file("file"), dir.file("link_to_file"));
    const struct {
        std::string path;
        uint64_t data_bytes;
    } files[] = {
        {dir.file("pipe"), 0},   {dir.file("link_to_pipe"), 0}, {"/dev/zero", 0},
        {dir.file("folder"), 0}, {dir.file("missing"), 0},      {dir.file("link_to_file"), 5000},
    };
    const CappedChildText counted = run_text_in_capped_child(
        [&] {
            std::string counts;
            for (const auto& f : files) counts += std::to_string(file_data_bytes(f.path.c_str())) + " ";
            return counts;
        },
        uint64_t{64} << 20, std::chrono::seconds(10));
    ASSERT_TRUE(counted.end.succeeded()) << counted.end.describe();
    std::string expected;
    for (const auto& f : files) expected += std::to_string(f.data_bytes) + " ";
    EXPECT_EQ(counted.text, expected);
}
