/*
 * Checks that platform::LargeArray<uint64_t> keeps its size and contents, and starts on a 2 MiB
 * boundary once it holds at least 2 MiB. It also checks swap, and that advise_huge_pages leaves a
 * vector's own storage usable.
 */
#include "platform/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

TEST(LargeArray, HoldsWhatIsWrittenAndSitsOnHugePageBoundariesFromTwoMebibytes) {
    // The sizes cover empty, one element, a small array, one element short of 2 MiB (2 MiB less 8
    // bytes, so no alignment check), and 5 MiB plus three elements.
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, (size_t{2} << 20) / 8 - 1, (size_t{5} << 20) / 8 + 3}) {
        platform::LargeArray<uint64_t> a(n);
        ASSERT_EQ(a.size(), n);
        // The values start at 7 rather than 0, so zero-filled memory cannot pass the read-back
        // loop.
        std::iota(a.begin(), a.end(), uint64_t{7});
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], i + 7);
        if (n * sizeof(uint64_t) >= (size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (size_t{2} << 20), 0u);
        }
    }
    // Swapping arrays of different sizes shows that the sizes move with the storage.
    platform::LargeArray<uint64_t> a(3), b(5);
    a.swap(b);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(b.size(), 3u);
}

TEST(LargeArray, AdviceOnForeignStorageLeavesItUsable) {
    std::vector<uint32_t> v;
    v.reserve(3u << 20);
    // The advice covers the whole reserved capacity of 12 MiB, and resize then writes all of it.
    platform::advise_huge_pages(v.data(), v.capacity() * sizeof(uint32_t));
    platform::advise_huge_pages(v.data() + 1, 5);  // no whole 2 MiB block inside: nothing to do
    v.resize(3u << 20, 9u);
    EXPECT_EQ(v.front(), 9u);
    EXPECT_EQ(v.back(), 9u);
}
