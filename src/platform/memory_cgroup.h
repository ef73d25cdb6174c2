// The room left in this process's memory cgroup. Inside a container or a service unit the
// group's limit, not the machine's free memory, decides when the kernel kills the process; a
// limit set on an ancestor group binds as well, so the room is the least over the group and
// its ancestors. Both hierarchies are read: v2 (memory.max, memory.current, memory.stat) and
// the v1 memory controller (memory.limit_in_bytes, memory.usage_in_bytes, memory.stat).
//
// A group's usage counts its page cache, and a group that has run for a while sits near its
// limit with it; the kernel reclaims that cache before it fails an allocation. So the room is
// the limit less the group's working set, as container tools measure it: the usage less the
// inactive file pages (clamped at zero). Active file pages, anonymous memory and shared memory
// (tmpfs, memfd) count as used.
//
// Every piece is a pure function of the texts of the files involved, and the walk reads them
// through a given reader, so that all of it can be tried on sample texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class CgroupVersion { v1, v2 };

// Where a cgroup hierarchy is mounted: the group shown at `mount_point` is `root` (not "/"
// when a container sees only its own part of the hierarchy).
struct CgroupMount {
    std::string root;
    std::string mount_point;
};

// From a /proc/self/mountinfo text: the first cgroup2 mount (v2), or the first v1 cgroup
// mount that carries the memory controller (v1). Octal escapes in paths ("\040") are undone.
std::optional<CgroupMount> memory_cgroup_mount(std::string_view mountinfo, CgroupVersion version);

// From a /proc/self/cgroup text: the process's group in the v2 hierarchy (the "0::/path"
// line), or in the v1 hierarchy whose controller list holds "memory" ("4:memory:/path").
std::optional<std::string> memory_cgroup_path(std::string_view proc_cgroup, CgroupVersion version);

// The folders of the group `path` and of each of its ancestors under `mount`, the group's own
// first and the mount point last. Empty when the group lies outside what is mounted there or
// its path is not a plain absolute one ("..", empty names).
std::vector<std::string> memory_cgroup_folders(const CgroupMount& mount, std::string_view path);

// The group's inactive file pages in bytes, from the text of its memory.stat: the
// "total_inactive_file" line in v1 (its own "inactive_file" line leaves out the groups below
// it, whose pages its usage counts), the "inactive_file" line in v2 (hierarchical there).
// nullopt when the line is missing or its value is not a plain number.
std::optional<uint64_t> cgroup_inactive_file(std::string_view memory_stat, CgroupVersion version);

// The room one group leaves, limit minus working set (0 when the working set is above the
// limit), the working set being the usage less `reclaimable` bytes of inactive file pages,
// clamped at zero; from the texts of its limit and usage files. nullopt when the group sets no
// limit: "max" (v2), or a v1 limit of 2^62 bytes or more (v1 shows "no limit" as
// 9223372036854771712); and when either text is not a plain number.
std::optional<uint64_t> cgroup_room(std::string_view limit, std::string_view usage, uint64_t reclaimable = 0);

// The whole text of a file, or nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The least room over this process's memory groups and their ancestors, in both hierarchies,
// reading /proc/self/mountinfo, /proc/self/cgroup and the groups' files through `read`. A group
// whose limit or usage file is missing (the root group has none in v2) or unreadable sets no
// limit; a group whose memory.stat is missing, unreadable or lacks the line counts no cache as
// reclaimable. nullopt when no group sets a limit.
std::optional<uint64_t> memory_cgroup_room(const FileReader& read);

// The file reader of the real system.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace platform
