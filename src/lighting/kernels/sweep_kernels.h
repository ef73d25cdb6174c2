// The light sweep kernels, written once over the lane count L. A call marches the rays
// task * per_task + i (i < count) in gangs of L rays that step in lock step; a ray is one
// entry cell of one direction (item = direction * size + entry). Positions are fixed16
// (16 fractional bits, one cell = 65536) and wrap around the grid. Lit cells get an atomic
// 32-bit addition in the output grid. Included only by the variant unit (see simd_ops.h).
//
// No multiply-add is fused here, so every variant gives the same bits.
#pragma once

#include "lighting/kernels/simd_ops.h"

namespace lighting_kernels::TELLUS_SIMD_NS {

constexpr int32_t kOne = 65536;                    // one cell in fixed16
constexpr float kFixedToCells = 1.52587890625e-5f;  // 2^-16
constexpr float kIrradianceUnit = 262144.0f;        // 2^18, a lit cell facing the light at weight 1

// Float to int32, truncating toward zero, saturating, NaN giving 0.
TELLUS_INLINE int32_t saturating_trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

TELLUS_INLINE float abs_f(float v) { return __builtin_fabsf(v); }
TELLUS_INLINE bool finite_f(float v) { return v - v == 0.0f; }

// A start offset in fixed16, kept within (-1, 2) cells: there every position of the march is
// brought back into the grid by a single wrap, so no ray can leave the grid.
TELLUS_INLINE int32_t start_offset(float o) {
    const int32_t f = saturating_trunc(o * 65536.0f);
    return f < -(kOne - 1) ? -(kOne - 1) : (f > 2 * kOne - 1 ? 2 * kOne - 1 : f);
}

// The set-up of one ray, before it joins its gang's registers.
struct RayStart {
    int32_t x = 0, y = 0, dx = 0, dy = 0;
    float dh = 0.0f;
    int32_t lit = 0;    // -1: every visited cell counts as lit, without a march decision
    int32_t unlit = -1;  // -1: no visited cell counts as lit (missing lanes start here)
    float lx = 0.0f, ly = 0.0f, lz = 0.0f, weight = 0.0f;
};

// Ray set-up of item `item` on a grid of side `size`.
TELLUS_INLINE RayStart ray_start(uint32_t item, int32_t size, const float* dir_x, const float* dir_y,
                                 const float* dir_z, const float* offset_x, const float* offset_y,
                                 const float* weights, float scale) {
    const uint32_t d = item / static_cast<uint32_t>(size);
    const int32_t s = static_cast<int32_t>(item % static_cast<uint32_t>(size));
    RayStart r;
    r.lx = dir_x[d];
    r.ly = dir_y[d];
    r.lz = dir_z[d];
    r.weight = weights ? weights[d] : 1.0f;
    r.unlit = 0;
    const bool x_major = abs_f(r.ly) < abs_f(r.lx);
    const float m = x_major ? abs_f(r.lx) : abs_f(r.ly);
    const float sx = (-r.lx) / m;
    const float sy = (-r.ly) / m;
    if (!finite_f(sx) || !finite_f(sy)) {
        // No horizontal part (or a non-finite one): nothing to march against. A vertical
        // light above the horizon lights every cell, one below it none; the ray walks its
        // row to visit each cell once.
        const bool lit = r.lx == 0.0f && r.ly == 0.0f && r.lz > 0.0f;
        r.lit = lit ? -1 : 0;
        r.unlit = lit ? 0 : -1;
        r.y = s * kOne;
        r.dx = kOne;
        return r;
    }
    r.dx = static_cast<int32_t>(sx * 65536.0f);
    r.dy = static_cast<int32_t>(sy * 65536.0f);
    r.dh = ((-r.lz) * scale) / m;
    const int32_t ox = start_offset(offset_x[d]);
    const int32_t oy = start_offset(offset_y[d]);
    const int32_t last = (size - 1) * kOne;
    if (x_major) {
        r.x = sx > 0.0f ? ox : ox + last;
        r.y = oy + s * kOne;
    } else {
        r.x = ox + s * kOne;
        r.y = sy > 0.0f ? oy : oy + last;
    }
    return r;
}

// The rays of one gang in registers.
template <int L>
struct Gang {
    vint<L> x, y, dx, dy;
    vfloat<L> dh;
    vint<L> lit, unlit;
    vfloat<L> lx, ly, lz, weight;
};

// Set-up of the items first .. first + active - 1; missing lanes stay on cell (0, 0), never
// move and never count as lit.
template <int L>
TELLUS_INLINE Gang<L> gang_start(uint32_t first, int32_t active, int32_t size, const float* dir_x,
                                 const float* dir_y, const float* dir_z, const float* offset_x,
                                 const float* offset_y, const float* weights, float scale) {
    Gang<L> g{};
    g.unlit = splat_i<L>(-1);
    for (int k = 0; k < active; ++k) {
        const RayStart r = ray_start(first + static_cast<uint32_t>(k), size, dir_x, dir_y, dir_z, offset_x,
                                     offset_y, weights, scale);
        g.x[k] = r.x;
        g.y[k] = r.y;
        g.dx[k] = r.dx;
        g.dy[k] = r.dy;
        g.dh[k] = r.dh;
        g.lit[k] = r.lit;
        g.unlit[k] = r.unlit;
        g.lx[k] = r.lx;
        g.ly[k] = r.ly;
        g.lz[k] = r.lz;
        g.weight[k] = r.weight;
    }
    return g;
}

// Bilinear height at positions in cells: taps at the truncated (not floored) cell-centre
// coordinate and the next one, both clamped to the grid, weights from the clamped index, so
// just below the low border the first two cells extrapolate.
template <int L>
TELLUS_INLINE vfloat<L> bilinear_sample(vfloat<L> x, vfloat<L> y, const float* h, int32_t size) {
    const vfloat<L> u = x - 0.5f;
    const vfloat<L> v = y - 0.5f;
    const vint<L> i = trunc_to_int<L>(u);
    const vint<L> j = trunc_to_int<L>(v);
    const vint<L> i0 = clamp_i<L>(i, 0, size - 1);
    const vint<L> i1 = clamp_i<L>(i + 1, 0, size - 1);
    const vint<L> j0 = clamp_i<L>(j, 0, size - 1);
    const vint<L> j1 = clamp_i<L>(j + 1, 0, size - 1);
    const vfloat<L> fu = u - to_float<L>(i0);
    const vfloat<L> fv = v - to_float<L>(j0);
    const vint<L> row0 = j0 * size;
    const vint<L> row1 = j1 * size;
    const vfloat<L> h00 = gather(h, row0 + i0);
    const vfloat<L> h10 = gather(h, row0 + i1);
    const vfloat<L> h01 = gather(h, row1 + i0);
    const vfloat<L> h11 = gather(h, row1 + i1);
    const vfloat<L> one = splat<L>(1.0f);
    return (one - fv) * ((one - fu) * h00 + fu * h10) + fv * ((one - fu) * h01 + fu * h11);
}

// Bilinear height at fixed16 positions.
template <int L>
TELLUS_INLINE vfloat<L> bilinear_sample(vint<L> x, vint<L> y, const float* h, int32_t size) {
    return bilinear_sample<L>(to_float<L>(x) * kFixedToCells, to_float<L>(y) * kFixedToCells, h, size);
}

// Brings positions one step outside the grid back in; returns the lanes that wrapped.
template <int L>
TELLUS_INLINE vint<L> wrap(vint<L>& x, vint<L>& y, vint<L> period) {
    const vint<L> y_low = y < 0;
    y += y_low & period;
    const vint<L> y_high = y >= period;
    y -= y_high & period;
    const vint<L> x_low = x < 0;
    x += x_low & period;
    const vint<L> x_high = x >= period;
    x -= x_high & period;
    return y_low | y_high | x_low | x_high;
}

template <int L>
TELLUS_INLINE vint<L> cell_index(vint<L> x, vint<L> y, int32_t size) {
    return (y >> 16) * size + (x >> 16);
}

// The lanes that light their cell: the strict, ordered ray < terrain test, overridden by the
// rays that need no march decision (and the missing lanes).
template <int L>
TELLUS_INLINE uint32_t lit_lanes(const Gang<L>& g, vfloat<L> ray, vfloat<L> terrain) {
    return mask_bits(((ray < terrain) | g.lit) & ~g.unlit);
}

template <int L>
void march_shadows(const float* heights, int32_t* counts, int32_t size, Gang<L> g) {
    const vint<L> period = splat_i<L>(size * kOne);
    vfloat<L> ray = bilinear_sample<L>(g.x - g.dx, g.y - g.dy, heights, size);
    for (int32_t step = 0; step < size; ++step) {
        const vint<L> wrapped = wrap<L>(g.x, g.y, period);
        ray += g.dh;
        if (mask_bits(wrapped)) {
            // Restart on the terrain just behind the new position: no shading across the border.
            const vfloat<L> restart = bilinear_sample<L>(g.x - g.dx, g.y - g.dy, heights, size) + g.dh;
            ray = wrapped ? restart : ray;
        }
        const vfloat<L> terrain = bilinear_sample<L>(g.x, g.y, heights, size);
        if (uint32_t hits = lit_lanes<L>(g, ray, terrain)) {
            const vint<L> cell = cell_index<L>(g.x, g.y, size);
            for (; hits; hits &= hits - 1) __atomic_fetch_add(counts + cell[__builtin_ctz(hits)], 1, __ATOMIC_RELAXED);
            ray = ray < terrain ? terrain : ray;
        }
        g.x += g.dx;
        g.y += g.dy;
    }
}

template <int L>
void march_irradiance(const float* heights, int32_t* accumulation, const float* normal_x, const float* normal_y,
                      const float* normal_z, int32_t size, Gang<L> g) {
    const vint<L> period = splat_i<L>(size * kOne);
    const vfloat<L> unit_weight = kIrradianceUnit * g.weight;
    vfloat<L> ray = bilinear_sample<L>(g.x - g.dx, g.y - g.dy, heights, size);
    for (int32_t step = 0; step < size; ++step) {
        const vint<L> wrapped = wrap<L>(g.x, g.y, period);
        ray += g.dh;
        if (mask_bits(wrapped)) {
            // Restart at the nearest cell's own height.
            const vint<L> cx = clamp_i<L>(g.x >> 16, 0, size - 1);
            const vint<L> cy = clamp_i<L>(g.y >> 16, 0, size - 1);
            const vfloat<L> restart = gather(heights, cy * size + cx) + g.dh;
            ray = wrapped ? restart : ray;
        }
        const vint<L> cell = cell_index<L>(g.x, g.y, size);
        const vfloat<L> terrain = gather(heights, cell);
        if (uint32_t hits = lit_lanes<L>(g, ray, terrain)) {
            const vfloat<L> dot = (gather(normal_x, cell) * g.lx + gather(normal_y, cell) * g.ly) +
                                  gather(normal_z, cell) * g.lz;
            const vint<L> add = saturating_trunc<L>(unit_weight * dot);
            for (; hits; hits &= hits - 1) {
                const int k = __builtin_ctz(hits);
                __atomic_fetch_add(accumulation + cell[k], add[k], __ATOMIC_RELAXED);
            }
            ray = ray < terrain ? terrain : ray;
        }
        g.x += g.dx;
        g.y += g.dy;
    }
}

// Runs march(gang) for every gang of the call's items.
template <int L, class March>
TELLUS_INLINE void for_each_gang(int32_t size, const float* dir_x, const float* dir_y, const float* dir_z,
                                 const float* offset_x, const float* offset_y, const float* weights, float scale,
                                 int32_t task, int32_t per_task, int32_t count, March&& march) {
    if (count <= 0 || size <= 0) return;
    const uint32_t base = static_cast<uint32_t>(task) * static_cast<uint32_t>(per_task);
    for (int32_t i = 0; i < count; i += L) {
        const int32_t active = min_i(L, count - i);
        march(gang_start<L>(base + static_cast<uint32_t>(i), active, size, dir_x, dir_y, dir_z, offset_x,
                            offset_y, weights, scale));
    }
}

template <int L>
void sweep_shadows_lanes(const float* heights, int32_t* counts, int32_t size, const float* dir_x,
                         const float* dir_y, const float* dir_z, const float* offset_x, const float* offset_y,
                         float scale, int32_t task, int32_t per_task, int32_t count) {
    for_each_gang<L>(size, dir_x, dir_y, dir_z, offset_x, offset_y, nullptr, scale, task, per_task, count,
                     [&](const Gang<L>& g) { march_shadows<L>(heights, counts, size, g); });
}

template <int L>
void sweep_irradiance_lanes(const float* heights, int32_t* accumulation, const float* normal_x,
                            const float* normal_y, const float* normal_z, int32_t size, const float* dir_x,
                            const float* dir_y, const float* dir_z, const float* offset_x, const float* offset_y,
                            const float* weights, float scale, int32_t task, int32_t per_task, int32_t count) {
    for_each_gang<L>(size, dir_x, dir_y, dir_z, offset_x, offset_y, weights, scale, task, per_task, count,
                     [&](const Gang<L>& g) {
                         march_irradiance<L>(heights, accumulation, normal_x, normal_y, normal_z, size, g);
                     });
}

}  // namespace lighting_kernels::TELLUS_SIMD_NS
