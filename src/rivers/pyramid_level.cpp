#include "rivers/pyramid_level.h"

#include "platform/large_array.h"
#include "rivers/gaussian_kernel.h"
#include "rivers/parallel_rows.h"
#include "rivers/rivers_context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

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

// Interior cells of expand_row: coarse columns X - 1 .. X + 1 all inside the map, so the
// taps need no clamping. Every cell adds the same products in the same order as expand().
template <int Rows>
void expand_interior(const float* const* rows, const float* const* k, float even_weight, float odd_weight, int first,
                     int last, float* out) {
    for (int X = first; X <= last; ++X) {
        float even = 0.0f, odd = 0.0f;
        for (int r = 0; r < Rows; ++r) {
            const float* row = rows[r];
            even += k[r][4] * row[X - 1];
            even += k[r][2] * row[X];
            even += k[r][0] * row[X + 1];
            odd += k[r][3] * row[X];
            odd += k[r][1] * row[X + 1];
        }
        out[2 * X] = even / even_weight;
        out[2 * X + 1] = odd / odd_weight;
    }
}

// upsample_at(coarse, x, y) for x = 0 .. width - 1 of one fine row.
void expand_row(const Map<float>& coarse, int y, int width, float* out) {
    const auto& K = gaussian5x5.weights;
    const ExpandTaps ty = expand_taps(y, coarse.height);
    const float* rows[3];
    const float* k[3];
    for (int r = 0; r < ty.count; ++r) {
        rows[r] = &coarse.data[static_cast<int64_t>(ty.index[r]) * coarse.width];
        k[r] = K[ty.kernel[r]];
    }
    // The weights used depend only on the parities, not on the clamping; summed in expand()'s
    // order.
    float even_weight = 0.0f, odd_weight = 0.0f;
    for (int r = 0; r < ty.count; ++r) {
        for (int c : {4, 2, 0}) even_weight += k[r][c];
        for (int c : {3, 1}) odd_weight += k[r][c];
    }
    // Fine columns 2X and 2X + 1 with 1 <= X <= coarse width - 2 (and 2X + 1 < width) take
    // their taps inside the map; the others are clamped.
    const int first = 1;
    const int last = std::min(coarse.width - 2, (width - 2) / 2);
    int x = 0;
    const auto clamped = [&](int to) {
        for (; x < to; ++x) out[x] = expand(coarse, ty, expand_taps(x, coarse.width));
    };
    if (last < first) return clamped(width);
    clamped(2 * first);
    if (ty.count == 3) expand_interior<3>(rows, k, even_weight, odd_weight, first, last, out);
    else expand_interior<2>(rows, k, even_weight, odd_weight, first, last, out);
    x = 2 * last + 2;
    clamped(width);
}

// One row of float scratch per thread of a row loop.
struct RowBuffers {
    std::vector<float> a, b, c;
    explicit RowBuffers(int width) : a(static_cast<size_t>(width)), b(static_cast<size_t>(width)), c(static_cast<size_t>(width)) {}
};

// A new owned map, uninitialised, its cells advised onto huge pages before they are first
// touched: the flood and the pit walks read them at scattered places, where 4 KiB pages would
// miss the address translation cache on most reads.
template <class T>
std::unique_ptr<Map<T>> fresh_map(Resolution r) {
    auto map = std::make_unique<Map<T>>(r);
    platform::advise_huge_pages(map->data, static_cast<size_t>(map->size()) * sizeof(T));
    return map;
}

// A new map with every byte zero, cleared row by row in the row loops' static schedule: fresh
// memory is first touched (and its pages faulted in) by all threads rather than one.
template <class T>
std::unique_ptr<Map<T>> zeroed_map(Resolution r) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto map = fresh_map<T>(r);
    T* cells = map->data;
    const int rows = r.height;
    const size_t row_bytes = static_cast<size_t>(r.width) * sizeof(T);
#pragma omp parallel for schedule(static) if (worth_parallel(cell_count(r)))
    for (int y = 0; y < rows; ++y) std::memset(static_cast<void*>(cells + int64_t{y} * r.width), 0, row_bytes);
    return map;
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
    height = fresh_map<float>(resolution);
    use_noise = finer_level->use_noise;
    allocate_maps();
    downsample_level(*this);
    compute_detail(*this);
}

void PyramidLevel::allocate_maps() {
    accumulation = zeroed_map<float>(resolution);
    carve = zeroed_map<float>(resolution);
    scratch = zeroed_map<float>(resolution);
    flow = zeroed_map<float2>(resolution);
    receivers = fresh_map<int2>(resolution);
    state = zeroed_map<unsigned char>(resolution);
    detail = fresh_map<float>(resolution);
    if (use_noise) {
        base = fresh_map<float>(resolution);
        base_detail = fresh_map<float>(resolution);
        base_carve = zeroed_map<float>(resolution);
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
    const auto clamped = [&](int x) {
        int cols[5];
        for (int j = 0; j < 5; ++j) cols[j] = std::clamp(2 * x + j - 2, 0, wf);
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) sum += K[i][j] * rows[i][cols[j]];
        out[x] = sum / gaussian5x5.sum;
    };
    // Columns 2x - 2 .. 2x + 2 lie inside the finer map for 1 <= x <= (wf - 2) / 2: the same
    // sums without clamping.
    const int last = std::min(coarse.width - 1, (wf - 2) / 2);
    int x = 0;
    for (; x < std::min(1, coarse.width); ++x) clamped(x);
    for (; x <= last; ++x) {
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) sum += K[i][j] * rows[i][2 * x + j - 2];
        out[x] = sum / gaussian5x5.sum;
    }
    for (; x < coarse.width; ++x) clamped(x);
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
#pragma omp parallel if (worth_parallel(int64_t{cols} * rows))
    {
        RowBuffers up(cols);
#pragma omp for schedule(static)
        for (int y = 0; y < rows; ++y) {
            expand_row(*level.height, y, cols, up.a.data());
            const float* h = &finer.height->at(0, y);
            float* d = &finer.detail->at(0, y);
            for (int x = 0; x < cols; ++x) d[x] = h[x] - up.a[x];
            if (level.use_noise) {
                expand_row(*level.base, y, cols, up.b.data());
                const float* b = &finer.base->at(0, y);
                float* bd = &finer.base_detail->at(0, y);
                for (int x = 0; x < cols; ++x) bd[x] = b[x] - up.b[x];
            }
        }
    }
}

void upsample_into_finer(const PyramidLevel& coarse) {
    PyramidLevel& finer = *coarse.finer;
    const int rows = finer.resolution.height;
    const int cols = finer.resolution.width;
#pragma omp parallel if (worth_parallel(int64_t{cols} * rows))
    {
        RowBuffers up(cols);
#pragma omp for schedule(static)
        for (int y = 0; y < rows; ++y) {
            expand_row(*coarse.height, y, cols, up.a.data());
            float* h = &finer.height->at(0, y);
            const float* d = &finer.detail->at(0, y);
            for (int x = 0; x < cols; ++x) h[x] = up.a[x] + d[x];
            if (coarse.use_noise) {
                expand_row(*coarse.accumulation, y, cols, up.b.data());
                expand_row(*coarse.base, y, cols, up.c.data());
                float* b = &finer.base->at(0, y);
                const float* bd = &finer.base_detail->at(0, y);
                for (int x = 0; x < cols; ++x) {
                    const float w = std::exp(-0.25f * up.b[x]);
                    b[x] = up.c[x] + bd[x] * (bd[x] > 0.0f ? 1.0f : w);
                }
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
