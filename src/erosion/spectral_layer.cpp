#include "erosion/spectral_layer.h"

#include "erosion/float_ops.h"
#include "grid/resampling.h"
#include "platform/parallel.h"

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
    Map<float>* coarse = height.get();
    platform::parallel_for(0, parent->resolution.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        for (int x = 0; x < fine.width; ++x)
            detail_grid.at(x, y) = fine.at(x, y) - resampling::upsample_magic_at(coarse, int2(x, y));
    });
}

void SpectralLayer::make_working_grids() {
    scratch = zeroed_grid<float>(resolution);
    accumulator = zeroed_grid<int>(resolution);
    pending = zeroed_grid<int>(resolution);
    weight = zeroed_grid<int>(resolution);
}

template <int M>
void SpectralLayer::reconstruct_row(float ratio, int y) {
    Map<float>& p_height = *parent->height;
    Map<float>& p_deposition = *parent->deposition;
    Map<float>& p_erosion = *parent->erosion;
    const Map<float>& p_detail = *parent->detail;
    for (int x = 0; x < p_height.width; ++x) {
        const int2 cell(x, y);
        float c = resampling::upsample_magic_at(height.get(), cell);
        const float d = p_detail.at(cell);
        float e = resampling::upsample_magic_at(deposition.get(), cell);
        const float f = resampling::upsample_magic_at(erosion.get(), cell);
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
            parent->wetness->at(cell) = resampling::upsample_magic_at(wetness.get(), cell);
            parent->wetness_next->at(cell) = resampling::upsample_magic_at(wetness_next.get(), cell);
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
