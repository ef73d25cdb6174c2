// The light sweep kernels, written once over the lane count L. A call advances ray fronts
// (RayFront: every ray of one direction, side by side) step by step. A step of a front visits
// one row of the grid, ray s on column (c0 + s) mod size, so the L rays of a lane group read
// and write consecutive cells, except where the group straddles the end of the row or meets
// the border clamp of the sampler, where it gathers. Each ray's arithmetic is that of a ray
// marched on its own: fixed16 positions that wrap around the grid, bilinear (shadows) or
// nearest (irradiance) terrain samples, the strict lit test and the truncated contribution.
// Included only by the variant unit (see simd_ops.h).
//
// No multiply-add is fused here, so every variant gives the same bits.
#pragma once

#include "lighting/kernels/lighting_kernels.h"
#include "lighting/kernels/simd_ops.h"

namespace lighting_kernels::TELLUS_SIMD_NS {

constexpr int32_t kOne = 65536;                     // one cell in fixed16
constexpr float kFixedToCells = 1.52587890625e-5f;  // 2^-16

TELLUS_INLINE int32_t clamp_s(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Every lane of m set (L is at most 16).
template <int L>
TELLUS_INLINE bool all_of(vint<L> m) {
    return mask_bits(m) == (1u << L) - 1u;
}

// The lanes of m among the first n.
template <int L>
TELLUS_INLINE vint<L> first_lanes_of(vint<L> m, int32_t n) {
    return n >= L ? m : m & (lane_index<L>() < n);
}

// Bilinear taps along the major axis, the same for every ray of a front: the two rows from the
// truncated (not floored) cell-centre coordinate, both clamped to the grid, and the weight of
// the second row taken from the clamped first.
struct MajorTaps {
    int32_t row0, row1;
    float frac;
};

TELLUS_INLINE MajorTaps major_taps(int32_t position, int32_t size) {
    const float a = float(position) * kFixedToCells - 0.5f;
    const int32_t i = static_cast<int32_t>(a);
    MajorTaps t;
    t.row0 = clamp_s(i, 0, size - 1);
    t.row1 = clamp_s(i + 1, 0, size - 1);
    t.frac = a - float(t.row0);
    return t;
}

// The same along the minor axis, per ray.
template <int L>
struct MinorTaps {
    vint<L> col0, col1;
    vfloat<L> frac;
};

template <int L>
TELLUS_INLINE MinorTaps<L> minor_taps(vint<L> position, int32_t size) {
    const vfloat<L> b = to_float<L>(position) * kFixedToCells - 0.5f;
    const vint<L> i = trunc_to_int<L>(b);
    MinorTaps<L> t;
    t.col0 = clamp_i<L>(i, 0, size - 1);
    t.col1 = clamp_i<L>(i + 1, 0, size - 1);
    t.frac = b - to_float<L>(t.col0);
    return t;
}

// Bilinear height between cell centres; just below the low border the first two cells
// extrapolate, beyond the high border the last cell holds. The weights keep the grid's own
// order, x first: on a transposed grid the major axis is x. The four taps are loaded whole
// when the lanes' columns run on by one, gathered otherwise.
template <int L, bool kTransposed>
TELLUS_INLINE vfloat<L> bilinear(const float* grid, int32_t size, const MajorTaps& a, const MinorTaps<L>& b) {
    const float* r0 = grid + static_cast<int64_t>(a.row0) * size;
    const float* r1 = grid + static_cast<int64_t>(a.row1) * size;
    const int32_t c = b.col0[0];
    vfloat<L> p0, p1, q0, q1;
    if (all_of<L>((b.col0 == lane_index<L>() + c) & (b.col1 == b.col0 + 1))) {
        p0 = load<vfloat<L>>(r0 + c);
        p1 = load<vfloat<L>>(r0 + c + 1);
        q0 = load<vfloat<L>>(r1 + c);
        q1 = load<vfloat<L>>(r1 + c + 1);
    } else {
        p0 = gather(r0, b.col0);
        p1 = gather(r0, b.col1);
        q0 = gather(r1, b.col0);
        q1 = gather(r1, b.col1);
    }
    const vfloat<L> one = splat<L>(1.0f);
    const vfloat<L> fa = splat<L>(a.frac);
    if constexpr (kTransposed)
        return (one - b.frac) * ((one - fa) * p0 + fa * q0) + b.frac * ((one - fa) * p1 + fa * q1);
    else
        return (one - fa) * ((one - b.frac) * p0 + b.frac * p1) + fa * ((one - b.frac) * q0 + b.frac * q1);
}

// Minor coordinates of the rays s0 .. s0 + L - 1 when ray 0 stands at minor0 (within the
// grid): s cells further, wrapped once, formed without leaving the int32 range.
template <int L>
TELLUS_INLINE vint<L> minor_positions(int32_t minor0, int32_t s0, int32_t period) {
    const vint<L> x = splat_i<L>(minor0 - period + s0 * kOne) + lane_index<L>() * kOne;
    return x < 0 ? x + period : x;
}

// Where a front stands in one step, after the wrap.
struct FrontStep {
    int32_t major;     // major coordinate of every ray
    int32_t minor;     // minor coordinate of ray 0
    int32_t wrapped;   // the one ray whose minor coordinate wrapped, or -1
    bool all_wrapped;  // the major coordinate wrapped: every ray restarts
};

TELLUS_INLINE FrontStep front_step(const RayFront& f, int32_t size) {
    const int32_t period = size * kOne;
    FrontStep s;
    s.all_wrapped = f.major < 0 || f.major >= period;
    s.major = f.major < 0 ? f.major + period : (f.major >= period ? f.major - period : f.major);
    const int32_t m = f.minor;
    if (f.steps == 0) {
        // Ray s starts m + s cells along: only ray 0 can start below the grid and only ray
        // size - 1 beyond it (start offsets lie within (-1, 2) cells).
        s.wrapped = m < 0 ? 0 : (m >= kOne ? size - 1 : -1);
    } else {
        // Every ray moved by the same step from within the grid: the one on the last column
        // can leave it upwards, the one on column 0 downwards.
        const int32_t previous = m - f.minor_step;
        const int32_t column = previous >> 16;
        const int32_t moved = (previous & (kOne - 1)) + f.minor_step;
        s.wrapped = moved >= kOne ? size - 1 - column : (moved < 0 ? (size - column) % size : -1);
    }
    s.minor = m < 0 ? m + period : (m >= period ? m - period : m);
    return s;
}

TELLUS_INLINE void end_step(RayFront& f, const FrontStep& s) {
    f.major = s.major + f.major_step;
    f.minor = s.minor + f.minor_step;
    ++f.steps;
}

// The lanes of the group at s0 that restart this step.
template <int L>
TELLUS_INLINE vint<L> restarting(const FrontStep& s, int32_t s0) {
    return s.all_wrapped ? splat_i<L>(-1) : (lane_index<L>() == s.wrapped - s0);
}

template <int L>
TELLUS_INLINE bool restarts_any(const FrontStep& s, int32_t s0) {
    return s.all_wrapped || static_cast<uint32_t>(s.wrapped - s0) < static_cast<uint32_t>(L);
}

// Column of ray s0 in a step whose ray 0 stands on column c0.
TELLUS_INLINE int32_t column_of(int32_t c0, int32_t s0, int32_t size) {
    return c0 + s0 < size ? c0 + s0 : c0 + s0 - size;
}

// Adds add[k] to the row's cell of every lit lane k, one lane at a time: for the lane groups
// whose cells do not run on. Kept out of line, so the whole groups keep their registers.
template <int L>
[[gnu::noinline]] void add_lit_lanes(int32_t* row, vint<L> x, uint32_t lit, vint<L> add) {
    for (; lit; lit &= lit - 1) {
        const int k = __builtin_ctz(lit);
        row[x[k] >> 16] += add[k];
    }
}

// Adds add[k] to the row's cell of every lit lane k: one load and store when the group's
// cells run on (whole). Within a front no two rays share a cell.
template <int L>
TELLUS_INLINE void add_lit(int32_t* row, int32_t column, bool whole, vint<L> x, vint<L> lit, vint<L> add) {
    if (whole)
        store(row + column, load<vint<L>>(row + column) + (add & lit));
    else if (const uint32_t bits = mask_bits(lit))
        add_lit_lanes<L>(row, x, bits, add);
}

// A call that marches only part of each row (one front cut into ray tasks) jumps to another
// row of the grid at every step, which the processor does not fetch ahead by itself: the cells
// it will reach a few steps later are requested early. Returns the offset of that row, or -1
// when the call marches whole rows.
constexpr int32_t kFetchAheadSteps = 4;

TELLUS_INLINE int64_t fetch_ahead_row(const FrontStep& st, const RayFront& f, int32_t size, int32_t first,
                                      int32_t end) {
    if (end - first >= size) return -1;
    const int32_t ahead = (st.major >> 16) + (f.major_step > 0 ? kFetchAheadSteps : -kFetchAheadSteps);
    return static_cast<int64_t>((ahead % size + size) % size) * size;
}

// Each ray starts from the terrain one step before its entry position, by the sampler's
// border rule.
template <int L, bool kTransposed>
TELLUS_INLINE void start_rays(const SweepGrid& g, RayFront& f, int32_t first, int32_t end) {
    const MajorTaps behind = major_taps(f.major - f.major_step, g.size);
    for (int32_t s0 = first; s0 < end; s0 += L) {
        const vint<L> x = splat_i<L>(f.minor - f.minor_step + s0 * kOne) + lane_index<L>() * kOne;
        store(f.ray + s0, bilinear<L, kTransposed>(g.heights, g.size, behind, minor_taps<L>(x, g.size)));
    }
}

// Where the front stands in its next step; its rays get their start heights first.
template <int L, bool kTransposed>
TELLUS_INLINE FrontStep begin_step(const SweepGrid& g, RayFront& f, int32_t first, int32_t end) {
    if (f.steps == 0) start_rays<L, kTransposed>(g, f, first, end);
    return front_step(f, g.size);
}

struct ShadowStep {
    template <int L, bool kTransposed>
    TELLUS_INLINE static void run(const SweepGrid& g, RayFront& f, int32_t first, int32_t end) {
        const int32_t size = g.size;
        const int32_t period = size * kOne;
        const FrontStep st = begin_step<L, kTransposed>(g, f, first, end);
        const MajorTaps here = major_taps(st.major, size);
        const MajorTaps behind = major_taps(st.major - f.major_step, size);
        int32_t* out = g.out + static_cast<int64_t>(st.major >> 16) * size;
        const int32_t c0 = st.minor >> 16;
        const vfloat<L> dh = splat<L>(f.dh);
        const vint<L> one = splat_i<L>(1);
        float* const rays = f.ray;
        const int64_t ahead = fetch_ahead_row(st, f, size, first, end);
        for (int32_t s0 = first; s0 < end; s0 += L) {
            const int32_t column = column_of(c0, s0, size);
            if (ahead >= 0) {
                __builtin_prefetch(g.heights + ahead + column);
                __builtin_prefetch(g.out + ahead + column, 1);
            }
            const vint<L> x = minor_positions<L>(st.minor, s0, period);
            const vfloat<L> terrain = bilinear<L, kTransposed>(g.heights, size, here, minor_taps<L>(x, size));
            vfloat<L> ray = load<vfloat<L>>(rays + s0) + dh;
            if (restarts_any<L>(st, s0)) {
                // Restart on the terrain just behind the new position: no shading across the border.
                const vfloat<L> restart =
                    bilinear<L, kTransposed>(g.heights, size, behind, minor_taps<L>(x - f.minor_step, size)) + dh;
                ray = restarting<L>(st, s0) ? restart : ray;
            }
            const bool whole = end - s0 >= L && column + L <= size;
            const vint<L> lit = first_lanes_of<L>(ray < terrain, end - s0);
            add_lit<L>(out, column, whole, x, lit, one);
            ray = ray < terrain ? terrain : ray;
            store(rays + s0, ray);
        }
        end_step(f, st);
    }
};

struct IrradianceStep {
    template <int L, bool kTransposed>
    TELLUS_INLINE static void run(const SweepGrid& g, RayFront& f, int32_t first, int32_t end) {
        const int32_t size = g.size;
        const int32_t period = size * kOne;
        const FrontStep st = begin_step<L, kTransposed>(g, f, first, end);
        const int64_t row = static_cast<int64_t>(st.major >> 16) * size;
        const float* h = g.heights + row;
        const float* nx = g.normal_x + row;
        const float* ny = g.normal_y + row;
        const float* nz = g.normal_z + row;
        int32_t* out = g.out + row;
        const int32_t c0 = st.minor >> 16;
        const vfloat<L> dh = splat<L>(f.dh);
        const vfloat<L> lx = splat<L>(f.lx), ly = splat<L>(f.ly), lz = splat<L>(f.lz);
        const vfloat<L> unit_weight = splat<L>(f.unit_weight);
        float* const rays = f.ray;
        const int64_t ahead = fetch_ahead_row(st, f, size, first, end);
        for (int32_t s0 = first; s0 < end; s0 += L) {
            const int32_t column = column_of(c0, s0, size);
            if (ahead >= 0) {
                for (const float* grid : {g.heights, g.normal_x, g.normal_y, g.normal_z})
                    __builtin_prefetch(grid + ahead + column);
                __builtin_prefetch(g.out + ahead + column, 1);
            }
            const bool whole = end - s0 >= L && column + L <= size;
            vint<L> x{};
            vfloat<L> terrain, cx, cy, cz;
            if (whole) {
                terrain = load<vfloat<L>>(h + column);
                cx = load<vfloat<L>>(nx + column);
                cy = load<vfloat<L>>(ny + column);
                cz = load<vfloat<L>>(nz + column);
            } else {
                x = minor_positions<L>(st.minor, s0, period);
                const vint<L> cell = clamp_i<L>(x >> 16, 0, size - 1);  // lanes past the end read a real cell
                terrain = gather(h, cell);
                cx = gather(nx, cell);
                cy = gather(ny, cell);
                cz = gather(nz, cell);
            }
            vfloat<L> ray = load<vfloat<L>>(rays + s0) + dh;
            // A restart begins at the nearest cell's own height.
            if (restarts_any<L>(st, s0)) ray = restarting<L>(st, s0) ? terrain + dh : ray;
            const vint<L> lit = first_lanes_of<L>(ray < terrain, end - s0);
            const vfloat<L> dot = (cx * lx + cy * ly) + cz * lz;
            add_lit<L>(out, column, whole, x, lit, saturating_trunc<L>(unit_weight * dot));
            ray = ray < terrain ? terrain : ray;
            store(rays + s0, ray);
        }
        end_step(f, st);
    }
};

// Advances every front by `steps` steps of Step (ShadowStep or IrradianceStep), one step of
// all of them at a time, so the fronts of a call share the rows they cross.
template <int L, class Step>
void march_lanes(const SweepGrid& g, RayFront* fronts, int32_t count, int32_t first, int32_t ray_count, int32_t steps) {
    if (g.size <= 0 || ray_count <= 0 || first < 0 || first >= g.size) return;
    const int32_t end = first + min_i(ray_count, g.size - first);
    for (int32_t k = 0; k < steps; ++k) {
        for (int32_t i = 0; i < count; ++i) {
            if (g.transposed)
                Step::template run<L, true>(g, fronts[i], first, end);
            else
                Step::template run<L, false>(g, fronts[i], first, end);
        }
    }
}

}  // namespace lighting_kernels::TELLUS_SIMD_NS
