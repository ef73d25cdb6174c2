// The box-blur kernel, written once over its lane count. Only box_blur_variant.cpp includes
// this file; that unit is compiled once per instruction set with TELLUS_SIMD_NS naming the
// variant. Everything here lives inside the variant's namespace and every helper is forced
// inline, so no two variants can end up sharing one out-of-line copy of a helper.
//
// One lane blurs one line. A line's window sum is held exactly as a 64-bit fixed-point
// number and moved along the line one cell per output (a running sum), so the work per line
// is proportional to its length plus the radius, and no error builds up along it.
//
// Samples are converted to fixed point with 28 fraction bits after scaling by 2^-k, k being
// the least exponent that keeps every product and sum of the line inside 64 bits (k is 0
// for every line of magnitude below 2^7 / (r + 2)); the output multiplies 2^k back in.
// NaN and infinite samples enter the sum as 0 and are counted in a second running sum, so
// only the windows that hold them come out non-finite.
#pragma once

#include <immintrin.h>

#include <cstdint>

#ifndef TELLUS_SIMD_NS
#error "box_blur_kernel.h is compiled once per variant, with TELLUS_SIMD_NS set"
#endif

// The lane vectors of the 8- and 4-lane variants are wider than their registers; the helpers
// that pass them are all inlined, so no call across these units ever uses that ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace blur_kernels::TELLUS_SIMD_NS {

#define TELLUS_BLUR_INLINE [[gnu::always_inline]] inline

template <class T, int N>
using vec [[gnu::vector_size(N * sizeof(T))]] = T;

template <class To, class From>
TELLUS_BLUR_INLINE To bits(const From& v) {
    return __builtin_bit_cast(To, v);
}

// 2^e as a double, for -1022 <= e <= 1023.
TELLUS_BLUR_INLINE double power_of_two(int32_t e) { return bits<double>(uint64_t(1023 + e) << 52); }

// Signed 64-bit lanes to double, rounded to nearest.
template <int N>
TELLUS_BLUR_INLINE vec<double, N> to_double(const vec<int64_t, N>& s) {
#if defined(__AVX512DQ__)
    return __builtin_convertvector(s, vec<double, N>);
#else
    // Both halves convert exactly through the bit pattern of 2^52-scaled doubles; the one
    // addition at the end rounds once, as a direct conversion would.
    using D = vec<double, N>;
    const vec<int64_t, N> high = s >> 32;
    const vec<int64_t, N> low = s & 0xffffffff;
    const D high_d = bits<D>(high + 0x4338000000000000) - 0x1.8p52;
    const D low_d = bits<D>(low | 0x4330000000000000) - 0x1p52;
    return high_d * 0x1p32 + low_d;
#endif
}

// Double lanes of magnitude below 2^51 to signed 64-bit, truncated toward zero.
template <int N>
TELLUS_BLUR_INLINE vec<int64_t, N> to_int64_toward_zero(const vec<double, N>& x) {
#if defined(__AVX512DQ__)
    return __builtin_convertvector(x, vec<int64_t, N>);
#else
    using D = vec<double, N>;
    using I = vec<int64_t, N>;
    const D magic = D{} + 0x1.8p52;
    const D shifted = x + magic;  // x rounded to the nearest integer, in the low mantissa bits
    const D nearest = shifted - magic;
    I n = bits<I>(shifted) - bits<I>(magic);
    // Where rounding went away from zero, step back by one toward zero.
    const I magnitude = I{} + INT64_MAX;
    const I away = bits<D>(bits<I>(nearest) & magnitude) > bits<D>(bits<I>(x) & magnitude);
    const I toward_zero = (x < 0.0) | 1;  // -1 below zero, +1 otherwise
    n -= away & toward_zero;
    return n;
#endif
}

