// Sun light integrated over a range of days: sun positions weighted by their attenuation,
// swept over a half-size copy of the terrain and upsampled into the host grid.
#include "lighting/lighting.h"

#include "grid/resampling.h"
#include "lighting/lighting_parameters.h"
#include "lighting/normals.h"
#include "lighting/ray_sweeps.h"
#include "lighting/sun_positions.h"
#include "platform/parallel.h"

#include <stdexcept>
#include <vector>

namespace ispc_lighting {

// Needs a square grid. The heights are halved, normals are computed at half size, the irradiance
// is swept and resolved there, and the result is upsampled into out.
void Lighting::SunLightIntegral(Parameters record, float* heights, float* out, const InteropBridge& /*bridge*/) {
    if (record.width != record.height) throw std::invalid_argument("ray passes need a square grid");
    const SunSamples sun = build_sun_samples(record);

    const Resolution full{record.width, record.height};
    // Each side is halved: 5 x 5 gives 2 x 2, and a 1 x 1 grid gives 0 and throws.
    const Resolution half = full >> 1;
    if (half.width < 1 || half.height < 1) throw std::invalid_argument("grid too small for the half-size sweep");
    Map<float> host_heights(full, heights);
    const std::unique_ptr<Map<float>> hd = resampling::downsample_map_magic(&host_heights);

    const size_t cells = size_t(half.width) * size_t(half.height);
    std::vector<float> nx(cells, 0.0f), ny(cells, 0.0f), nz(cells, 0.0f);
    Parameters coarse = record;
    coarse.width = half.width;
    coarse.height = half.height;
    ispc_lighting::compute_normals(coarse, hd->data, nx.data(), ny.data(), nz.data());

    Map<float> dst(half);
    // Dropped instants count in the normaliser, so instants below the horizon darken the result.
    // With at most 1999 instants, the shift stays within int32 (about 131 million).
    const float scale = 0.67f / float(sun.instants << 16);
    // The sweep transposes these normal grids in place and restores them before returning.
    sweep_irradiance_resolved(hd->data, nx.data(), ny.data(), nz.data(), half.width,
                              sweep_directions(sun.set, sun.weights.data()), ray_scale(record, half.width), scale,
                              dst.data);

    Map<float> result(full, out);
    // Each full-size row is filled in parallel, every cell sampled from the half-size result.
    platform::parallel_for(0, full.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        for (int x = 0; x < full.width; ++x) result.at(x, y) = resampling::upsample_magic_at(&dst, int2(x, y));
    });
}

}  // namespace ispc_lighting
