#include "erosion/finite_results.h"

#include "erosion/parallel_erosion.h"
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace parallel_erosion {

namespace {

// Scans and copies go by blocks of cells rather than by rows, so that a grid of one long row
// is spread over the threads as well as a square one.
constexpr int64_t block_cells = int64_t{1} << 16;

int64_t cell_count(const ResultGrids& g) { return int64_t{g.size.width} * int64_t{g.size.height}; }

// Calls body(grid, begin, count) for every block of each of the four grids, in parallel.
template <class Body>
void for_each_block(const ResultGrids& g, const Body& body) {
    float* const grids[4] = {g.heights, g.flow, g.deposition, g.erosion};
    const int64_t cells = cell_count(g);
    const int64_t blocks = (cells + block_cells - 1) / block_cells;
    platform::parallel_for(0, 4 * blocks, [&](int64_t i) {
        const int64_t grid = i / blocks;
        const int64_t begin = (i % blocks) * block_cells;
        body(grid, grids[grid], begin, std::min(block_cells, cells - begin));
    });
}

// True when every value is finite. The exponent bits of a NaN or an infinity are all set, so
// adding one to the exponent field carries into the sign bit for them alone; or-ing the sums
// keeps the loop free of branches.
bool block_finite(const float* values, int64_t count) {
    constexpr uint32_t exponent = 0x7f800000u, exponent_one = 0x00800000u, carry = 0x80000000u;
    uint32_t any = 0;
    for (int64_t i = 0; i < count; ++i) any |= (std::bit_cast<uint32_t>(values[i]) & exponent) + exponent_one;
    return (any & carry) == 0;
}

}  // namespace

bool results_finite(const ResultGrids& grids) {
    std::atomic<bool> finite{true};
    for_each_block(grids, [&](int64_t, const float* cells, int64_t begin, int64_t count) {
        if (!block_finite(cells + begin, count)) finite.store(false, std::memory_order_relaxed);
    });
    return finite.load();
}

ResultSnapshot::ResultSnapshot(const ResultGrids& grids)
    : grids_(grids), cells_(cell_count(grids)), copy_(static_cast<size_t>(4 * cells_)) {
    float* const copy = copy_.data();
    const int64_t cells = cells_;
    for_each_block(grids_, [copy, cells](int64_t grid, const float* source, int64_t begin, int64_t count) {
        std::memcpy(copy + grid * cells + begin, source + begin, static_cast<size_t>(count) * sizeof(float));
    });
}

void ResultSnapshot::restore() const {
    const float* const copy = copy_.data();
    const int64_t cells = cells_;
    for_each_block(grids_, [copy, cells](int64_t grid, float* target, int64_t begin, int64_t count) {
        std::memcpy(target + begin, copy + grid * cells + begin, static_cast<size_t>(count) * sizeof(float));
    });
}

bool erode_keeping_finite_results(const Parameters& record, const ResultGrids& grids, const float* mask,
                                  const InteropBridge& table) {
    const ResultSnapshot before(grids);
    bool finished = false;
    try {
        auto engine = std::make_unique<ParallelErosion>(record, grids.heights, mask, grids.flow, grids.deposition,
                                                        grids.erosion, table);
        finished = engine->erode();
    } catch (...) {
        // An allocation that fails part way (a layer's droplet batch, a worker's lists) may come
        // after coarser layers were already rebuilt into the host's grids.
        before.restore();
        throw;
    }
    if (!finished) return false;
    if (results_finite(grids)) return true;
    before.restore();
    return false;
}

}  // namespace parallel_erosion