// One sample from every line of a group: p[offsets[lane]]. The 16-lane variant uses the
// hardware gather; the others load lane by lane. (The 8-lane variant could gather too, but
// qemu 7.2, which runs it in the tests on an emulated processor without AVX-512, computes
// wrong lanes for vgatherdps in some register contexts.)
template <int N>
TELLUS_BLUR_INLINE vec<float, N> gather(const float* p, const vec<int32_t, N>& offsets) {
#if defined(__AVX512F__)
    static_assert(N == 16);
    return bits<vec<float, N>>(
        _mm512_mask_i32gather_ps(_mm512_setzero_ps(), __mmask16(0xffff), bits<__m512i>(offsets), p, 4));
#else
    vec<float, N> v;
    for (int i = 0; i < N; ++i) v[i] = p[offsets[i]];
    return v;
#endif
}

// The first `count` lanes of y to p[0 .. count - 1]; the other lanes write nothing.
template <int N>
TELLUS_BLUR_INLINE void store(float* p, const vec<float, N>& y, int32_t count) {
    if (count == N) {
        __builtin_memcpy(p, &y, sizeof y);
        return;
    }
    for (int i = 0; i < count; ++i) p[i] = y[i];
}

// The largest finite magnitude of a line, as float bits, and whether the line holds a NaN
// or an infinity.
template <int N>
TELLUS_BLUR_INLINE void scan_line(const float* p, int32_t length, uint32_t& largest, bool& nonfinite) {
    using U = vec<uint32_t, N>;
    const U infinity = U{} + 0x7f800000u;
    U top{}, bad{};
    int32_t i = 0;
    for (; i + N <= length; i += N) {
        U u;
        __builtin_memcpy(&u, p + i, sizeof u);
        u &= 0x7fffffffu;
        bad |= bits<U>(u >= infinity);
        const U finite = u < infinity ? u : U{};
        top = finite > top ? finite : top;
    }
    uint32_t t = 0, b = 0;
    for (int lane = 0; lane < N; ++lane) {
        t = top[lane] > t ? top[lane] : t;
        b |= bad[lane];
    }
    for (; i < length; ++i) {
        const uint32_t u = bits<uint32_t>(p[i]) & 0x7fffffffu;
        if (u >= 0x7f800000u) b = 1;
        else if (u > t) t = u;
    }
    largest = t;
    nonfinite = b != 0;
}

// The least k >= 0 with largest * 2^-k below bound.
TELLUS_BLUR_INLINE int32_t scale_exponent(uint32_t largest_bits, double bound) {
    double m = double(bits<float>(largest_bits));
    int32_t k = 0;
    while (m >= bound) {
        m *= 0.5;
        ++k;
    }
    return k;
}

// What every line of one call shares.
struct Window {
    float* dst;
    int32_t length;      // samples per line
    int32_t line_count;  // row length of dst
    int32_t r;           // whole cells on each side of the centre
    int64_t ftap_mul;    // weight of the fractional edge cells, in units of 2^-shift
    int64_t ctap_mul;    // one minus that weight
    double norm;         // 1 / (sum of the weights)
};

// The lines of one group: where their samples are and their fixed-point scales.
template <int N, bool Track>
struct Group {
    using F = vec<float, N>;
    using I32 = vec<int32_t, N>;
    using I = vec<int64_t, N>;
    using D = vec<double, N>;

    const float* base;  // sample 0 of the group's first line
    I32 offsets;        // lane -> offset of its line from base (idle lanes repeat the last line)
    D to_fixed;         // 2^(28 - k) per lane
    D from_fixed;       // 2^(k - 28) per lane
    float* out;         // dst + first line of the group
    int32_t count;      // lines in use

