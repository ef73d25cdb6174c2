#include "lighting/shadow_samples.h"

#include "platform/xorshift32.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ispc_lighting {

float2 square_normalize(float2 v) {
    const float m = std::fmax(std::fabs(v.x), std::fabs(v.y));
    return {v.x / m, v.y / m};
}

int64_t shadow_sample_count_for(int32_t setting) {
    if (setting == -8) return 8;
    if (setting == -4) return 4;
    if (setting < 0) return 0;
    const int64_t c = setting;
    // Beyond 2^30 rings the count no longer fits; no sweep could number that many rays anyway.
    if (c > (int64_t{1} << 30)) return std::numeric_limits<int64_t>::max();
    return 1 + 3 * c * (c + 1);
}

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 normalized(Vec3 v) {
    const float k = rsqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x * k, v.y * k, v.z * k};
}

// Sixteenths of a cell, in drawing order.
constexpr float pattern8[8][2] = {{1, 5}, {3, 9}, {5, 3}, {7, 15}, {9, 1}, {11, 13}, {13, 7}, {15, 11}};
constexpr float pattern4[4][2] = {{0.625f, 0.125f}, {0.125f, 0.375f}, {0.875f, 0.625f}, {0.375f, 0.875f}};

}  // namespace

SampleSet build_shadow_samples(int32_t setting, float sun_size, float lx, float ly, float lz) {
    const int64_t n = shadow_sample_count_for(setting);
    if (n <= 0) throw std::invalid_argument("shadow sample setting without samples");
    SampleSet set;
    set.resize(static_cast<size_t>(n));

    if (setting == -8) {
        for (int i = 0; i < 8; ++i) set.set(i, lx, ly, lz, pattern8[i][0] * 0.0625f, pattern8[i][1] * 0.0625f);
        return set;
    }
    if (setting == -4) {
        for (int i = 0; i < 4; ++i) set.set(i, lx, ly, lz, pattern4[i][0], pattern4[i][1]);
        return set;
    }

    const int c = setting;
    // Distance of the disk's plane: the cotangent of half the angular diameter.
    const float d = sun_size == 0.0f ? 1e19f : std::tan((180.0f - sun_size) * 0.008726646f);

    // Frame of the disk: T1 horizontal and across the light, T2 completing it. A vertical
    // light has no horizontal part to cross; any horizontal axis then serves.
    const Vec3 L{lx, ly, lz};
    const Vec3 across{ly, -lx, 0.0f};
    const Vec3 t1 = (across.x * across.x + across.y * across.y + across.z * across.z) == 0.0f
                        ? Vec3{1.0f, 0.0f, 0.0f}
                        : normalized(across);
    const Vec3 t2 = normalized(Vec3{L.y * t1.z - L.z * t1.y, L.z * t1.x - L.x * t1.z, L.x * t1.y - L.y * t1.x});

    set.set(0, lx, ly, lz, 0.5f, 0.5f);
    if (c == 0) return set;

    xorshift32 rng;
    const float cf = float(c);
    size_t j = 1;
    for (int i = 1; i <= c; ++i) {
        const float fi = float(i);
        for (int k = 0; k < 6 * i; ++k) {
            const float r = rng.next();
            const float angle = (r * 0.6f + float(k)) / fi * 1.0471976f;
            const float cs = std::cos(angle);
            const float sn = std::sin(angle);
            const float2 q = square_normalize(float2(cs, sn));
            const float2 rotated(q.x * 0.8944272f - q.y * 0.4472136f, q.y * 0.8944272f + q.x * 0.4472136f);
            const float2 offset = rotated * 0.5f + float2(0.5f, 0.5f);
            const Vec3 D{((fi * t1.x) * cs) / cf + ((fi * t2.x) * sn) / cf + d * L.x,
                         ((fi * t1.y) * cs) / cf + ((fi * t2.y) * sn) / cf + d * L.y,
                         ((fi * t1.z) * cs) / cf + ((fi * t2.z) * sn) / cf + d * L.z};
            const Vec3 dir = normalized(D);
            set.set(j, dir.x, dir.y, dir.z, offset.x, offset.y);
            ++j;
        }
    }
    return set;
}

}  // namespace ispc_lighting
