// One level of the hybrid ambient-occlusion pyramid: heights, a low-pass of the terrain and
// the ambient occlusion at one resolution, linked to the next finer level.
#pragma once

#include "grid/map.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <memory>

namespace ispc_lighting {

class SpectralLayer {
public:
    // The top layer: views of the host heights, ambient-occlusion grid and normal z grid. Its
    // low-pass is never stored: the correction that runs there reads the upsampled low-pass
    // cell by cell.
    SpectralLayer(float* heights, float* ao, float* normal_z, Resolution resolution);

    // A layer of half the size of `finer`: magic-kernel downsampled heights, its own
    // ambient-occlusion and low-pass maps.
    explicit SpectralLayer(SpectralLayer& finer);

    // Moves this layer's ambient occlusion and low-pass one level up into the finer layer. When
    // the finer layer is the top, the occlusion is corrected per cell there instead, with the
    // depth term D = max((layers - 1) * 0.3, 0) for the number of layers built.
    void reconstruct(const Parameters& record, int32_t layers);

    Resolution resolution;
    std::shared_ptr<Map<float>> heights;
    std::shared_ptr<Map<float>> lowpass;
    std::unique_ptr<Map<float>> ao;
    std::unique_ptr<Map<float>> normal_z;
    SpectralLayer* finer = nullptr;

private:
    void upsample_into_finer();
    void correct_top(const Parameters& record, int32_t layers);
};

// The number of layers a hybrid pass builds: hybrid_layers, at least 1, and at most as many
// as keep the coarsest layer at one cell or more per side.
int32_t hybrid_layer_count(int32_t hybrid_layers, Resolution top);

}  // namespace ispc_lighting
