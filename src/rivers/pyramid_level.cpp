#include "rivers/pyramid_level.h"

#include "rivers/gaussian_kernel.h"
#include "rivers/parallel_rows.h"
#include "rivers/rivers_context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace rivers {

namespace {

// The coarse indices (clamped) and kernel positions that contribute to fine index f: the
// coarse cells c with f - 2c in {-2 .. 2}, kernel position f - 2c + 2.
struct ExpandTaps {
    int index[3];
    int kernel[3];
    int count;
};

ExpandTaps expand_taps(int f, int coarse_size) {
    const int c0 = f >> 1;
    const int last = coarse_size - 1;
    auto clamp = [last](int i) { return std::clamp(i, 0, last); };
    if (f & 1) return {{clamp(c0), clamp(c0 + 1), 0}, {3, 1, 0}, 2};
    return {{clamp(c0 - 1), clamp(c0), clamp(c0 + 1)}, {4, 2, 0}, 3};
}

// upsample_at with the row taps already worked out.
inline float expand(const Map<float>& coarse, const ExpandTaps& ty, const ExpandTaps& tx) {
    const auto& K = gaussian5x5.weights;
    float sum = 0.0f;
    float weight = 0.0f;
    for (int r = 0; r < ty.count; ++r) {
        const float* row = &coarse.data[static_cast<int64_t>(ty.index[r]) * coarse.width];
        const float* k = K[ty.kernel[r]];
        for (int c = 0; c < tx.count; ++c) {
            const float w = k[tx.kernel[c]];
            sum += w * row[tx.index[c]];
            weight += w;
        }
    }
    return sum / weight;
}

void check_queue_capacity(int64_t cells) {
    if (cells > std::numeric_limits<int32_t>::max()) throw std::length_error("flood queue larger than 2^31 - 1 cells");
}

}  // namespace

PyramidLevel::PyramidLevel(int side, float* heights, bool noise) {
    const int64_t cells = int64_t{side} * int64_t{side};
    check_queue_capacity(cells);
    if (cells != 0) queue.reserve(static_cast<size_t>(cells));
    has_coarser = true;
    use_noise = noise;
    finer = nullptr;
    resolution = Resolution{side, side};
    height = std::make_unique<Map<float>>(resolution, heights);
    allocate_maps();
    index = 0;
}

PyramidLevel::PyramidLevel(PyramidLevel* finer_level) {
    const int64_t finer_cells = int64_t{finer_level->resolution.width} * int64_t{finer_level->resolution.height};
    if (finer_cells > 3) queue.reserve(static_cast<size_t>(finer_cells >> 2));
    has_coarser = true;
    index = finer_level->index + 1;
    finer = finer_level;
    resolution = finer_level->resolution >> 1;
    height = std::make_unique<Map<float>>(resolution);
    use_noise = finer_level->use_noise;
    allocate_maps();
    downsample_level(*this);
    compute_detail(*this);
}

void PyramidLevel::allocate_maps() {
    accumulation = std::make_unique<Map<float>>(resolution, 0.0f);
    carve = std::make_unique<Map<float>>(resolution, 0.0f);
    scratch = std::make_unique<Map<float>>(resolution, 0.0f);
    flow = std::make_unique<Map<float2>>(resolution);
    fill_map(*flow, float2(0.0f, 0.0f));
    receivers = std::make_unique<Map<int2>>(resolution);
    state = std::make_unique<Map<unsigned char>>(resolution);
    state->clear();
    detail = std::make_unique<Map<float>>(resolution);
    if (use_noise) {
        base = std::make_unique<Map<float>>(resolution);
        base_detail = std::make_unique<Map<float>>(resolution);
        base_carve = std::make_unique<Map<float>>(resolution, 0.0f);
    }
}

int level_count(int side, int offset) {
    if (side < 1) return 0;
    const double ln2f = static_cast<double>(std::log(2.0f));
    const double n = std::log(static_cast<double>(side)) / ln2f - 3.0 + static_cast<double>(offset);
    // Beyond bit_width(side) levels the coarsest side would drop below 1.
    const int most = static_cast<int>(std::bit_width(static_cast<unsigned>(side)));
    if (!(n > 0.0)) return 0;
    if (n >= static_cast<double>(most)) return most;
    return static_cast<int>(n);
}

