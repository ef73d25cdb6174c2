#include "platform/memory_cgroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using platform::CgroupMount;
using platform::CgroupVersion;

namespace {

// A systemd machine with both hierarchies (v2 beside the v1 controllers), and a container that
// sees only its own group of each (its mounts' root is that group).
const char* const hybrid_mountinfo =
    "25 30 0:23 / /sys rw,nosuid - sysfs sysfs rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "36 32 0:33 / /sys/fs/cgroup/cpu\\040acct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "37 32 0:34 / /sys/fs/cgroup/memory rw,relatime shared:10 - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const container_mountinfo =
    "700 690 0:31 /docker/ab12 /sys/fs/cgroup/memory ro,nosuid master:13 - cgroup cgroup rw,memory\n"
    "701 690 0:26 /docker/ab12 /sys/fs/cgroup/unified ro,nosuid - cgroup2 cgroup2 rw\n";

std::vector<std::string> folders(const CgroupMount& mount, const std::string& path) {
    return platform::memory_cgroup_folders(mount, path);
}

}  // namespace

TEST(MemoryCgroup, FindsTheMemoryHierarchiesInMountinfo) {
    const auto v1 = platform::memory_cgroup_mount(hybrid_mountinfo, CgroupVersion::v1);
    const auto v2 = platform::memory_cgroup_mount(hybrid_mountinfo, CgroupVersion::v2);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/memory");  // not the cpu,cpuacct mount
    EXPECT_EQ(v1->root, "/");
    EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/unified");
    const auto contained = platform::memory_cgroup_mount(container_mountinfo, CgroupVersion::v1);
    ASSERT_TRUE(contained);
    EXPECT_EQ(contained->root, "/docker/ab12");
    // Escaped paths, and optional fields that are not the separator.
    const auto spaced = platform::memory_cgroup_mount(
        "50 1 0:40 /a\\040b /mnt/my\\040groups rw shared:1 master:2 - cgroup2 none rw\n", CgroupVersion::v2);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->root, "/a b");
    EXPECT_EQ(spaced->mount_point, "/mnt/my groups");
    // No memory controller mounted, and malformed lines.
    EXPECT_FALSE(platform::memory_cgroup_mount("36 32 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", CgroupVersion::v1));
    EXPECT_FALSE(platform::memory_cgroup_mount("1 2 3 / /x rw cgroup2 none rw\n42 32 0:39 / /y - cgroup2\n", CgroupVersion::v2));
    EXPECT_FALSE(platform::memory_cgroup_mount("", CgroupVersion::v2));
}

TEST(MemoryCgroup, FindsTheProcesssGroupInEachHierarchy) {
    const std::string text = "12:pids:/user.slice\n5:cpu,cpuacct:/\n4:blkio,memory:/user.slice/app:x\n"
                             "1:name=systemd:/user.slice\n0::/user.slice/user-0.slice/session-1.scope\n";
    EXPECT_EQ(platform::memory_cgroup_path(text, CgroupVersion::v1), "/user.slice/app:x");
    EXPECT_EQ(platform::memory_cgroup_path(text, CgroupVersion::v2), "/user.slice/user-0.slice/session-1.scope");
    // "memory" must be a whole controller name; a v1 line is no v2 one.
    EXPECT_FALSE(platform::memory_cgroup_path("3:memoryless:/a\n", CgroupVersion::v1));
    EXPECT_FALSE(platform::memory_cgroup_path("3:memory:/a\n", CgroupVersion::v2));
    EXPECT_FALSE(platform::memory_cgroup_path("garbage\n", CgroupVersion::v2));
}

