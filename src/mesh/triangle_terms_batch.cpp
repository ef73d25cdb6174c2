/*
 * Computes, for up to 64 queued triangles, a unit face normal and the three corner angles. add
 * stores the corners as separate x, y and z arrays. compute pads the last group of four with zeros
 * and works four lanes at a time with SSE, filling member scratch arrays with the doubled area,
 * the normal and the clamped cosines. It then takes the arccosines one triangle at a time and
 * writes zeros for any triangle whose area is not positive. Each compute empties the batch, so the
 * triangles must be added again before the next compute.
 */
#include "mesh/triangle_terms_batch.h"

#include <emmintrin.h>

#include <cmath>

namespace {

// Four triangles' values of one vector, one per SSE lane.
struct Vec {
    __m128 x, y, z;
};

Vec operator-(const Vec& a, const Vec& b) { return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)}; }
Vec scaled(const Vec& a, __m128 s) { return {_mm_mul_ps(a.x, s), _mm_mul_ps(a.y, s), _mm_mul_ps(a.z, s)}; }

// (x * x + y * y) + z * z, as dot() adds.
__m128 dot(const Vec& a, const Vec& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

Vec cross(const Vec& a, const Vec& b) {
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)), _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}

// d * (1 / |d|), as unit() computes it.
Vec unit(const Vec& d) { return scaled(d, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(dot(d, d)))); }

// std::clamp(-dot(a, b), -1, 1): v < -1 gives -1, else 1 < v gives 1, else v (NaN stays NaN).
__m128 cosine_argument(const Vec& a, const Vec& b) {
    // XOR with -0.0 flips only the sign bit of each lane, negating it.
    const __m128 v = _mm_xor_ps(dot(a, b), _mm_set1_ps(-0.0f));
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    // Ordered comparisons are false for NaN, so a NaN lane keeps v through both selects.
    const __m128 below = _mm_cmplt_ps(v, lo), above = _mm_cmplt_ps(hi, v);
    const __m128 upper = _mm_or_ps(_mm_and_ps(above, hi), _mm_andnot_ps(above, v));
    return _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, upper));
}

}  // namespace

// The padding writes indices size_ up to the next multiple of four, which stays inside the arrays
// because capacity 64 is a multiple of four. On an empty batch no loop body runs.
void TriangleTermsBatch::compute(TriangleTerms* out) {
    // The lanes after the last triangle compute on zeros; their results are not used.
    for (size_t i = size_; i % 4 != 0; ++i)
        for (int k = 0; k < 3; ++k) x_[k][i] = y_[k][i] = z_[k][i] = 0.0f;
    for (size_t i = 0; i < size_; i += 4) {
        Vec p[3];
        for (int k = 0; k < 3; ++k) p[k] = {_mm_load_ps(&x_[k][i]), _mm_load_ps(&y_[k][i]), _mm_load_ps(&z_[k][i])};
        // The cross product of (p2 - p0) and (p1 - p0), whose length is twice the triangle's area.
        const Vec c = cross(p[2] - p[0], p[1] - p[0]);
        const __m128 area2 = _mm_sqrt_ps(dot(c, c));
        const Vec n = scaled(c, _mm_div_ps(_mm_set1_ps(1.0f), area2));
        const Vec e01 = unit(p[1] - p[0]), e12 = unit(p[2] - p[1]), e20 = unit(p[0] - p[2]);
        _mm_store_ps(&area_[i], area2);
        _mm_store_ps(&normal_[0][i], n.x);
        _mm_store_ps(&normal_[1][i], n.y);
        _mm_store_ps(&normal_[2][i], n.z);
        // The angle at p0 lies between p1 - p0 and p2 - p0, but e20 points the other way, so the
        // negation restores it. For an equilateral triangle, dot(e20, e01) = -0.5, the argument is
        // 0.5 and acos gives 60 degrees.
        _mm_store_ps(&argument_[0][i], cosine_argument(e20, e01));
        _mm_store_ps(&argument_[1][i], cosine_argument(e01, e12));
        _mm_store_ps(&argument_[2][i], cosine_argument(e12, e20));
    }
    for (size_t i = 0; i < size_; ++i) {
        // A zero or NaN area fails this test, which covers degenerate triangles. The infinite or
        // NaN normal of such a lane is never read.
        if (!(area_[i] > 0.0f)) {
            out[i] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
            continue;
        }
        out[i] = {{normal_[0][i], normal_[1][i], normal_[2][i]},
                  {std::acos(argument_[0][i]), std::acos(argument_[1][i]), std::acos(argument_[2][i])}};
    }
    // The coordinate arrays keep their values and are overwritten by later adds.
    size_ = 0;
}
