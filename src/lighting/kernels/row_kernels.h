// The lighting row kernels, written once over the lane count L. Each walks a row in groups of
// L cells: a first partial group up to where its (first) output row is aligned to the group's
// size, whole groups without masks, then one last group whose lanes at or beyond the width
// read and write nothing. Lanes outside a partial group read and write nothing. Included only
// by the variant unit (see simd_ops.h).
#pragma once

#include "lighting/kernels/simd_ops.h"

namespace lighting_kernels::TELLUS_SIMD_NS {

// Cell (0, row) of a grid of the given width; 64-bit so the offset never wraps.
template <class T>
TELLUS_INLINE T* row_start(T* grid, int32_t width, int32_t row) {
    return grid + static_cast<int64_t>(row) * width;
}

// The heights a cell's 3 x 3 gradient reads, for one group of cells.
template <int L>
struct Neighbourhood {
    vfloat<L> up_left, up, up_right;
    vfloat<L> left, right;
    vfloat<L> down_left, down, down_right;
};

// A group whose left and right neighbours all lie inside the row: contiguous loads.
template <int L>
TELLUS_INLINE Neighbourhood<L> interior_neighbourhood(const float* up, const float* mid, const float* down,
                                                      int32_t x0) {
    Neighbourhood<L> n;
    n.up_left = load<vfloat<L>>(up + x0 - 1);
    n.up = load<vfloat<L>>(up + x0);
    n.up_right = load<vfloat<L>>(up + x0 + 1);
    n.left = load<vfloat<L>>(mid + x0 - 1);
    n.right = load<vfloat<L>>(mid + x0 + 1);
    n.down_left = load<vfloat<L>>(down + x0 - 1);
    n.down = load<vfloat<L>>(down + x0);
    n.down_right = load<vfloat<L>>(down + x0 + 1);
    return n;
}

// A group at a border of the row, or the partial last group: the clamped neighbours are
// gathered lane by lane for the first `active` lanes; the other lanes read nothing.
template <int L>
TELLUS_INLINE Neighbourhood<L> border_neighbourhood(const float* up, const float* mid, const float* down,
                                                    int32_t x0, int32_t active, int32_t width) {
    Neighbourhood<L> n{};
    for (int k = 0; k < active; ++k) {
        const int32_t x = x0 + k;
        const int32_t l = max_i(x - 1, 0);
        const int32_t r = min_i(x + 1, width - 1);
        n.up_left[k] = up[l];
        n.up[k] = up[x];
        n.up_right[k] = up[r];
        n.left[k] = mid[l];
        n.right[k] = mid[r];
        n.down_left[k] = down[l];
        n.down[k] = down[x];
        n.down_right[k] = down[r];
    }
    return n;
}

template <int L>
struct Normals {
    vfloat<L> x, y, z;
};

// The 3-10-3 gradient, scaled, normalised with one Newton-Raphson step from the reciprocal
// estimate. The 16- and 8-lane builds fuse the 10-weighted terms, gy^2 onto gx^2 and len * r.
template <int L>
TELLUS_INLINE Normals<L> normals_of(const Neighbourhood<L>& h, float x_factor, float y_factor, float z) {
    const vfloat<L> three = splat<L>(3.0f);
    const vfloat<L> ten = splat<L>(10.0f);
    vfloat<L> gx = mul_add(ten, h.right, three * h.up_right);
    gx = gx + three * h.down_right;
    gx = gx - three * h.up_left;
    gx = neg_mul_add(ten, h.left, gx);
    gx = gx - three * h.down_left;

    vfloat<L> gy = mul_add(ten, h.up, three * h.up_left);
    gy = gy + three * h.up_right;
    gy = gy - three * h.down_left;
    gy = neg_mul_add(ten, h.down, gy);
    gy = gy - three * h.down_right;

    gx = x_factor * gx;
    gy = y_factor * gy;
    const vfloat<L> vz = splat<L>(z);
    const vfloat<L> len = square_root(mul_add(gy, gy, gx * gx) + vz * vz);
    const vfloat<L> r = reciprocal_estimate(len);
    vfloat<L> inv = r * neg_mul_add(len, r, splat<L>(2.0f));
    inv = len == 0.0f ? splat<L>(0.0f) : inv;
    return {gx * inv, gy * inv, vz * inv};
}

// Lanes until p reaches a multiple of the group's size in bytes (0 when p is there, or is
// not float-aligned). Rows whose first group runs up to that point keep their whole groups
// within cache lines.
template <int L>
TELLUS_INLINE int32_t lanes_to_alignment(const void* p) {
    constexpr uintptr_t bytes = 4 * L;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return a % 4 ? 0 : static_cast<int32_t>((bytes - a % bytes) % bytes / 4);
}

template <int L>
void normals_row_lanes(int32_t width, int32_t height, float x_factor, float y_factor, float z,
                       const float* heights, float* normal_x, float* normal_y, float* normal_z,
                       int32_t row) {
    if (width <= 0) return;
    const float* up = row_start(heights, width, max_i(row - 1, 0));
    const float* mid = row_start(heights, width, row);
    const float* down = row_start(heights, width, min_i(row + 1, height - 1));
    float* out_x = row_start(normal_x, width, row);
    float* out_y = row_start(normal_y, width, row);
    float* out_z = row_start(normal_z, width, row);
    int32_t x0 = min_i(lanes_to_alignment<L>(out_x), width);
    if (x0 > 0) {
        const Normals<L> n = normals_of<L>(border_neighbourhood<L>(up, mid, down, 0, x0, width), x_factor,
                                           y_factor, z);
        store_first(out_x, n.x, x0);
        store_first(out_y, n.y, x0);
        store_first(out_z, n.z, x0);
    }
    for (; width - x0 >= L; x0 += L) {
        const bool interior = x0 >= 1 && x0 + L < width;
        const Neighbourhood<L> h = interior ? interior_neighbourhood<L>(up, mid, down, x0)
                                            : border_neighbourhood<L>(up, mid, down, x0, L, width);
        const Normals<L> n = normals_of<L>(h, x_factor, y_factor, z);
        store(out_x + x0, n.x);
        store(out_y + x0, n.y);
        store(out_z + x0, n.z);
    }
    if (const int32_t active = width - x0; active > 0) {
        const Normals<L> n = normals_of<L>(border_neighbourhood<L>(up, mid, down, x0, active, width), x_factor,
                                           y_factor, z);
        store_first(out_x + x0, n.x, active);
        store_first(out_y + x0, n.y, active);
        store_first(out_z + x0, n.z, active);
    }
}

// Calls group(x0, active) for every group of the row: a partial first group up to where the
// output row `aligned` is aligned, active == L for whole groups, then once with
// 0 < active < L for the partial last group.
template <int L, class Group>
TELLUS_INLINE void for_each_group(int32_t width, const float* aligned, Group&& group) {
    int32_t x0 = min_i(lanes_to_alignment<L>(aligned), width);
    if (x0 > 0) group(0, x0);
    for (; width - x0 >= L; x0 += L) group(x0, L);
    if (width - x0 > 0) group(x0, width - x0);
}

template <int L, class T>
TELLUS_INLINE auto load_group(const T* p, int32_t active) {
    typedef T v __attribute__((vector_size(4 * L)));
    return active == L ? load<v>(p) : load_first(p, active);
}
template <int L>
TELLUS_INLINE void store_group(float* p, vfloat<L> v, int32_t active) {
    if (active == L)
        store(p, v);
    else
        store_first(p, v, active);
}

template <int L>
void diffuse_row_lanes(int32_t width, float light_x, float light_y, float light_z, const float* normal_x,
                       const float* normal_y, const float* normal_z, float* out, int32_t row) {
    if (width <= 0) return;
    const float* nx = row_start(normal_x, width, row);
    const float* ny = row_start(normal_y, width, row);
    const float* nz = row_start(normal_z, width, row);
    float* o = row_start(out, width, row);
    const vfloat<L> lx = splat<L>(light_x), ly = splat<L>(light_y), lz = splat<L>(light_z);
    for_each_group<L>(width, o, [&](int32_t x0, int32_t active) {
        vfloat<L> dot = mul_add(lx, load_group<L>(nx + x0, active), ly * load_group<L>(ny + x0, active));
        dot = mul_add(lz, load_group<L>(nz + x0, active), dot);
        store_group<L>(o + x0, dot > 0.0f ? dot : splat<L>(0.0f), active);
    });
}

template <int L>
void compose_row_lanes(int32_t width, const float* diffuse, const float* shadow, const float* ao,
                       const float* red_tint, const float* green_tint, const float* blue_tint, float* red,
                       float* green, float* blue, const float* sun_color, const float* sky_color,
                       float tint_fallback, uint8_t sun_enabled, uint8_t sky_enabled, uint8_t shadows_enabled,
                       uint8_t ao_enabled, int32_t row) {
    if (width <= 0) return;
    const bool sun = sun_enabled & 1u;
    const bool sky = sky_enabled & 1u;
    const bool use_shadow = sun && (shadows_enabled & 1u);
    const bool use_ao = sky && (ao_enabled & 1u);
    const int64_t first = static_cast<int64_t>(row) * width;
    const float* tints[3] = {red_tint, green_tint, blue_tint};
    float* outs[3] = {red + first, green + first, blue + first};
    vfloat<L> sun_c[3], sky_c[3];
    for (int c = 0; c < 3; ++c) {
        sun_c[c] = splat<L>(sun_color[c]);
        sky_c[c] = splat<L>(sky_color[c]);
    }
    for_each_group<L>(width, outs[0], [&](int32_t x0, int32_t active) {
        const int64_t i = first + x0;
        vfloat<L> s = splat<L>(0.0f);
        if (sun) s = load_group<L>(diffuse + i, active) * (use_shadow ? load_group<L>(shadow + i, active) : splat<L>(1.0f));
        vfloat<L> k = splat<L>(0.0f);
        if (sky) k = use_ao ? load_group<L>(ao + i, active) : splat<L>(1.0f);
        for (int c = 0; c < 3; ++c) {
            const vfloat<L> m = tints[c] ? load_group<L>(tints[c] + i, active) : splat<L>(tint_fallback);
            store_group<L>(outs[c] + x0, m * mul_add(s, sun_c[c], k * sky_c[c]), active);
        }
    });
}

template <int L>
void resolve_accum_row_lanes(int32_t width, const int32_t* accumulation, float* out, float scale, int32_t row) {
    if (width <= 0) return;
    const int32_t* a = row_start(accumulation, width, row);
    float* o = row_start(out, width, row);
    const vfloat<L> sc = splat<L>(scale);
    for_each_group<L>(width, o, [&](int32_t x0, int32_t active) {
        vint<L> v = load_group<L>(a + x0, active);
        v = v > 0 ? v : splat_i<L>(0);
        store_group<L>(o + x0, sc * to_float<L>(v), active);
    });
}

template <int L>
void resolve_counts_row_lanes(int32_t width, const int32_t* counts, float* out, float scale, int32_t row) {
    if (width <= 0) return;
    const int32_t* a = row_start(counts, width, row);
    float* o = row_start(out, width, row);
    const vfloat<L> sc = splat<L>(scale);
    for_each_group<L>(width, o, [&](int32_t x0, int32_t active) {
        store_group<L>(o + x0, sc * to_float<L>(load_group<L>(a + x0, active)), active);
    });
}

}  // namespace lighting_kernels::TELLUS_SIMD_NS
