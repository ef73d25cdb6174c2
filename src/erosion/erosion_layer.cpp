#include "erosion/erosion_layer.h"

#include "erosion/float_ops.h"
#include "erosion/lanes.h"
#include "grid/resampling.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

using parallel_erosion::Lanes;
using parallel_erosion::lane_count;
using parallel_erosion::larger;
using parallel_erosion::load;
using parallel_erosion::smaller;
using parallel_erosion::splat;
using parallel_erosion::store;

namespace {

// A grid of zeros, cleared in parallel over rows: the first touch of a large fresh allocation
// is bound by page faults, which one thread alone would serialise.
template <class T>
std::unique_ptr<Map<T>> zeroed_grid(Resolution r) {
    auto grid = std::make_unique<Map<T>>(r);
    Map<T>* g = grid.get();
    platform::parallel_for(0, r.height, [g](int64_t row) {
        std::memset(static_cast<void*>(&g->at(0, static_cast<int>(row))), 0, size_t(g->width) * sizeof(T));
    });
    return grid;
}

// Raised to 0 first, then lowered to n - 1, as the resampling taps clamp.
inline int clamp_index(int i, int n) { return std::min(std::max(i, 0), n - 1); }

// The coarse rows that the doubling taps of fine row y read. Every grid of a layer has the
// layer's size, so one pair of row offsets serves all the grids a fine row samples.
struct UpsampleRows {
    int64_t row0, row1;  // the row under the fine row, and its neighbour towards it
    int width;           // of the coarse grids
    UpsampleRows(int y, Resolution coarse) : width(coarse.width) {
        const int my = y >> 1;
        row0 = int64_t(clamp_index(my, coarse.height)) * coarse.width;
        row1 = int64_t(clamp_index((y & 1) ? my + 1 : my - 1, coarse.height)) * coarse.width;
    }
};

// The doubling tap (9, 3, 3, 1) / 16 of fine cell x of the row, summed in the same order as
// resampling::upsample_magic_at; as Lanes, of fine cells x .. x + 3, where x is even and the
// coarse columns x / 2 - 1 .. x / 2 + 2 lie inside the grid (no clamping is needed there).
template <class T>
T upsample(const Map<float>& coarse, const UpsampleRows& rows, int x) {
    const float* r0 = coarse.data + rows.row0;
    const float* r1 = coarse.data + rows.row1;
    T v00, v10, v01, v11;  // the cell under, its neighbour in x, in y, and diagonally
    const int mx = x >> 1;
    if constexpr (std::is_same_v<T, float>) {
        const int x0 = clamp_index(mx, rows.width);
        const int x1 = clamp_index((x & 1) ? mx + 1 : mx - 1, rows.width);
        v00 = r0[x0], v10 = r0[x1], v01 = r1[x0], v11 = r1[x1];
    } else {
        // Columns mx - 1 .. mx + 2 give the cells under x .. x + 3 (mx, mx, mx + 1, mx + 1)
        // and their neighbours (mx - 1, mx + 1, mx, mx + 2).
        using Order = int __attribute__((vector_size(16)));
        const T a = load<T>(r0 + mx - 1), b = load<T>(r1 + mx - 1);
        v00 = __builtin_shuffle(a, Order{1, 1, 2, 2});
        v10 = __builtin_shuffle(a, Order{0, 2, 1, 3});
        v01 = __builtin_shuffle(b, Order{1, 1, 2, 2});
        v11 = __builtin_shuffle(b, Order{0, 2, 1, 3});
    }
    T r = 9.0f * v00;
    r += 3.0f * v10;
    r += 3.0f * v01;
    r += v11;
    return r * 0.0625f;
}

// Calls cells.template operator()<T>(x) over a fine row of width fine_width sampling coarse
// grids of width coarse_width: four cells at a time (T = Lanes) wherever the coarse columns
// need no clamping, one at a time (T = float) at the two ends.
template <class Cells>
void for_fine_row(int fine_width, int coarse_width, const Cells& cells) {
    int x = 0;
    for (; x < std::min(2, fine_width); ++x) cells.template operator()<float>(x);
    for (; x + lane_count <= fine_width && (x >> 1) + 2 < coarse_width; x += lane_count)
        cells.template operator()<Lanes>(x);
    for (; x < fine_width; ++x) cells.template operator()<float>(x);
}

}  // namespace

