#include "lighting/ray_jobs.h"

#include <gtest/gtest.h>

#include <vector>

using ispc_lighting::RayJobs;
using ispc_lighting::split_ray_jobs;

namespace {

// Every item of 0 .. work - 1 lies in exactly one task.
void expect_covers(const RayJobs& j, int32_t work) {
    std::vector<int> hits(size_t(work), 0);
    for (int32_t t = 0; t < j.tasks; ++t) {
        const int32_t n = j.count_of(t);
        ASSERT_GE(n, 0);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t item = int64_t(t) * j.per_task + i;
            ASSERT_LT(item, work);
            hits[size_t(item)]++;
        }
    }
    for (int32_t i = 0; i < work; ++i) ASSERT_EQ(hits[size_t(i)], 1) << "item " << i;
}

}  // namespace

TEST(SplitRayJobs, Examples) {
    struct Case {
        int32_t work, hc, lanes, per_task, tasks, remainder;
    };
    const Case cases[] = {
        {64, 4, 8, 8, 8, 0},          // g = 8 = 2 hc: eight tasks of one lane group
        {100, 8, 8, 6, 17, 4},        // few items: 16 tasks of 6, one of 4
        {0, 8, 16, 0, 8, 0},          // nothing to do: hc empty tasks
        {0, 0, 16, 0, 1, 0},          // no reported thread counts as one
        {64, 4, 16, 16, 4, 0},        // q = 8 < 16 lanes would give 0 items a task: one lane group
        {1000000, 8, 16, 928, 1078, 544},  // q = 1000, not a multiple of 16: 16 x (1000 / 17)
        {16000, 4, 16, 112, 143, 96},
    };
    for (const Case& c : cases) {
        const RayJobs j = split_ray_jobs(c.work, c.hc, c.lanes);
        EXPECT_EQ(j.per_task, c.per_task) << c.work << " " << c.hc << " " << c.lanes;
        EXPECT_EQ(j.tasks, c.tasks) << c.work << " " << c.hc << " " << c.lanes;
        EXPECT_EQ(j.remainder, c.remainder) << c.work << " " << c.hc << " " << c.lanes;
        expect_covers(j, c.work);
    }
}

TEST(SplitRayJobs, CoversEveryItemOnce) {
    for (int32_t hc : {1, 3, 8, 64})
        for (int32_t lanes : {4, 8, 16})
            for (int32_t work : {1, 7, 63, 64, 65, 255, 1000, 4097, 23170 * 7}) expect_covers(split_ray_jobs(work, hc, lanes), work);
}

TEST(SplitRayJobs, ManyItemsGiveWholeLaneGroups) {
    const RayJobs j = split_ray_jobs(4096 * 61, 8, 16);
    EXPECT_EQ(j.per_task % 16, 0);
    EXPECT_GT(j.tasks, 100);
}

TEST(SplitRayJobs, ThisMachine) {
    const RayJobs j = split_ray_jobs(100000);
    EXPECT_GT(j.per_task, 0);
    expect_covers(j, 100000);
}
