/*
 * Takes the machine's free memory from MemAvailable in /proc/meminfo, falling back to sysconf page
 * counts, and caps it with the cgroup room from memory_cgroup_room.
 */
#include "platform/available_memory.h"

#include "platform/memory_cgroup.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace platform {

std::optional<uint64_t> mem_available_from_meminfo(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    for (size_t line = 0; line < meminfo.size();) {
        // The last line may lack a newline; min turns npos into the end of the text.
        const size_t end = std::min(meminfo.find('\n', line), meminfo.size());
        std::string_view text = meminfo.substr(line, end - line);
        line = end + 1;
        if (!text.starts_with(key)) continue;
        text.remove_prefix(key.size());
        const size_t digits = text.find_first_not_of(' ');
        // A MemAvailable line ends the search even when it is malformed, giving nullopt rather
        // than looking further.
        if (digits == std::string_view::npos) return std::nullopt;
        text.remove_prefix(digits);
        uint64_t kib = 0;
        const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), kib);
        // The number must be followed by exactly " kB": "19485432 kB" gives 19485432 * 1024 =
        // 19953082368 bytes.
        if (error != std::errc{} || std::string_view(rest, text.data() + text.size()) != " kB") return std::nullopt;
        // Saturates at the largest uint64_t instead of wrapping.
        if (kib > std::numeric_limits<uint64_t>::max() / 1024) return std::numeric_limits<uint64_t>::max();
        return kib * 1024;
    }
    return std::nullopt;
}

uint64_t machine_available_bytes() {
    if (const std::optional<std::string> text = read_whole_file("/proc/meminfo"))
        if (const std::optional<uint64_t> bytes = mem_available_from_meminfo(*text)) return *bytes;
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, so both values must be positive.
    if (pages > 0 && page > 0) return uint64_t(pages) * uint64_t(page);
    return std::numeric_limits<uint64_t>::max();
}

uint64_t available_memory_bytes() {
    const uint64_t machine = machine_available_bytes();
    // read_whole_file is passed in as the reader for the cgroup files.
    const std::optional<uint64_t> group = memory_cgroup_room(read_whole_file);
    return group ? std::min(machine, *group) : machine;
}

}  // namespace platform
