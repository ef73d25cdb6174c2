/*
 * Tests the chain that finds the process's memory cgroups and how much memory they still allow.
 * Mount records from mountinfo give each hierarchy's mounted root and mount point, and the
 * process's own cgroup lines give its group path. memory_cgroup_folders turns those into
 * directories from the group up to the mount. The limit, usage and memory.stat in each directory
 * yield a room. The last test drives memory_cgroup_room through an injected reader that maps paths
 * to text, and it checks every path the reader was asked for.
 */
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
// Each line's root field is /docker/ab12 rather than "/", and the v1 line carries a master:13
// optional field before the "-" separator.
const char* const container_mountinfo =
    "700 690 0:31 /docker/ab12 /sys/fs/cgroup/memory ro,nosuid master:13 - cgroup cgroup rw,memory\n"
    "701 690 0:26 /docker/ab12 /sys/fs/cgroup/unified ro,nosuid - cgroup2 cgroup2 rw\n";

// memory.stat of a v1 group with a child group: its own lines leave out the child's pages, the
// total_ lines hold them. And of a v2 group, whose lines are hierarchical, with a few lines
// that merely contain "inactive_file".
const char* const v1_stat =
    "cache 864256\nrss 1662976\nshmem 0\nmapped_file 0\ninactive_anon 1585152\nactive_anon 8192\n"
    "inactive_file 86016\nactive_file 778240\nunevictable 0\nhierarchical_memory_limit 4294967296\n"
    "total_cache 3650000000\ntotal_rss 1662976\ntotal_inactive_anon 1585152\ntotal_active_anon 8192\n"
    "total_inactive_file 3400000000\ntotal_active_file 250000000\ntotal_unevictable 0\n";
// The expected inactive file value is 3400000000, the same as v1_stat's total_inactive_file, so
// the two formats can be compared in the combined test.
const char* const v2_stat =
    "anon 1662976\nfile 3650000000\nkernel 1204224\nshmem 0\nfile_mapped 0\nfile_dirty 69632\n"
    "inactive_anon 1585152\nactive_anon 8192\ninactive_file 3400000000\nactive_file 250000000\n"
    "unevictable 0\nworkingset_refault_file 200\nworkingset_activate_file 0\n";

// A short local name for the folder walk, used only by WalksFromTheGroupUpToTheMountedOne.
std::vector<std::string> folders(const CgroupMount& mount, const std::string& path) {
    return platform::memory_cgroup_folders(mount, path);
}

}  // namespace

// The v1 lookup must take the cgroup line whose super options name memory, skipping the
// cpu,cpuacct one. The v2 lookup takes the cgroup2 line.
TEST(MemoryCgroup, FindsTheMemoryHierarchiesInMountinfo) {
    const auto v1 = platform::memory_cgroup_mount(hybrid_mountinfo, CgroupVersion::v1);
    const auto v2 = platform::memory_cgroup_mount(hybrid_mountinfo, CgroupVersion::v2);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/memory");  // not the cpu,cpuacct mount
    EXPECT_EQ(v1->root, "/");
    EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/unified");
    const auto contained = platform::memory_cgroup_mount(container_mountinfo, CgroupVersion::v1);
    ASSERT_TRUE(contained);
    // The root comes from the fourth field, not from the mount point.
    EXPECT_EQ(contained->root, "/docker/ab12");
    // Escaped paths, and optional fields that are not the separator.
    const auto spaced = platform::memory_cgroup_mount(
        "50 1 0:40 /a\\040b /mnt/my\\040groups rw shared:1 master:2 - cgroup2 none rw\n", CgroupVersion::v2);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->root, "/a b");
    EXPECT_EQ(spaced->mount_point, "/mnt/my groups");
    // No memory controller mounted, and malformed lines.
    EXPECT_FALSE(platform::memory_cgroup_mount("36 32 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", CgroupVersion::v1));
    // The first line has no "-" separator, and the second ends right after its filesystem type.
    // Neither may be taken for a mount.
    EXPECT_FALSE(platform::memory_cgroup_mount("1 2 3 / /x rw cgroup2 none rw\n42 32 0:39 / /y - cgroup2\n", CgroupVersion::v2));
    EXPECT_FALSE(platform::memory_cgroup_mount("", CgroupVersion::v2));
}

// Cgroup lines have the form id:controllers:path. Only the first two colons split the line, so the
// v1 path keeps its ":x".
TEST(MemoryCgroup, FindsTheProcesssGroupInEachHierarchy) {
    const std::string text = "12:pids:/user.slice\n5:cpu,cpuacct:/\n4:blkio,memory:/user.slice/app:x\n"
                             "1:name=systemd:/user.slice\n0::/user.slice/user-0.slice/session-1.scope\n";
    EXPECT_EQ(platform::memory_cgroup_path(text, CgroupVersion::v1), "/user.slice/app:x");
    // The v2 group is the line with an empty controller list, here "0::".
    EXPECT_EQ(platform::memory_cgroup_path(text, CgroupVersion::v2), "/user.slice/user-0.slice/session-1.scope");
    // "memory" must be a whole controller name; a v1 line is no v2 one.
    EXPECT_FALSE(platform::memory_cgroup_path("3:memoryless:/a\n", CgroupVersion::v1));
    // A line that names the memory controller is never taken as the v2 one, and a line without the
    // colon fields matches nothing.
    EXPECT_FALSE(platform::memory_cgroup_path("3:memory:/a\n", CgroupVersion::v2));
    EXPECT_FALSE(platform::memory_cgroup_path("garbage\n", CgroupVersion::v2));
}

