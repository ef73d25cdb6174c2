#include "platform/available_memory.h"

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

TEST(AvailableMemory, IsAPositiveFigureWithinTheMachinesMemory) {
    // The figures are live and other processes (other tests) change them between any two
    // readings, so only the bounds are checked here; the memory group's part is tried on sample
    // texts in memory_cgroup_test.cpp.
    std::ifstream file("/proc/meminfo");
    std::string key;
    uint64_t total_kib = 0;
    ASSERT_TRUE(file >> key >> total_kib);
    ASSERT_EQ(key, "MemTotal:");
    for (const uint64_t available : {platform::available_memory_bytes(), platform::machine_available_bytes()}) {
        EXPECT_GT(available, 0u);
        EXPECT_LE(available, total_kib * 1024);
    }
}