TEST(MemoryCgroup, WalksFromTheGroupUpToTheMountedOne) {
    const CgroupMount whole{"/", "/sys/fs/cgroup"};
    EXPECT_EQ(folders(whole, "/a/b"), (std::vector<std::string>{"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}));
    EXPECT_EQ(folders(whole, "/"), (std::vector<std::string>{"/sys/fs/cgroup"}));
    // A container's mount shows its own group at the mount point.
    const CgroupMount own{"/docker/ab12", "/sys/fs/cgroup/memory"};
    EXPECT_EQ(folders(own, "/docker/ab12"), (std::vector<std::string>{"/sys/fs/cgroup/memory"}));
    EXPECT_EQ(folders(own, "/docker/ab12/job"), (std::vector<std::string>{"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}));
    // Groups that cannot be placed under the mount give nothing to read.
    for (const char* path : {"/docker/ab123", "/docker", "/../elsewhere", "/a/../b", "relative", "", "/a//b"})
        EXPECT_TRUE(folders(path[0] == '/' && path[1] == 'd' ? own : whole, path).empty()) << path;
}

TEST(MemoryCgroup, RoomIsTheLimitLessTheUsage) {
    struct Case {
        const char* limit;
        const char* usage;
        std::optional<uint64_t> room;
    };
    const Case cases[] = {
        {"2147483648\n", "1073741824\n", uint64_t{1} << 30},
        {"100\n", "100\n", 0},                   // full
        {"100\n", "250\n", 0},                   // above its limit (the limit was lowered)
        {"max\n", "1073741824\n", std::nullopt},  // v2: no limit
        {"9223372036854771712\n", "5922816\n", std::nullopt},  // v1: no limit
        {"9223372036854775807\n", "5922816\n", std::nullopt},
        {"4611686018427387903\n", "3\n", uint64_t{4611686018427387900}},  // just under 2^62: a limit
        {"", "1\n", std::nullopt},
        {"12 kB\n", "1\n", std::nullopt},
        {"-5\n", "1\n", std::nullopt},
        {"100\n", "lots\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::cgroup_room(c.limit, c.usage), c.room) << c.limit << " / " << c.usage;
}

TEST(MemoryCgroup, TakesTheLeastRoomOverBothHierarchiesAndEveryAncestor) {
    const std::string hybrid_groups = "4:memory:/app/job\n0::/app/job\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::optional<uint64_t> room;
    };
    const Case cases[] = {
        {"the group's own limit, below its parent's",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", "1000\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.usage_in_bytes", "400\n"},
          {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", "9000\n"},
          {"/sys/fs/cgroup/memory/app/memory.usage_in_bytes", "4000\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "99999\n"}},
         600},
        {"an ancestor's tighter limit, the group's own files missing",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/unified/app/job/memory.max", "max\n"},
          {"/sys/fs/cgroup/unified/app/job/memory.current", "10\n"},
          {"/sys/fs/cgroup/unified/app/memory.max", "500\n"},
          {"/sys/fs/cgroup/unified/app/memory.current", "450\n"},
          {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", "1000\n"}},
         50},
        {"v1 tighter than v2",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/unified/app/memory.max", "500\n"},
          {"/sys/fs/cgroup/unified/app/memory.current", "100\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", "300\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.usage_in_bytes", "100\n"}},
         200},
        {"a container's own group at the mount point",
         {{"/proc/self/mountinfo", container_mountinfo},
          {"/proc/self/cgroup", "9:memory:/docker/ab12\n0::/docker/ab12\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "147483648\n"}},
         2000000000},
        {"no limit anywhere",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/unified/app/job/memory.max", "max\n"},
          {"/sys/fs/cgroup/unified/app/job/memory.current", "10\n"}},
         std::nullopt},
        {"no cgroup files at all", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const auto read = [&](const std::string& path) -> std::optional<std::string> {
            asked.push_back(path);
            const auto file = c.files.find(path);
            if (file == c.files.end()) return std::nullopt;
            return file->second;
        };
        EXPECT_EQ(platform::memory_cgroup_room(read), c.room) << c.name;
        // Nothing outside /proc/self and the mounted hierarchies is read, and nothing above them.
        for (const std::string& path : asked)
            EXPECT_TRUE(path.starts_with("/proc/self/") || path.starts_with("/sys/fs/cgroup/memory/") ||
                        path.starts_with("/sys/fs/cgroup/unified/"))
                << c.name << ": " << path;
    }
}
