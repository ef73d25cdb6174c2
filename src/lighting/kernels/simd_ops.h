// Vector types and the per-instruction-set helpers of one lighting kernel variant: gathers,
// lane masks, partial loads and stores, fused or separate multiply-adds, the reciprocal
// estimate. Included only by the variant translation unit, which is compiled once per
// instruction set with TELLUS_SIMD_LANES (16, 8, 4) and TELLUS_SIMD_NS (the variant's
// namespace) defined. Everything here lives in that namespace, so no helper built for a wide
// instruction set can be merged by the linker into a narrower variant.
#pragma once

#include <immintrin.h>

#include <cstdint>

#if !defined(TELLUS_SIMD_LANES) || !defined(TELLUS_SIMD_NS)
#error "simd_ops.h belongs to a kernel variant unit (TELLUS_SIMD_LANES, TELLUS_SIMD_NS)"
#endif

#define TELLUS_INLINE [[gnu::always_inline]] inline

namespace lighting_kernels::TELLUS_SIMD_NS {

constexpr int kLanes = TELLUS_SIMD_LANES;

template <int L>
struct VectorTypes {
    typedef float f __attribute__((vector_size(4 * L)));
    typedef int32_t i __attribute__((vector_size(4 * L)));
};
template <int L>
using vfloat = typename VectorTypes<L>::f;
template <int L>
using vint = typename VectorTypes<L>::i;

TELLUS_INLINE int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }
TELLUS_INLINE int32_t max_i(int32_t a, int32_t b) { return a < b ? b : a; }

template <int L>
TELLUS_INLINE vfloat<L> splat(float v) {
    return vfloat<L>{} + v;
}
template <int L>
TELLUS_INLINE vint<L> splat_i(int32_t v) {
    return vint<L>{} + v;
}
// 0, 1, ..., L - 1.
template <int L>
TELLUS_INLINE vint<L> lane_index() {
    vint<L> r;
    for (int k = 0; k < L; ++k) r[k] = k;
    return r;
}

template <class V>
TELLUS_INLINE V load(const void* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof(V));
    return v;
}
template <class V>
TELLUS_INLINE void store(void* p, V v) {
    __builtin_memcpy(p, &v, sizeof(V));
}

template <int L>
TELLUS_INLINE vfloat<L> to_float(vint<L> v) {
    return __builtin_convertvector(v, vfloat<L>);
}
// Truncation toward zero; only for values known to fit.
template <int L>
TELLUS_INLINE vint<L> trunc_to_int(vfloat<L> v) {
    return __builtin_convertvector(v, vint<L>);
}
template <int L>
TELLUS_INLINE vint<L> clamp_i(vint<L> v, int32_t lo, int32_t hi) {
    v = v < lo ? splat_i<L>(lo) : v;
    return v > hi ? splat_i<L>(hi) : v;
}

#if TELLUS_SIMD_LANES == 16

