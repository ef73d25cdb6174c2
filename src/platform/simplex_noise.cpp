#include "platform/simplex_noise.h"

#include <cmath>

namespace platform {

namespace {

// Skew and unskew factors of the 3-D simplex grid: (sqrt(4) - 1) / 3 and (1 - 1 / sqrt(4)) / 3.
constexpr float skew = 1.0f / 3.0f;
constexpr float unskew = 1.0f / 6.0f;

// Squared radius of each corner's kernel. With 0.5 a kernel vanishes on the faces of the
// simplices around its corner, so the noise is continuous.
constexpr float kernel_radius2 = 0.5f;

// One over the largest sum the four kernels can reach with these gradients (0.0130072, found
// by maximising over the simplex for the best gradient at every corner), rounded down a little
// so that the result stays inside [-1, 1].
constexpr float output_scale = 76.8f;

// The twelve gradients: the midpoints of the edges of the cube [-1, 1]^3.
constexpr float grad_x[12] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
constexpr float grad_y[12] = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1};
constexpr float grad_z[12] = {0, 0, 0, 0, 1, 1, -1, -1, 1, 1, -1, -1};

// Lattice coordinate below v; held within +-2^30 so that neighbouring corners and their sums
// stay representable (NaN gives 0).
inline int32_t lattice_floor(float v) {
    const float f = std::floor(v);
    if (!(f > -1073741824.0f)) return f != f ? 0 : -1073741824;
    if (!(f < 1073741824.0f)) return 1073741824;
    return static_cast<int32_t>(f);
}

// Index 0..11 of the gradient at a lattice corner: the corner and the seed are mixed by odd
// multipliers and an avalanche finaliser, then mapped onto 12 by a multiply-shift.
inline int gradient_index(uint32_t seed, int32_t i, int32_t j, int32_t k) {
    uint32_t h = seed * 0x27D4EB2Fu;
    h ^= static_cast<uint32_t>(i) * 0x9E3779B1u;
    h = (h ^ (h >> 15)) * 0x85EBCA77u;
    h ^= static_cast<uint32_t>(j) * 0xC2B2AE3Du;
    h = (h ^ (h >> 13)) * 0x165667B1u;
    h ^= static_cast<uint32_t>(k) * 0xD3A2646Cu + 0x2F0B3A49u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<int>((uint64_t{h} * 12u) >> 32);
}

inline float corner(uint32_t seed, int32_t i, int32_t j, int32_t k, float dx, float dy, float dz) {
    float t = kernel_radius2 - dx * dx - dy * dy - dz * dz;
    if (t <= 0.0f) return 0.0f;
    const int g = gradient_index(seed, i, j, k);
    t = t * t;
    return t * t * (grad_x[g] * dx + grad_y[g] * dy + grad_z[g] * dz);
}

}  // namespace

float simplex_noise(int32_t seed, float x, float y, float z) {
    // Which skewed unit cube holds the point, and its offset from the cube's first corner.
    const float s = (x + y + z) * skew;
    const int32_t i = lattice_floor(x + s);
    const int32_t j = lattice_floor(y + s);
    const int32_t k = lattice_floor(z + s);
    const float t = static_cast<float>(int64_t{i} + j + k) * unskew;
    const float x0 = x - (static_cast<float>(i) - t);
    const float y0 = y - (static_cast<float>(j) - t);
    const float z0 = z - (static_cast<float>(k) - t);

    // The cube splits into six simplices; the order of the offsets picks the one holding the
    // point, whose second and third corners are (i1, j1, k1) and (i2, j2, k2) from the first.
    int32_t i1, j1, k1, i2, j2, k2;
    if (x0 >= y0) {
        if (y0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        } else if (x0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
        } else {
            i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
        }
    } else {
        if (y0 < z0) {
            i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
        } else if (x0 < z0) {
            i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
        } else {
            i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
    }

    const uint32_t u = static_cast<uint32_t>(seed);
    float n = corner(u, i, j, k, x0, y0, z0);
    n += corner(u, i + i1, j + j1, k + k1, x0 - static_cast<float>(i1) + unskew, y0 - static_cast<float>(j1) + unskew,
                z0 - static_cast<float>(k1) + unskew);
    n += corner(u, i + i2, j + j2, k + k2, x0 - static_cast<float>(i2) + 2.0f * unskew,
                y0 - static_cast<float>(j2) + 2.0f * unskew, z0 - static_cast<float>(k2) + 2.0f * unskew);
    n += corner(u, i + 1, j + 1, k + 1, x0 - 1.0f + 3.0f * unskew, y0 - 1.0f + 3.0f * unskew,
                z0 - 1.0f + 3.0f * unskew);
    return n * output_scale;
}

void FractalNoise::set_octaves(int n) {
    octaves_ = n < 1 ? 1 : n;
    float amplitude = 1.0f;
    float sum = 1.0f;
    for (int o = 1; o < octaves_; ++o) {
        amplitude *= gain;
        sum += amplitude;
    }
    bound_ = 1.0f / sum;
}

float FractalNoise::fractal(float x, float y, float z) const {
    // Each octave has its own seed so that the octaves are not copies of each other.
    uint32_t seed = static_cast<uint32_t>(seed_);
    float sum = simplex_noise(static_cast<int32_t>(seed), x, y, z);
    float amplitude = 1.0f;
    for (int o = 1; o < octaves_; ++o) {
        x *= lacunarity;
        y *= lacunarity;
        z *= lacunarity;
        amplitude *= gain;
        ++seed;
        sum += simplex_noise(static_cast<int32_t>(seed), x, y, z) * amplitude;
    }
    return sum * bound_;
}

void FractalNoise::fill_row(float* out, int count, int row) const {
    const float y = static_cast<float>(row) * frequency_;
    for (int x = 0; x < count; ++x) out[x] = fractal(static_cast<float>(x) * frequency_, y, 0.0f);
}

}  // namespace platform