SpectralLayer::SpectralLayer(Resolution r, float* heights, const float* mask_cells, float* flow_cells,
                             float* deposition_cells, float* erosion_cells)
    : resolution(r) {
    height = std::make_unique<Map<float>>(r, heights);
    flow = std::make_unique<Map<float>>(r, flow_cells);
    deposition = std::make_unique<Map<float>>(r, deposition_cells);
    erosion = std::make_unique<Map<float>>(r, erosion_cells);
    if (mask_cells) {
        // The view is only ever read.
        mask = std::make_unique<Map<float>>(r, const_cast<float*>(mask_cells));
        wetness = zeroed_grid<float>(r);
        wetness_next = zeroed_grid<float>(r);
    }
    make_working_grids();
}

SpectralLayer::SpectralLayer(SpectralLayer* parent_layer)
    : resolution(parent_layer->resolution >> 1), parent(parent_layer) {
    height = resampling::downsample_map_magic(parent->height.get());
    flow = zeroed_grid<float>(resolution);
    erosion = zeroed_grid<float>(resolution);
    deposition = zeroed_grid<float>(resolution);
    if (parent->mask) {
        mask = resampling::downsample_map_magic_sharp(parent->mask.get());
        wetness = zeroed_grid<float>(resolution);
        wetness_next = zeroed_grid<float>(resolution);
    }
    make_working_grids();

    // Written completely below, so allocated without clearing.
    parent->detail = std::make_unique<Map<float>>(parent->resolution);
    Map<float>& detail_grid = *parent->detail;
    Map<float>& fine = *parent->height;
    const Map<float>& coarse = *height;
    platform::parallel_for(0, parent->resolution.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        const UpsampleRows rows(y, resolution);
        const float* f = &fine.at(0, y);
        float* d = &detail_grid.at(0, y);
        for_fine_row(fine.width, resolution.width, [&]<class T>(int x) {
            store(d + x, load<T>(f + x) - upsample<T>(coarse, rows, x));
        });
    });
}

void SpectralLayer::make_working_grids() {
    scratch = zeroed_grid<float>(resolution);
    accumulator = zeroed_grid<int64_t>(resolution);
    pending = zeroed_grid<int>(resolution);
    weight = zeroed_grid<int>(resolution);
}

template <int M>
void SpectralLayer::reconstruct_row(float ratio, int y) {
    float* p_height = &parent->height->at(0, y);
    float* p_deposition = &parent->deposition->at(0, y);
    float* p_erosion = &parent->erosion->at(0, y);
    const float* p_detail = &parent->detail->at(0, y);
    const UpsampleRows rows(y, resolution);
    for_fine_row(parent->resolution.width, resolution.width, [&]<class T>(int x) {
        const T zero = splat<T>(0.0f);
        const T c = upsample<T>(*height, rows, x);
        const T d = load<T>(p_detail + x);
        const T e = upsample<T>(*deposition, rows, x);
        const T f = upsample<T>(*erosion, rows, x);
        // Where material was deposited on the coarse layer (e > 0) and the detail stands at
        // least as high as the deposit, the detail is restored in part and the deposit used
        // up; where the detail is lower but positive, part of it is restored out of the
        // deposit; over a hollow (d <= 0) the deposit stays and fills it. Elsewhere the detail
        // is restored in full. Every branch is computed and the right one selected.
        const auto deposited = e > zero;
        const auto detail_covers = e - d <= zero;
        const auto detail_raised = d > zero;
        const T partly_restored = c + larger(splat<T>(0.1f), smaller(splat<T>(1.0f), ratio / f)) * (d - e);
        const T g = smaller((ratio + ratio) / e - 0.25f, splat<T>(1.0f)) * d;
        const T on_deposit = detail_covers ? partly_restored : (detail_raised ? c + g : c);
        const T deposit_left = detail_covers ? zero : (detail_raised ? e - g : e);
        store(p_height + x, deposited ? on_deposit : c + d);
        store(p_deposition + x, deposited ? deposit_left : e);
        store(p_erosion + x, larger(zero, f - d));
        if constexpr (M == 1) {
            store(&parent->wetness->at(0, y) + x, upsample<T>(*wetness, rows, x));
            store(&parent->wetness_next->at(0, y) + x, upsample<T>(*wetness_next, rows, x));
        }
    });
}

template <int M>
void SpectralLayer::reconstruct_previous_layer(float ratio) {
    platform::parallel_for(0, parent->resolution.height,
                           [&](int64_t row) { reconstruct_row<M>(ratio, static_cast<int>(row)); });
}

template void SpectralLayer::reconstruct_previous_layer<0>(float);
template void SpectralLayer::reconstruct_previous_layer<1>(float);