TELLUS_INLINE vfloat<16> gather(const float* base, vint<16> idx) {
    // The masked forms with an explicit source avoid GCC 12's uninitialised-source warnings.
    return (vfloat<16>)_mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, (__m512i)idx, base, 4);
}
TELLUS_INLINE uint32_t mask_bits(vint<16> m) { return _mm512_movepi32_mask((__m512i)m); }
TELLUS_INLINE vint<16> truncate_or_indefinite(vfloat<16> v) {
    return (vint<16>)_mm512_maskz_cvttps_epi32(0xFFFF, (__m512)v);
}
TELLUS_INLINE vfloat<16> mul_add(vfloat<16> a, vfloat<16> b, vfloat<16> c) {
    return (vfloat<16>)_mm512_fmadd_ps((__m512)a, (__m512)b, (__m512)c);
}
TELLUS_INLINE vfloat<16> neg_mul_add(vfloat<16> a, vfloat<16> b, vfloat<16> c) {
    return (vfloat<16>)_mm512_fnmadd_ps((__m512)a, (__m512)b, (__m512)c);
}
TELLUS_INLINE vfloat<16> reciprocal_estimate(vfloat<16> a) { return (vfloat<16>)_mm512_maskz_rcp14_ps(0xFFFF, (__m512)a); }
TELLUS_INLINE vfloat<16> square_root(vfloat<16> a) { return (vfloat<16>)_mm512_maskz_sqrt_ps(0xFFFF, (__m512)a); }
TELLUS_INLINE __mmask16 first_lanes(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
TELLUS_INLINE vfloat<16> load_first(const float* p, int n) {
    return (vfloat<16>)_mm512_maskz_loadu_ps(first_lanes(n), p);
}
TELLUS_INLINE vint<16> load_first(const int32_t* p, int n) {
    return (vint<16>)_mm512_maskz_loadu_epi32(first_lanes(n), p);
}
TELLUS_INLINE void store_first(float* p, vfloat<16> v, int n) {
    _mm512_mask_storeu_ps(p, first_lanes(n), (__m512)v);
}

#elif TELLUS_SIMD_LANES == 8

// The gather is written out so its index register can be chosen: the processor emulator the
// tests run on (qemu 7.2) decodes a VSIB index in ymm4 as "no index" and loads base[0] in
// every lane. The asm reads the grid through base; the mask register is consumed.
TELLUS_INLINE vfloat<8> gather(const float* base, vint<8> idx) {
    register __m256i index asm("ymm15") = (__m256i)idx;
    __m256 mask = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256 result = _mm256_setzero_ps();
    asm("vgatherdps %[mask], (%[base], %[index], 4), %[result]"
        : [result] "+x"(result), [mask] "+x"(mask)
        : [base] "r"(base), [index] "x"(index), "m"(*reinterpret_cast<const float(*)[]>(base)));
    return (vfloat<8>)result;
}
TELLUS_INLINE vint<8> truncate_or_indefinite(vfloat<8> v) { return (vint<8>)_mm256_cvttps_epi32((__m256)v); }
TELLUS_INLINE uint32_t mask_bits(vint<8> m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m)));
}
TELLUS_INLINE vfloat<8> mul_add(vfloat<8> a, vfloat<8> b, vfloat<8> c) {
    return (vfloat<8>)_mm256_fmadd_ps((__m256)a, (__m256)b, (__m256)c);
}
TELLUS_INLINE vfloat<8> neg_mul_add(vfloat<8> a, vfloat<8> b, vfloat<8> c) {
    return (vfloat<8>)_mm256_fnmadd_ps((__m256)a, (__m256)b, (__m256)c);
}
TELLUS_INLINE vfloat<8> reciprocal_estimate(vfloat<8> a) { return (vfloat<8>)_mm256_rcp_ps((__m256)a); }
TELLUS_INLINE vfloat<8> square_root(vfloat<8> a) { return (vfloat<8>)_mm256_sqrt_ps((__m256)a); }
TELLUS_INLINE __m256i first_lanes(int n) { return (__m256i)(lane_index<8>() < n); }
TELLUS_INLINE vfloat<8> load_first(const float* p, int n) {
    return (vfloat<8>)_mm256_maskload_ps(p, first_lanes(n));
}
TELLUS_INLINE vint<8> load_first(const int32_t* p, int n) {
    return (vint<8>)_mm256_maskload_epi32(reinterpret_cast<const int*>(p), first_lanes(n));
}
TELLUS_INLINE void store_first(float* p, vfloat<8> v, int n) { _mm256_maskstore_ps(p, first_lanes(n), (__m256)v); }

#elif TELLUS_SIMD_LANES == 4

// SSE2 at most (the same source also builds the SSE4.2 variant): gathers, masked loads and
// masked stores lane by lane, multiplies and adds kept separate.
TELLUS_INLINE vfloat<4> gather(const float* base, vint<4> idx) {
    return vfloat<4>{base[idx[0]], base[idx[1]], base[idx[2]], base[idx[3]]};
}
TELLUS_INLINE vint<4> truncate_or_indefinite(vfloat<4> v) { return (vint<4>)_mm_cvttps_epi32((__m128)v); }
TELLUS_INLINE uint32_t mask_bits(vint<4> m) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps((__m128i)m)));
}
TELLUS_INLINE vfloat<4> mul_add(vfloat<4> a, vfloat<4> b, vfloat<4> c) { return a * b + c; }
TELLUS_INLINE vfloat<4> neg_mul_add(vfloat<4> a, vfloat<4> b, vfloat<4> c) { return c - a * b; }
TELLUS_INLINE vfloat<4> reciprocal_estimate(vfloat<4> a) { return (vfloat<4>)_mm_rcp_ps((__m128)a); }
TELLUS_INLINE vfloat<4> square_root(vfloat<4> a) { return (vfloat<4>)_mm_sqrt_ps((__m128)a); }
template <class T>
TELLUS_INLINE auto load_first_lanes(const T* p, int n) {
    typedef T v __attribute__((vector_size(16)));
    v r = {};
    for (int k = 0; k < n; ++k) r[k] = p[k];
    return r;
}
TELLUS_INLINE vfloat<4> load_first(const float* p, int n) { return load_first_lanes(p, n); }
TELLUS_INLINE vint<4> load_first(const int32_t* p, int n) { return load_first_lanes(p, n); }
TELLUS_INLINE void store_first(float* p, vfloat<4> v, int n) {
    for (int k = 0; k < n; ++k) p[k] = v[k];
}

#else
#error "unsupported lane count"
#endif

// Truncation toward zero that saturates at the int32 range and maps NaN to 0. The processor's
// truncating conversion gives INT32_MIN for every value outside the range and for NaN, which
// is already right below the range; above it and for NaN the lanes are replaced.
template <int L>
TELLUS_INLINE vint<L> saturating_trunc(vfloat<L> v) {
    const vint<L> r = truncate_or_indefinite(v);
    const vint<L> r_high = v >= 2147483648.0f ? splat_i<L>(INT32_MAX) : r;
    return v == v ? r_high : splat_i<L>(0);
}

}  // namespace lighting_kernels::TELLUS_SIMD_NS
