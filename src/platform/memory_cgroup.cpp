/*
 * Works out how much more memory the process's memory cgroups allow. mountinfo gives the cgroup
 * mount and /proc/self/cgroup the process's group path; from these it builds the folder of the
 * group and of each ancestor up to the mounted root. Each folder with a limit yields the limit
 * minus usage, after subtracting inactive file cache, and the least of these over both cgroup
 * versions is returned. Files are read only through the reader passed in, so the parsing functions
 * can also be given text directly.
 */
#include "platform/memory_cgroup.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The lines of a text, without their line ends.
template <class F>
void for_each_line(std::string_view text, const F& f) {
    while (!text.empty()) {
        // find gives npos when no newline is left, and min turns that into the text's end; a final
        // newline yields no empty last line.
        const size_t end = std::min(text.find('\n'), text.size());
        f(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// The fields of a text separated by `separator` (empty fields kept).
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    // An empty text gives one empty field, and a,,b gives three fields with the middle one empty.
    for (;;) {
        const size_t end = text.find(separator);
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return fields;
        text.remove_prefix(end + 1);
    }
}

bool has_field(std::string_view list, std::string_view name) {
    const std::vector<std::string_view> fields = split(list, ',');
    return std::find(fields.begin(), fields.end(), name) != fields.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        // Only a backslash followed by three octal digits is decoded, for example \040 as 0*64 +
        // 4*8 + 0 = 32, a space; any other backslash is copied unchanged.
        const auto octal = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '7'; };
        if (text[k] == '\\' && octal(k + 1) && octal(k + 2) && octal(k + 3)) {
            out.push_back(char((text[k + 1] - '0') * 64 + (text[k + 2] - '0') * 8 + (text[k + 3] - '0')));
            k += 3;
        } else {
            out.push_back(text[k]);
        }
    }
    return out;
}

std::optional<uint64_t> plain_number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, any character other than a digit, or a value beyond 64 bits gives no value; v2's
    // max is one such text.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<CgroupMount> memory_cgroup_mount(std::string_view mountinfo, CgroupVersion version) {
    std::optional<CgroupMount> found;
    for_each_line(mountinfo, [&](std::string_view line) {
        if (found) return;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const std::vector<std::string_view> fields = split(line, ' ');
        // The separator is looked for from the seventh field on, because any number of optional
        // fields may come before it; the type, source and super options must follow it.
        const auto dash = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
        if (fields.end() - dash < 4) return;
        const std::string_view type = dash[1], options = dash[3];
        // For v2 the type alone decides; for v1 the super options must also list memory. Only the
        // first matching line counts; fields 3 and 4 are the root and the mount point.
        if (version == CgroupVersion::v2 ? type == "cgroup2" : type == "cgroup" && has_field(options, "memory"))
            found = CgroupMount{unescape(fields[3]), unescape(fields[4])};
    });
    return found;
}

std::optional<std::string> memory_cgroup_path(std::string_view proc_cgroup, CgroupVersion version) {
    std::optional<std::string> found;
    for_each_line(proc_cgroup, [&](std::string_view line) {
        // hierarchy-id:controller-list:path (the path may hold colons)
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (found || first == std::string_view::npos || second == std::string_view::npos) return;
        const std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        // For v2 this is the line with id 0 and an empty controller list. Everything after the
        // second colon is taken as the path, including any colons in it.
        if (version == CgroupVersion::v2 ? id == "0" && controllers.empty() : has_field(controllers, "memory"))
            found = std::string(line.substr(second + 1));
    });
    return found;
}

std::vector<std::string> memory_cgroup_folders(const CgroupMount& mount, std::string_view path) {
    if (path.empty() || path.front() != '/') return {};
    std::string_view root = mount.root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    // The group's path below the mounted group: "" for the mounted group itself.
    std::string_view below = path;
    if (root != "/") {
        // The path must equal the root or continue it with a slash: with root /a, both /a and /a/b
        // pass but /ab is rejected.
        if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/')) return {};
        below.remove_prefix(root.size());
    }
    if (below == "/") below = {};
    const std::vector<std::string_view> names = split(below, '/');
    // names[0] is the empty text before the leading slash; an empty, . or .. name anywhere else
    // rejects the whole path.
    for (size_t k = 1; k < names.size(); ++k)
        if (names[k].empty() || names[k] == "." || names[k] == "..") return {};
    std::vector<std::string> folders;
    // Lists the group first, then each ancestor: mount point /m with below /x/y gives /m/x/y,
    // /m/x, /m.
    for (;;) {
        folders.push_back(mount.mount_point + std::string(below));
        if (below.empty()) return folders;
        below = below.substr(0, below.rfind('/'));
    }
}

std::optional<uint64_t> cgroup_inactive_file(std::string_view memory_stat, CgroupVersion version) {
    // The trailing space makes sure a longer key that merely starts with the same name is not
    // matched.
    const std::string_view key = version == CgroupVersion::v1 ? "total_inactive_file " : "inactive_file ";
    std::optional<uint64_t> found;
    bool seen = false;
    for_each_line(memory_stat, [&](std::string_view line) {
        // Only the first line with the key counts; if its value is malformed, the result is no
        // value.
        if (seen || !line.starts_with(key)) return;
        seen = true;
        found = plain_number(line.substr(key.size()));
    });
    return found;
}

std::optional<uint64_t> cgroup_room(std::string_view limit, std::string_view usage, uint64_t reclaimable) {
    const std::optional<uint64_t> most = plain_number(limit), used = plain_number(usage);
    // A limit of 2^62 or more gives no value, just as a missing one does, so memory_cgroup_room
    // treats that group as unlimited.
    if (!most || !used || *most >= uint64_t{1} << 62) return std::nullopt;
    // Limit 1000, usage 900, reclaimable 300: the working set is 600, giving room 400; a working
    // set at or above the limit gives 0.
    const uint64_t working_set = *used > reclaimable ? *used - reclaimable : 0;
    return working_set >= *most ? 0 : *most - working_set;
}

std::optional<uint64_t> memory_cgroup_room(const FileReader& read) {
    const std::optional<std::string> mountinfo = read("/proc/self/mountinfo"), groups = read("/proc/self/cgroup");
    if (!mountinfo || !groups) return std::nullopt;
    std::optional<uint64_t> least;
    for (const CgroupVersion version : {CgroupVersion::v2, CgroupVersion::v1}) {
        const std::optional<CgroupMount> mount = memory_cgroup_mount(*mountinfo, version);
        const std::optional<std::string> path = memory_cgroup_path(*groups, version);
        if (!mount || !path) continue;
        const bool v2 = version == CgroupVersion::v2;
        for (const std::string& folder : memory_cgroup_folders(*mount, *path)) {
            const std::optional<std::string> limit = read(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
            const std::optional<std::string> usage = read(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
            if (!limit || !usage || !cgroup_room(*limit, *usage)) continue;  // no limit: its stat need not be read
            const std::optional<std::string> stat = read(folder + "/memory.stat");
            // A missing stat file or key counts as nothing reclaimable, which gives the smaller
            // room.
            const uint64_t reclaimable = stat ? cgroup_inactive_file(*stat, version).value_or(0) : 0;
            const uint64_t room = *cgroup_room(*limit, *usage, reclaimable);
            // With no limited folder in either version, least stays empty.
            least = std::min(least.value_or(room), room);
        }
    }
    return least;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A read error after opening gives no value; reaching end of file does not count as one.
    if (file.bad()) return std::nullopt;
    return text;
}

}  // namespace platform