    // The fixed-point samples at position pos of every line. With Track, a non-finite
    // sample reads as 0 and its kind goes to `kind`: +inf 1, -inf 2^32, NaN both.
    TELLUS_BLUR_INLINE I fixed(int32_t pos, I& kind) const {
        F v = gather<N>(base + pos, offsets);
        if constexpr (Track) {
            const I32 raw = bits<I32>(v);
            const I32 magnitude = raw & 0x7fffffff;
            const I32 nonfinite = magnitude >= 0x7f800000;
            const I32 nan = magnitude > 0x7f800000;
            const I32 negative = raw < 0;
            const I32 up = nonfinite & (nan | ~negative) & 1;
            const I32 down = nonfinite & (nan | negative) & 1;
            kind = __builtin_convertvector(up, I) + (__builtin_convertvector(down, I) << 32);
            v = nonfinite ? F{} : v;
        }
        return to_int64_toward_zero<N>(__builtin_convertvector(v, D) * to_fixed);
    }

    // Output j of every line: the sum back to floating point, normalised, stored as row j.
    // A window holding non-finite samples gives what adding them would give.
    TELLUS_BLUR_INLINE void emit(const Window& w, int32_t j, const I& sum, const I& kinds) const {
        F y = __builtin_convertvector((to_double<N>(sum) * from_fixed) * w.norm, F);
        if constexpr (Track) {
            const I32 up = __builtin_convertvector((kinds & 0xffffffff) != 0, I32);
            const I32 down = __builtin_convertvector((kinds >> 32) != 0, I32);
            const F inf = F{} + __builtin_inff();
            y = up ? inf : y;
            y = down ? -inf : y;
            y = (up & down) ? F{} + __builtin_nanf("") : y;
        }
        store<N>(out + int64_t(j) * w.line_count, y, count);
    }
};

// Blurs the lines of one group. Shift is 28 for radii up to 32 (the edge weight at full
// precision) and 4 above (the edge weight in sixteenths).
template <int N, int Shift, bool Track>
[[gnu::noinline]] void blur_group(const Window& w, const Group<N, Track>& g) {
    using I = vec<int64_t, N>;
    const int32_t length = w.length, r = w.r;
    const int64_t fm = w.ftap_mul, cm = w.ctap_mul;
    const auto ftap = [fm](const I& a) __attribute__((always_inline)) { return (a * fm) >> Shift; };
    const auto ctap = [cm](const I& a) __attribute__((always_inline)) { return (a * cm) >> Shift; };

    // kinds: the non-finite samples of the current window (positions j - r - 1 .. j + r + 1,
    // clamped, counted with their multiplicity), updated like the sum.
    I kind_x0{}, kind_xe{}, kind_a{}, kind_b{}, kind{}, kinds{};
    const I x0 = g.fixed(0, kind_x0);
    const I xe = g.fixed(length - 1, kind_xe);

    // The window of output -1: x0 on the r + 1 clamped cells and the fractional cell before
    // the line, then samples 0 .. r - 1, then the fractional cell r.
    I sum = x0 * int64_t(r + 1) + ftap(x0);
    if constexpr (Track) kinds = kind_x0 * int64_t(r + 2);
    for (int32_t i = 0; i < r; ++i) {
        sum += g.fixed(i, kind);
        if constexpr (Track) kinds += kind;
    }
    I a = g.fixed(r, kind_a);
    sum += ftap(a);
    if constexpr (Track) kinds += kind_a;

    // Left edge: the cells leaving the window are all clamped copies of x0.
    for (int32_t j = 0; j <= r; ++j) {
        sum = sum - x0 + ctap(a);
        a = g.fixed(j + r + 1, kind_a);
        sum += ftap(a);
        if constexpr (Track) kinds += kind_a - kind_x0;
        g.emit(w, j, sum, kinds);
    }

    // Middle: b is the oldest cell, a the newest.
    I b = x0;
    kind_b = kind_x0;
    const int32_t right = length - r - 1;
    for (int32_t j = r + 1; j < right; ++j) {
        I t = ftap(b);
        if constexpr (Track) kinds -= kind_b;
        b = g.fixed(j - r - 1, kind_b);
        t += ctap(b);
        sum = sum + ctap(a) - t;
        a = g.fixed(j + r + 1, kind_a);
        sum += ftap(a);
        if constexpr (Track) kinds += kind_a;
        g.emit(w, j, sum, kinds);
    }

    // Right edge: the cells entering the window are all clamped copies of xe.
    for (int32_t j = right; j < length; ++j) {
        I t = ftap(b);
        if constexpr (Track) kinds -= kind_b;
        b = g.fixed(j - r - 1, kind_b);
        t += ctap(b);
        sum = sum + ctap(a) - t;
        a = xe;
        sum += ftap(a);
        if constexpr (Track) kinds += kind_xe;
        g.emit(w, j, sum, kinds);
    }
}

