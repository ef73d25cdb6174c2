// The shape pass: a 3 x 3 filter that wears steep and convex cells down towards their lower
// neighbours and fills concave cells on gentle slopes. The change of every cell is computed
// from the unchanged heights into the scratch grid first and added afterwards.
#include "erosion/float_ops.h"
#include "erosion/parallel_erosion.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace parallel_erosion {

namespace {

// The clamped 3 x 3 neighbourhood of a cell; on the border a cell is its own neighbour.
struct Neighbourhood {
    int xl, xr, yu, yd;
    Neighbourhood(int x, int y, Resolution r)
        : xl(std::max(x - 1, 0)), xr(std::min(x + 1, r.width - 1)), yu(std::max(y - 1, 0)),
          yd(std::min(y + 1, r.height - 1)) {}
};

struct ShapeConstants {
    float r;  // the layer's cell length in height units
    float k;  // slope weight
    float shape_factor;
    float curvature_factor;
};

// Height change of cell (x, y) before the wetness factor.
float shape_change(const Map<float>& H, int x, int y, const Neighbourhood& nb, const ShapeConstants& s) {
    const float H0 = H.at(x, y);
    const float N = H.at(x, nb.yu), S = H.at(x, nb.yd), W = H.at(nb.xl, y), E = H.at(nb.xr, y);
    const float NW = H.at(nb.xl, nb.yu), NE = H.at(nb.xr, nb.yu), SW = H.at(nb.xl, nb.yd), SE = H.at(nb.xr, nb.yd);

    const float cv = H0 - ((((NE + NW) + SW) + SE) * 0.7071f + (((W + N) + E) + S)) * 0.1464472f;

    float sw = 0.0f, sd = 0.0f;
    for (const float nbh : {NW, N, NE, W, E, SW, S, SE}) {
        if (H0 > nbh) {
            const float delta = H0 - nbh;
            const float q = delta / s.r;
            sw = sw + q;
            sd = sd - q * delta;
        }
    }
    if (sw > 0.0f) sd = sd / sw;

    const float gx = ((((E + NE) + E) + SE) - (((W + NW) + W) + SW)) * 0.125f;
    const float gy = ((((S + SW) + S) + SE) - (((N + NW) + N) + NE)) * 0.125f;
    const float g = std::sqrt(gy * gy + gx * gx);

    const float q9 = (s.k * s.k) * 0.9f;
    const float R = ((g * (1.0f - q9)) - (q9 * sd)) * s.k;
    const float v = (max_of(0.0f, R - s.r * 0.3f) * 0.7f + max_of(0.0f, R - s.r) * 30.0f) +
                    (((1.0f - s.k) * 0.02f) * s.curvature_factor) * cv;
    return max_of(sd, v * -1.0f) * s.shape_factor;
}

// Adds the staged change to the heights and clears the scratch grid.
void add_scratch(Map<float>& heights, Map<float>& scratch) {
    platform::parallel_for(0, heights.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        float* h = &heights.at(0, y);
        float* dh = &scratch.at(0, y);
        for (int x = 0; x < heights.width; ++x) {
            h[x] += dh[x];
            dh[x] = 0.0f;
        }
    });
}

}  // namespace

template <int M>
void ParallelErosion::shape(SpectralLayer& layer) {
    Map<float>& H = *layer.height;
    Map<float>& scratch = *layer.scratch;
    Map<float>& erosion = *layer.erosion;
    const Resolution res = layer.resolution;
    const ShapeConstants s{(params.terrain_size / params.vertical_scale) / static_cast<float>(H.width),
                           params.shape_slope_weight, shape_factor, curvature_factor};

    if constexpr (M == 1) {
        Map<float>& flow = *layer.flow;
        Map<float>& wet = *layer.wetness;
        platform::parallel_for(0, res.height, [&](int64_t row) {
            const int y = static_cast<int>(row);
            for (int x = 0; x < res.width; ++x) {
                const float fw = min_of(1.0f, 0.25f * flow.at(x, y));
                if (fw > wet.at(x, y)) wet.at(x, y) = fw;
            }
        });
    }

    platform::parallel_for(0, res.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        for (int x = 0; x < res.width; ++x) {
            const Neighbourhood nb(x, y, res);
            float dh = shape_change(H, x, y, nb, s);
            if constexpr (M == 1) {
                // Wetness spreads from a wet cell to the cells above it by more than a set drop.
                const Map<float>& wet = *layer.wetness;
                const float H0 = H.at(x, y);
                const float te = H0 - s.r * 0.35773504f;
                const float td = H0 - (s.r * 0.35773504f) * 1.4142135f;
                float w = wet.at(x, y);
                auto spread = [&](int nx, int ny, float threshold) {
                    if (H.at(nx, ny) < threshold) w = std::max(w, wet.at(nx, ny));
                };
                spread(x, nb.yu, te);
                spread(nb.xl, y, te);
                spread(nb.xr, y, te);
                spread(x, nb.yd, te);
                spread(nb.xl, nb.yu, td);
                spread(nb.xr, nb.yu, td);
                spread(nb.xl, nb.yd, td);
                spread(nb.xr, nb.yd, td);
                layer.wetness_next->at(x, y) = w;
                dh = dh * w;
            }
            scratch.at(x, y) = dh;
            erosion.at(x, y) += dh;
        }
    });

    add_scratch(H, scratch);
    if constexpr (M == 1) std::swap(layer.wetness, layer.wetness_next);
}

template void ParallelErosion::shape<0>(SpectralLayer&);
template void ParallelErosion::shape<1>(SpectralLayer&);

}  // namespace parallel_erosion