float upsample_at(const Map<float>& coarse, int x, int y) {
    return expand(coarse, expand_taps(y, coarse.height), expand_taps(x, coarse.width));
}

void downsample_row(const Map<float>& fine, Map<float>& coarse, int row) {
    const auto& K = gaussian5x5.weights;
    const int wf = fine.width - 1;
    const int hf = fine.height - 1;
    const float* rows[5];
    for (int i = 0; i < 5; ++i)
        rows[i] = &fine.data[static_cast<int64_t>(std::clamp(2 * row + i - 2, 0, hf)) * fine.width];
    float* out = &coarse.data[static_cast<int64_t>(row) * coarse.width];
    for (int x = 0; x < coarse.width; ++x) {
        int cols[5];
        for (int j = 0; j < 5; ++j) cols[j] = std::clamp(2 * x + j - 2, 0, wf);
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) sum += K[i][j] * rows[i][cols[j]];
        out[x] = sum / gaussian5x5.sum;
    }
}

void downsample_level(PyramidLevel& level) {
    const PyramidLevel& finer = *level.finer;
    const int rows = level.resolution.height;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{level.resolution.width} * rows))
    for (int y = 0; y < rows; ++y) {
        downsample_row(*finer.height, *level.height, y);
        if (level.use_noise) downsample_row(*finer.base, *level.base, y);
    }
}

void compute_detail(PyramidLevel& level) {
    PyramidLevel& finer = *level.finer;
    const int rows = finer.resolution.height;
    const int cols = finer.resolution.width;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 0; y < rows; ++y) {
        const ExpandTaps ty = expand_taps(y, level.resolution.height);
        for (int x = 0; x < cols; ++x) {
            const ExpandTaps tx = expand_taps(x, level.resolution.width);
            finer.detail->at(x, y) = finer.height->at(x, y) - expand(*level.height, ty, tx);
            if (level.use_noise) finer.base_detail->at(x, y) = finer.base->at(x, y) - expand(*level.base, ty, tx);
        }
    }
}

void upsample_into_finer(const PyramidLevel& coarse) {
    PyramidLevel& finer = *coarse.finer;
    const int rows = finer.resolution.height;
    const int cols = finer.resolution.width;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 0; y < rows; ++y) {
        const ExpandTaps ty = expand_taps(y, coarse.resolution.height);
        for (int x = 0; x < cols; ++x) {
            const ExpandTaps tx = expand_taps(x, coarse.resolution.width);
            finer.height->at(x, y) = expand(*coarse.height, ty, tx) + finer.detail->at(x, y);
            if (coarse.use_noise) {
                const float w = std::exp(-0.25f * expand(*coarse.accumulation, ty, tx));
                const float d = finer.base_detail->at(x, y);
                finer.base->at(x, y) = expand(*coarse.base, ty, tx) + d * (d > 0.0f ? 1.0f : w);
            }
        }
    }
}

void fill_map(Map<float2>& map, float2 value) {
    if (value.x == 0.0f && value.y == 0.0f) {
        map.clear();
        return;
    }
    const int64_t n = map.size();
    float2* cells = map.data;
#pragma omp parallel for schedule(static) if (worth_parallel(n))
    for (int64_t i = 0; i < n; ++i) cells[i] = value;
}

void build_pyramid(RiversContext& context, int count) {
    for (int i = 1; i < count; ++i) {
        auto* coarser = new PyramidLevel(context.level);
        context.level = coarser;
        context.progress.add_work(static_cast<double>(cell_count(coarser->resolution)));
    }
    if (context.level) context.level->has_coarser = false;
}

void release_coarsest_level(RiversContext& context) {
    PyramidLevel* coarse = context.level;
    upsample_into_finer(*coarse);
    context.level = coarse->finer;
    delete coarse;
}

}  // namespace rivers
