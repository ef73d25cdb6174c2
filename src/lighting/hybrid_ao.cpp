// The multi-resolution ambient occlusion of the lighting processor: trace on a coarse copy of
// the terrain, bring the result back up level by level and correct it per cell at the top.
#include "lighting/lighting.h"

#include "lighting/lighting_parameters.h"
#include "lighting/normals.h"
#include "lighting/ray_sweeps.h"
#include "lighting/ao_layer.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ispc_lighting {

void Lighting::hybrid_ao() {
    // The sweep takes a single side n, so width and height must match.
    if (params.width != params.height) throw std::invalid_argument("ray passes need a square grid");
    // The sweep output is scaled by 1 / (ao_total << 16); with 642 directions that is 1 /
    // 42074112.
    const float scale = 1.0f / float(ao_total << 16);
    const int32_t layers = hybrid_layer_count(params.hybrid_layers, Resolution{params.width, params.height});

    SpectralLayer top(heights.data, ao.data, normal_z.data, Resolution{params.width, params.height});
    // Each layer is held through unique_ptr, so its address stays fixed; the finer pointers of
    // coarser layers depend on that.
    std::deque<std::unique_ptr<SpectralLayer>> coarser;
    for (int32_t i = 1; i < layers; ++i) {
        SpectralLayer& from = coarser.empty() ? top : *coarser.back();
        coarser.push_back(std::make_unique<SpectralLayer>(from));
    }

    // With one layer, the top itself is traced at full resolution.
    SpectralLayer& bottom = coarser.empty() ? top : *coarser.back();
    const int32_t n = bottom.resolution.width;
    const int32_t m = bottom.resolution.height;
    {
        const size_t cells = size_t(n) * size_t(m);
        const float* bottom_heights = bottom.heights->data;
        std::vector<float> nx, ny, nz;
        float* normal_xs = normal_x.data;
        float* normal_ys = normal_y.data;
        float* normal_zs = normal_z.data;
        // Normals are recomputed from the coarse heights, because the host normals have the top's
        // size.
        if (!coarser.empty()) {
            // The full-resolution normals serve when the top is traced itself.
            nx.assign(cells, 0.0f);
            ny.assign(cells, 0.0f);
            nz.assign(cells, 0.0f);
            Parameters coarse = params;
            coarse.width = n;
            coarse.height = m;
            ispc_lighting::compute_normals(coarse, bottom_heights, nx.data(), ny.data(), nz.data());
            normal_xs = nx.data();
            normal_ys = ny.data();
            normal_zs = nz.data();
        }
        const SweepDirections dirs{ao_dir_x.data(),    ao_dir_y.data(), ao_dir_z.data(), ao_offset_x.data(),
                                   ao_offset_y.data(), nullptr,         ao_direction_count};
        // Tracing writes straight into the bottom layer's ao map, which is the host grid when only
        // one layer exists.
        sweep_irradiance_resolved(bottom_heights, normal_xs, normal_ys, normal_zs, n, dirs, ray_scale(params, n), scale,
                                  bottom.ao->data);
    }
    // The bottom's low-pass shares its heights instead of copying them, and the lowpass map
    // allocated for it is released.
    bottom.lowpass = bottom.heights;

    // Coarsest first: each layer fills its finer neighbour before it is destroyed, and the top is
    // corrected last. With one layer this loop does nothing and the traced occlusion is final.
    while (!coarser.empty()) {
        coarser.back()->reconstruct(params, layers);
        coarser.pop_back();
    }
}

}  // namespace ispc_lighting
