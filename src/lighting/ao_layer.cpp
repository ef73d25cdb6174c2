/*
 * Builds and unwinds the levels of the ambient-occlusion pyramid. Each coarser layer halves the
 * heights of the layer it was built from. reconstruct either upsamples a layer's occlusion and
 * low-pass into its finer neighbour or, when that neighbour is the top, writes the corrected
 * occlusion into the top's grid. Layers are linked only through the finer pointer, so reconstruct
 * has to run from the coarsest layer up while each finer layer is still alive.
 */
#include "lighting/ao_layer.h"

#include "grid/resampling.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>

namespace ispc_lighting {

SpectralLayer::SpectralLayer(float* heights_, float* ao_, float* normal_z_, Resolution r)
    : resolution(r), heights(std::make_shared<Map<float>>(r, heights_)), ao(std::make_unique<Map<float>>(r, ao_)),
      normal_z(std::make_unique<Map<float>>(r, normal_z_)) {}

// normal_z stays null on coarser layers; correct_top reads only the top layer's.
SpectralLayer::SpectralLayer(SpectralLayer& finer_layer)
    : resolution(finer_layer.resolution >> 1), heights(resampling::downsample_map_magic(finer_layer.heights.get())),
      lowpass(std::make_shared<Map<float>>(resolution)), ao(std::make_unique<Map<float>>(resolution)),
      finer(&finer_layer) {}

void SpectralLayer::reconstruct(const Parameters& record, int32_t layers) {
    // A finer layer that has its own finer neighbour is not the top, so it only needs its ao and
    // lowpass maps filled.
    if (finer->finer) upsample_into_finer();
    else correct_top(record, layers);
}

void SpectralLayer::upsample_into_finer() {
    Map<float>& f_ao = *finer->ao;
    Map<float>& f_low = *finer->lowpass;
    platform::parallel_for(0, finer->resolution.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        for (int x = 0; x < finer->resolution.width; ++x) {
            f_ao.at(x, y) = resampling::upsample_magic_at(ao.get(), int2(x, y));
            f_low.at(x, y) = resampling::upsample_magic_at(lowpass.get(), int2(x, y));
        }
    });
}

void SpectralLayer::correct_top(const Parameters& record, int32_t layers) {
    SpectralLayer& top = *finer;
    // V uses this layer's width, not the top's: with extent 1000, width 500 and height_scale 1, V
    // is 2, k1 is 0.02 and k2 is 0.5.
    const float V = record.extent / (float(resolution.width) * record.height_scale);
    const float k1 = 0.04f / V;
    const float k2 = 1.0f / V;
    // Layer count 2 gives D = 0.3, and 4 gives 0.9.
    const float D = std::max(float(layers - 1) * 0.3f, 0.0f);
    const int w = top.resolution.width;
    const int h = top.resolution.height;
    Map<float>& hm = *top.heights;
    Map<float>& out = *top.ao;
    Map<float>& nz = *top.normal_z;
    platform::parallel_for(0, h, [&](int64_t row) {
        const int y = static_cast<int>(row);
        const int yu = std::max(y - 1, 0);
        const int yd = std::min(y + 1, h - 1);
        for (int x = 0; x < w; ++x) {
            const int xl = std::max(x - 1, 0);
            const int xr = std::min(x + 1, w - 1);
            const float c = resampling::upsample_magic_at(ao.get(), int2(x, y));
            const float l = resampling::upsample_magic_at(lowpass.get(), int2(x, y));
            const float hc = hm.at(x, y);
            const float e = nz.at(x, y);

            // Height above the smoothed terrain, raised cells counting more.
            float d = (hc - l) * k1;
            if (d > 0.0f) d = d * 1.7f;

            // Height above the weighted mean of the eight neighbours, in cell sizes.
            const float edges = ((hm.at(xl, y) + hm.at(x, yu)) + hm.at(x, yd)) + hm.at(xr, y);
            const float corners = ((hm.at(xr, yu) + hm.at(xl, yu)) + hm.at(xl, yd)) + hm.at(xr, yd);
            // The weights, 1/6 per edge and 1/12 per corner, sum to 1, so a flat neighbourhood
            // gives v = 0.
            float v = ((hc - edges * 0.16666667f) - corners * 0.083333336f) * k2;
            // After the clamp and the scaling, v lies in [-0.35, 0.35].
            v = std::min(std::max(v, -0.5f), 0.5f) * 0.7f;

            // Convex cells add at half weight and concave ones subtract at 1.5: with D = 0.3 and v
            // = 0.35, d grows by 0.0525.
            d = d + D * v * (v > 0.0f ? 0.5f : 1.5f);
            // Raised cells scale by 1 + d and lowered ones shrink through exp(d). The normal term
            // is 0 at e = 1 and darkens more steeply sloped cells as D grows.
            const float a = (d > 0.0f ? d + 1.0f : 1.0f) * std::exp((e * 0.7f - 0.7f) * D + std::min(d, 0.0f)) * c;
            out.at(x, y) = std::min(a, 1.0f);
        }
    });
}

// Each step halves the sides. With a request of 5 on 6 x 6, it stops at 3 (sides 6, 3, 1) because
// the next level would have a side of 0. A request of 0 or less still gives 1.
int32_t hybrid_layer_count(int32_t hybrid_layers, Resolution top) {
    int32_t layers = 1;
    Resolution r = top;
    while (layers < hybrid_layers) {
        const Resolution next = r >> 1;
        if (next.width < 1 || next.height < 1) break;
        r = next;
        ++layers;
    }
    return layers;
}

}  // namespace ispc_lighting
