#include "platform/available_memory.h"
#include "platform/memory_cgroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

TEST(AvailableMemory, ReadsTheMemAvailableLine) {
    const std::string meminfo =
        "MemTotal:       24567284 kB\nMemFree:         1203372 kB\nMemAvailable:   19485432 kB\nBuffers:  1 kB\n";
    EXPECT_EQ(platform::mem_available_from_meminfo(meminfo), std::optional<uint64_t>(19485432ull * 1024));
    EXPECT_EQ(platform::mem_available_from_meminfo("MemTotal: 5 kB\nMemFree: 4 kB\n"), std::nullopt);
    EXPECT_EQ(platform::mem_available_from_meminfo("MemAvailable: lots\n"), std::nullopt);
    EXPECT_EQ(platform::mem_available_from_meminfo("MemAvailable: 99999999999999999999 kB"), std::nullopt);
    EXPECT_EQ(platform::mem_available_from_meminfo("MemAvailable: 36028797018963968 kB"),
              std::optional<uint64_t>(std::numeric_limits<uint64_t>::max()));
}

TEST(AvailableMemory, IsTheLeastOfTheMachinesAndTheMemoryGroupsRoom) {
    // Between nothing and the total, and never more than this process's memory group leaves
    // (when it sets a limit): the figures are live, so only their order is checked.
    std::ifstream file("/proc/meminfo");
    std::string key;
    uint64_t total_kib = 0;
    ASSERT_TRUE(file >> key >> total_kib);
    ASSERT_EQ(key, "MemTotal:");
    const uint64_t available = platform::available_memory_bytes();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total_kib * 1024);
    EXPECT_LE(available, platform::machine_available_bytes());
    if (const std::optional<uint64_t> group = platform::memory_cgroup_room(platform::read_whole_file)) {
        // The group's usage may have grown by a few pages between the two readings.
        EXPECT_LE(available, *group + (uint64_t{1} << 20));
    }
}