template <int N>
void box_blur_lines(const float* src, float* dst, int32_t length, int32_t line_count, float radius,
                    int32_t first_line, int32_t batch_lines) {
    // Outside the caller's guarantees there is nothing sound to compute.
    if (batch_lines <= 0 || !(radius >= 0.0f) || !(radius < float(length))) return;
    const int32_t r = int32_t(radius);
    if (2 * int64_t(r) + 2 > length) return;

    const float f = radius - float(r);
    const bool large = radius > 32.0f;
    Window w{dst, length, line_count, r, 0, 0, 0.0};
    float f_eff;
    if (large) {
        const int64_t q = int64_t(double(f) * 16.0);
        w.ftap_mul = q;
        w.ctap_mul = 16 - q;
        f_eff = float(double(q) * 0.0625);
    } else {
        const int64_t F = int64_t(double(f) * 0x1p28);
        w.ftap_mul = F;
        w.ctap_mul = (int64_t{1} << 28) - F;
        f_eff = f;
    }
    const float d = ((f_eff + float(2 * r)) + f_eff) + 1.0f;
    w.norm = double(1.0f / d);

    // Scaled samples stay below `bound`: then a sample fits 51 bits in fixed point (exact in a
    // double), every window sum and intermediate, at most (2r + 5) samples' worth, keeps a
    // factor of two below 2^63, and in the small regime a sample times a 28-bit weight fits.
    double bound = 0x1p34 / double(2 * int64_t(r) + 5);
    if (bound > 0x1p23) bound = 0x1p23;
    if (!large && bound > 0x1p7) bound = 0x1p7;

    for (int32_t done = 0; done < batch_lines; done += N) {
        const int32_t count = batch_lines - done < N ? batch_lines - done : N;
        const int32_t first = first_line + done;
        const float* base = src + int64_t(first) * length;

        vec<int32_t, N> offsets;
        vec<double, N> to_fixed, from_fixed;
        bool any_nonfinite = false;
        for (int lane = 0; lane < N; ++lane) {
            if (lane >= count) {
                offsets[lane] = offsets[count - 1];
                to_fixed[lane] = to_fixed[count - 1];
                from_fixed[lane] = from_fixed[count - 1];
                continue;
            }
            uint32_t largest;
            bool nonfinite;
            scan_line<N>(base + int64_t(lane) * length, length, largest, nonfinite);
            const int32_t k = scale_exponent(largest, bound);
            offsets[lane] = lane * length;
            to_fixed[lane] = power_of_two(28 - k);
            from_fixed[lane] = power_of_two(k - 28);
            any_nonfinite |= nonfinite;
        }

        float* out = dst + first;
        if (any_nonfinite) {
            const Group<N, true> g{base, offsets, to_fixed, from_fixed, out, count};
            large ? blur_group<N, 4, true>(w, g) : blur_group<N, 28, true>(w, g);
        } else {
            const Group<N, false> g{base, offsets, to_fixed, from_fixed, out, count};
            large ? blur_group<N, 4, false>(w, g) : blur_group<N, 28, false>(w, g);
        }
    }
}

#undef TELLUS_BLUR_INLINE

}  // namespace blur_kernels::TELLUS_SIMD_NS
