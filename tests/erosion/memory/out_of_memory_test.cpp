#include "allocation_counter.h"
#include "erosion_fixture.h"
#include "thread_count.h"

#include "erosion/finite_results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace {

using namespace erosion_test;

parallel_erosion::ResultGrids grids_of(Grids& g) {
    return {{g.w, g.h}, g.heights.data(), g.flow.data(), g.deposition.data(), g.erosion.data()};
}

// Runs the request over a fresh copy of `start`, its allocation number `failing` failing (none
// when negative); true when the run threw std::bad_alloc, with the grids as the run left them in
// `after`.
bool run_out_of_memory(const Grids& start, const parallel_erosion::Parameters& p, bool with_mask, Grids& after,
                       int64_t failing) {
    after = start;
    allocation_counter::fail_allocation_after(failing);
    try {
        parallel_erosion::erode_keeping_finite_results(p, grids_of(after), with_mask ? after.mask.data() : nullptr,
                                                       sanitize_bridge(nullptr));
    } catch (const std::bad_alloc&) {
        allocation_counter::fail_allocation_after(-1);
        return true;
    }
    allocation_counter::fail_allocation_after(-1);
    return false;
}

}  // namespace

TEST(ErosionOutOfMemory, ARunWhoseAllocationFailsPartWayPutsTheGridsBack) {
    // Every allocation of a run fails in turn: the pyramid's layers, the droplet batches of each
    // layer (the base layer's comes after the coarser layers have been rebuilt into the host's
    // grids) and the workers' own. Whenever the run throws, the four grids hold the bytes they
    // held before the call.
    Grids start(96, 80);
    const parallel_erosion::Parameters p = record_with_levels(start.w, start.h, 3.0f);
    for (const bool with_mask : {false, true})
        for (const int threads : {1, all_threads()}) {
            SCOPED_TRACE(testing::Message() << (with_mask ? "mask, " : "no mask, ") << threads << " threads");
            with_threads(threads, [&] {
                Grids after = start;
                const int64_t first = allocation_counter::allocations();
                ASSERT_FALSE(run_out_of_memory(start, p, with_mask, after, -1));
                const int64_t run_allocations = allocation_counter::allocations() - first;
                ASSERT_GT(run_allocations, 4);
                ASSERT_FALSE(same_bytes(after.all(), start.all())) << "the run must change the grids";
                int failed_runs = 0;
                for (int64_t k = 0; k < run_allocations; ++k) {
                    if (!run_out_of_memory(start, p, with_mask, after, k)) continue;
                    ++failed_runs;
                    EXPECT_TRUE(same_bytes(after.all(), start.all())) << "allocation " << k << " of " << run_allocations;
                }
                // Worker threads allocate in an order that may change from run to run, but most
                // of the run's allocations are made on every run.
                EXPECT_GT(failed_runs, run_allocations / 2);
            });
        }
}