// The folders run deepest first, from the group's own directory up to and including the mount
// point. The mount point stands for the mount's root.
TEST(MemoryCgroup, WalksFromTheGroupUpToTheMountedOne) {
    const CgroupMount whole{"/", "/sys/fs/cgroup"};
    // "/a/b" under root "/" gives three directories, one for each level down to the mount point.
    EXPECT_EQ(folders(whole, "/a/b"), (std::vector<std::string>{"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}));
    EXPECT_EQ(folders(whole, "/"), (std::vector<std::string>{"/sys/fs/cgroup"}));
    // A container's mount shows its own group at the mount point.
    const CgroupMount own{"/docker/ab12", "/sys/fs/cgroup/memory"};
    // A group equal to the mount's root maps to the mount point alone.
    EXPECT_EQ(folders(own, "/docker/ab12"), (std::vector<std::string>{"/sys/fs/cgroup/memory"}));
    EXPECT_EQ(folders(own, "/docker/ab12/job"), (std::vector<std::string>{"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}));
    // Groups that cannot be placed under the mount give nothing to read.
    for (const char* path : {"/docker/ab123", "/docker", "/../elsewhere", "/a/../b", "relative", "", "/a//b"})
        EXPECT_TRUE(folders(path[0] == '/' && path[1] == 'd' ? own : whole, path).empty()) << path;
}

// With two arguments, room is limit minus usage, clamped at zero. Text that is not a plain decimal
// number, or a limit counted as unlimited, gives no value.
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

// v1 reads the total_inactive_file line and v2 the inactive_file line. A key must match the whole
// first word, and its value must be a plain number.
TEST(MemoryCgroup, ReadsTheInactiveFilePagesOfEitherStatFormat) {
    struct Case {
        const char* name;
        std::string stat;
        CgroupVersion version;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"v1: the hierarchical total, not the group's own line", v1_stat, CgroupVersion::v1, 3400000000},
        {"v2", v2_stat, CgroupVersion::v2, 3400000000},
        {"v1 line missing (only the group's own)", "inactive_file 86016\nactive_file 1\n", CgroupVersion::v1,
         std::nullopt},
        {"v2 line missing (a v1 text)", "total_inactive_file 5\ntotal_active_file 1\n", CgroupVersion::v2,
         std::nullopt},
        {"last line without its line end", "active_file 1\ninactive_file 4096", CgroupVersion::v2, 4096},
        {"a value that is no plain number", "inactive_file 12kB\n", CgroupVersion::v2, std::nullopt},
        {"no value", "inactive_file \n", CgroupVersion::v2, std::nullopt},
        {"a longer key that starts alike", "inactive_files 7\ninactive_file 3\n", CgroupVersion::v2, 3},
        {"empty", "", CgroupVersion::v1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::cgroup_inactive_file(c.stat, c.version), c.bytes) << c.name;
}

// The third argument is taken from usage first, clamped at zero, and room is the limit less what
// remains. For example, 100 / 250 / 160 leaves a working set of 90 and a room of 10.
TEST(MemoryCgroup, InactiveFilePagesCountAsRoom) {
    struct Case {
        const char* limit;
        const char* usage;
        uint64_t reclaimable;
        std::optional<uint64_t> room;
    };
    const Case cases[] = {
        // 4 GiB group holding 3.4 GB of cache: the room is the limit less the 0.25 GB working set.
        {"4294967296\n", "3650000000\n", 3400000000, uint64_t{4294967296} - 250000000},
        {"4294967296\n", "3650000000\n", 0, uint64_t{4294967296} - 3650000000},
        {"100\n", "100\n", 100, 100},  // all of it cache
        {"100\n", "40\n", 90, 100},    // more inactive pages than usage (read at other moments): clamped
        {"100\n", "250\n", 100, 0},    // a working set above the limit
        {"100\n", "250\n", 160, 10},
        {"max\n", "1073741824\n", 5, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::cgroup_room(c.limit, c.usage, c.reclaimable), c.room)
            << c.limit << " / " << c.usage << " / " << c.reclaimable;
}

// The overall room is the minimum over every folder of both hierarchies. A folder whose files
// cannot be read, or that has no limit, adds no bound, and no bound anywhere gives nullopt.
TEST(MemoryCgroup, TakesTheLeastRoomOverBothHierarchiesAndEveryAncestor) {
    // Both hierarchies place the process in /app/job, so each walk visits job, app and the mount
    // point.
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
        {"each group's inactive file pages count as room, v1 by its total_ line",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", "4294967296\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.usage_in_bytes", "3650000000\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.stat", v1_stat},
          {"/sys/fs/cgroup/unified/app/memory.max", "4000000000\n"},
          {"/sys/fs/cgroup/unified/app/memory.current", "3700000000\n"},
          {"/sys/fs/cgroup/unified/app/memory.stat", v2_stat}},
         uint64_t{4000000000} - 300000000},
        {"a group without a readable stat counts all its usage",
         {{"/proc/self/mountinfo", hybrid_mountinfo},
          {"/proc/self/cgroup", hybrid_groups},
          {"/sys/fs/cgroup/memory/app/job/memory.limit_in_bytes", "4294967296\n"},
          {"/sys/fs/cgroup/memory/app/job/memory.usage_in_bytes", "3650000000\n"},
          {"/sys/fs/cgroup/memory/app/memory.stat", v1_stat},
          {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", "9000000000\n"},
          {"/sys/fs/cgroup/memory/app/memory.usage_in_bytes", "3650000000\n"}},
         uint64_t{4294967296} - 3650000000},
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
        // The reader records every path it is asked for, even ones it cannot serve, so the check
        // below also covers failed reads.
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
