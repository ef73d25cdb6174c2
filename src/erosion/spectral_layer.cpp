#include "erosion/spectral_layer.h"

#include "erosion/float_ops.h"
#include "grid/resampling.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using parallel_erosion::max_of;
using parallel_erosion::min_of;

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

// The four cells of a coarse grid that the doubling tap of one fine cell reads (the cell
// under it, its neighbour towards the fine cell in x, in y, and diagonally), as offsets into
// the coarse grid. Every grid of a layer has the layer's size, so one set of offsets serves
// all the grids a fine cell samples.
struct UpsampleTaps {
    int64_t at00, at10, at01, at11;
};

// Raised to 0 first, then lowered to n - 1, as the resampling taps clamp.
inline int clamp_index(int i, int n) { return std::min(std::max(i, 0), n - 1); }

// Offsets of the coarse rows a fine row y reads, in a coarse grid of size r.
struct UpsampleRows {
    int64_t row0, row1;
    UpsampleRows(int y, Resolution r) {
        const int my = y >> 1;
        const int y1 = clamp_index((y & 1) ? my + 1 : my - 1, r.height);
        row0 = int64_t(clamp_index(my, r.height)) * r.width;
        row1 = int64_t(y1) * r.width;
    }
    UpsampleTaps at(int x, Resolution r) const {
        const int mx = x >> 1;
        const int x0 = clamp_index(mx, r.width);
        const int x1 = clamp_index((x & 1) ? mx + 1 : mx - 1, r.width);
        return {row0 + x0, row0 + x1, row1 + x0, row1 + x1};
    }
};

// The doubling tap (9, 3, 3, 1) / 16, summed in the same order as resampling::upsample_magic_at.
inline float upsample(const Map<float>& coarse, const UpsampleTaps& t) {
    const float* c = coarse.data;
    float r = 9.0f * c[t.at00];
    r += 3.0f * c[t.at10];
    r += 3.0f * c[t.at01];
    r += c[t.at11];
    return r * 0.0625f;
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
        for (int x = 0; x < fine.width; ++x) d[x] = f[x] - upsample(coarse, rows.at(x, resolution));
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
    Map<float>& p_height = *parent->height;
    Map<float>& p_deposition = *parent->deposition;
    Map<float>& p_erosion = *parent->erosion;
    const Map<float>& p_detail = *parent->detail;
    const UpsampleRows rows(y, resolution);
    for (int x = 0; x < p_height.width; ++x) {
        const int2 cell(x, y);
        const UpsampleTaps taps = rows.at(x, resolution);
        float c = upsample(*height, taps);
        const float d = p_detail.at(cell);
        float e = upsample(*deposition, taps);
        const float f = upsample(*erosion, taps);
        if (e > 0.0f) {
            if (e - d <= 0.0f) {
                // The detail stands at least as high as the deposit: restore it in part.
                const float g = max_of(0.1f, min_of(1.0f, ratio / f));
                c += g * (d - e);
                e = 0.0f;
            } else if (d > 0.0f) {
                const float g = min_of((ratio + ratio) / e - 0.25f, 1.0f) * d;
                c += g;
                e -= g;
            }
            // Otherwise a hollow lies under the deposit and stays filled.
        } else {
            c += d;
        }
        p_deposition.at(cell) = e;
        p_erosion.at(cell) = max_of(0.0f, f - d);
        p_height.at(cell) = c;
        if constexpr (M == 1) {
            parent->wetness->at(cell) = upsample(*wetness, taps);
            parent->wetness_next->at(cell) = upsample(*wetness_next, taps);
        }
    }
}

template <int M>
void SpectralLayer::reconstruct_previous_layer(float ratio) {
    platform::parallel_for(0, parent->resolution.height,
                           [&](int64_t row) { reconstruct_row<M>(ratio, static_cast<int>(row)); });
}

template void SpectralLayer::reconstruct_previous_layer<0>(float);
template void SpectralLayer::reconstruct_previous_layer<1>(float);
