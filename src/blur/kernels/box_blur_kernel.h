// The box-blur kernel, written once over its lane count. Only box_blur_variant.cpp includes
// this file; that unit is compiled once per instruction set with TELLUS_SIMD_NS naming the
// variant. Everything here lives inside the variant's namespace and every helper is either
// forced inline or a template of this namespace, so no two variants can end up sharing one
// out-of-line copy of a helper.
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
//
// Memory: the lines of a call are walked in bands of band_lines lines, each band a chunk of
// positions at a time, every group of the band in turn. The outputs of a chunk go to a small
// tile first and leave it row by row, so each destination row receives one contiguous run of
// band_lines cells per chunk and the rows written at any moment stay within a few pages.
// Where the line length puts a group's cells at one position into few cache sets (for
// 16-line groups, lengths that are multiples of 512 cells, among others), a group copies the
// cells of each chunk to a small buffer first and reads them there.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#ifndef TELLUS_SIMD_NS
#error "box_blur_kernel.h is compiled once per variant, with TELLUS_SIMD_NS set"
#endif

// Some lane vectors (the 64-bit ones of the AVX-512 build) are wider than the registers; the
// helpers that pass them are all inlined, so no call across these units ever uses that ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace blur_kernels::TELLUS_SIMD_NS {

#define TELLUS_BLUR_INLINE [[gnu::always_inline]] inline

// Lines walked together (a multiple of every lane count), positions per chunk, and the
// largest window (2r + 3 cells) whose outgoing terms are kept rather than computed again.
constexpr int32_t band_lines = kernel_band_lines;
constexpr int32_t chunk_positions = 64;
constexpr int32_t ring_capacity = 128;

template <class T, int N>
using vec [[gnu::vector_size(N * sizeof(T))]] = T;

// The width of the variant's vector registers.
#if defined(__AVX512F__)
constexpr int register_bytes = 64;
#elif defined(__AVX2__)
constexpr int register_bytes = 32;
#else
constexpr int register_bytes = 16;
#endif

template <class To, class From>
TELLUS_BLUR_INLINE To bits(const From& v) {
    return __builtin_bit_cast(To, v);
}

// 2^e as a double, for -1022 <= e <= 1023.
TELLUS_BLUR_INLINE double power_of_two(int32_t e) { return bits<double>(uint64_t(1023 + e) << 52); }

// Signed 64-bit lanes (given as their two's-complement bits) to double, rounded to nearest.
template <int N>
TELLUS_BLUR_INLINE vec<double, N> to_double(const vec<uint64_t, N>& s) {
#if defined(__AVX512DQ__)
    return __builtin_convertvector(bits<vec<int64_t, N>>(s), vec<double, N>);
#else
    // s + 2^63 split into 32-bit halves; each half converts exactly through the bit pattern
    // of a 2^84- or 2^52-scaled double, the high one with 2^63 taken off again (exact), and
    // the one addition at the end rounds once, as a direct conversion would.
    using D = vec<double, N>;
    const vec<uint64_t, N> u = s ^ 0x8000000000000000u;
    const D high_d = bits<D>((u >> 32) | 0x4530000000000000u) - (0x1p84 + 0x1p63);
    const D low_d = bits<D>((u & 0xffffffffu) | 0x4330000000000000u) - 0x1p52;
    return high_d + low_d;
#endif
}

// Double lanes of magnitude below 2^51 to signed 64-bit (as bits), truncated toward zero.
template <int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> to_int64_toward_zero(const vec<double, N>& x) {
    using U = vec<uint64_t, N>;
#if defined(__AVX512DQ__)
    return bits<U>(__builtin_convertvector(x, vec<int64_t, N>));
#elif defined(__SSE4_1__)
    using D = vec<double, N>;
    // Truncated first, the value is an integer that the magic addition holds exactly. (The
    // compiler's builtin: it knows the builtin cannot throw.)
#if defined(__AVX__)
    static_assert(N == 4);
    const D t = bits<D>(__builtin_ia32_roundpd256(bits<__v4df>(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
#else
    static_assert(N == 2);
    const D t = bits<D>(__builtin_ia32_roundpd(bits<__v2df>(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
#endif
    const D magic = D{} + 0x1.8p52;
    return bits<U>(t + magic) - bits<U>(magic);
#else
    using D = vec<double, N>;
    using I = vec<int64_t, N>;
    const D magic = D{} + 0x1.8p52;
    const D shifted = x + magic;  // x rounded to the nearest integer, in the low mantissa bits
    const D nearest = shifted - magic;
    U n = bits<U>(shifted) - bits<U>(magic);
    // Where rounding went away from zero, step back by one toward zero.
    const I magnitude = I{} + INT64_MAX;
    const I away = bits<D>(bits<I>(nearest) & magnitude) > bits<D>(bits<I>(x) & magnitude);
    const I toward_zero = (x < 0.0) | 1;  // -1 below zero, +1 otherwise
    n -= bits<U>(away & toward_zero);
    return n;
#endif
}

#if !defined(__AVX512DQ__)
// The products of the low 32 bits of a and m, exact: one pmuludq. (Written as assembly: the
// sanitizer build gives functions that use the intrinsic or the builtin an exception-handling
// personality, which the variant symbol check rejects.)
template <int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> low_product(vec<uint64_t, N> a, const vec<uint64_t, N>& m) {
    static_assert(N * 8 == register_bytes);
#if defined(__AVX__)
    asm("vpmuludq %2, %1, %0" : "=x"(a) : "x"(a), "x"(m));
#else
    asm("pmuludq %1, %0" : "+x"(a) : "x"(m));
#endif
    return a;
}
#endif

// a * m modulo 2^64 for 0 <= m < 2^32. Without a 64-bit lane multiply it takes two 32 x 32
// bit products (the high half of m being zero).
template <int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> times(const vec<uint64_t, N>& a, uint64_t m) {
#if defined(__AVX512DQ__)
    return a * m;
#else
    using U = vec<uint64_t, N>;
    const U mm = U{} + m;
    return low_product<N>(a, mm) + (low_product<N>(a >> 32, mm) << 32);
#endif
}

// The arithmetic (flooring) shift right of signed 64-bit lanes held as bits.
template <int S, int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> shift_down(const vec<uint64_t, N>& a) {
#if defined(__AVX512F__)
    return bits<vec<uint64_t, N>>(bits<vec<int64_t, N>>(a) >> S);
#else
    constexpr uint64_t sign = uint64_t{1} << (63 - S);
    return ((a >> S) ^ sign) - sign;
#endif
}

// One sample from every line of a group: p[offsets[lane]]. The 16-lane variant uses the
// hardware gather; the others load lane by lane. (The 8-lane variant could gather too, but
// qemu 7.2, which runs it in the tests on an emulated processor without AVX-512, computes
// wrong lanes for vgatherdps in some register contexts.)
//
// A gather merges into its destination register, so it waits for whatever last wrote that
// register. Given a full mask, the compiler drops the zeroing of the destination and picks
// any register, often one that the previous output's conversions write last: every gather
// then waits for the previous position to finish, and the loop runs at the latency of a
// whole position. Written as assembly, the destination is zeroed first, which breaks that
// dependency. (It reads memory the compiler cannot see, hence the memory clobber.)
template <int N>
TELLUS_BLUR_INLINE vec<float, N> gather(const float* p, const vec<int32_t, N>& offsets) {
#if defined(__AVX512F__)
    if constexpr (N == 16) {
    __m512 v;
    asm("vpxord %0, %0, %0\n\t"
        "kxnorw %%k7, %%k7, %%k7\n\t"
        "vgatherdps (%1, %2, 4), %0%{%%k7%}"
        : "=&v"(v)
        : "r"(p), "v"(bits<__m512i>(offsets))
        : "k7", "memory");
    return bits<vec<float, N>>(v);
    } else {
    return bits<vec<float, N>>(_mm256_i32gather_ps(p, bits<__m256i>(offsets), 4));
    }
#else
    vec<float, N> v;
    for (int i = 0; i < N; ++i) v[i] = p[offsets[i]];
    return v;
#endif
}

// The largest finite magnitude of a line, as float bits, and whether the line holds a NaN
// or an infinity.
template <int N>
TELLUS_BLUR_INLINE void scan_line(const float* p, int32_t length, uint32_t& largest, bool& nonfinite) {
    // One register of samples at a time.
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
    int32_t length;     // samples per line
    int32_t r;          // whole cells on each side of the centre
    uint64_t ftap_mul;  // weight of the fractional edge cells, in units of 2^-shift
    uint64_t ctap_mul;  // one minus that weight
    double norm;        // 1 / (sum of the weights)
    int32_t ring_mask;  // ring entries - 1, when the outgoing terms are kept
    bool staged;        // whether groups read copies of their cells (see stage)
};

// How a group moves its window. Terms leaving the window are either kept in a ring from when
// they entered (small radii) or computed again from the samples. Groups holding a NaN or an
// infinity also count the non-finite samples of every window (and compute again); so do groups
// with samples near the largest float, whose outputs this body keeps inside the float range.
enum class Mode { ring, recompute, track };

// A run of consecutive cells of every line of a group: lane l's cell i at first[offsets[l] + i].
template <int N>
struct Cells {
    const float* first;
    vec<int32_t, N> offsets;
};

// One group of lines (one per lane) and its window sum between chunks.
//
// With the taps e(x) = ctap(x) and g(x) = ftap(x), moving the window from output j - 1 to j
// adds e(x[j + r]) + g(x[j + r + 1]) and takes away g(x[j - r - 2]) + e(x[j - r - 1]) (indices
// clamped to the line); along the left edge the whole x[0] leaves instead. The running sum
// is the same sum of the same integer terms as adding and removing them one by one.
template <int N>
struct GroupState {
    using U = vec<uint64_t, N>;
    using D = vec<double, N>;

    // Where the lines are and their fixed-point scales.
    const float* base;              // sample 0 of the group's first line
    vec<int32_t, N> offsets;        // lane -> offset of its line from base (idle lanes repeat the last line)
    D to_fixed;                     // 2^(28 - k) per lane
    D from_fixed;                   // 2^(k - 28) x norm per lane: the product of the two factors an output
                                    // takes, in either order, since scaling by 2^(k - 28) is exact
    Mode mode;

    int32_t lines;                  // lanes in use

    // The running state.
    U sum;                  // window of the last output
    U x0, e_x0, g_x0;       // the first sample and its taps
    U e_xe, g_xe;           // the taps of the last sample
    U e_prev, g_prev;       // the taps of the newest sample in the window
    U g_back;               // recompute and track: g of the oldest position in the window
    U kinds, kind_x0, kind_xe, kind_back;  // track: non-finite counts (+inf low half, -inf high half)
    U* ring;                // ring: entry (k + 1) & mask holds g(x[k]) + e(x[k + 1])

    // The fixed-point samples at position pos of every line. With Track, a non-finite sample
    // reads as 0 and its kind goes to `kind`: +inf 1, -inf 2^32, NaN both.
    template <bool Track>
    TELLUS_BLUR_INLINE U fixed(int32_t pos, U& kind) const {
        return fixed_at<Track>(base + pos, offsets, kind);
    }

    // The same from cells: cell i of every lane.
    template <bool Track>
    TELLUS_BLUR_INLINE U fixed(const Cells<N>& c, int32_t i, U& kind) const {
        return fixed_at<Track>(c.first + i, c.offsets, kind);
    }

    // The fixed-point samples p[offs[lane]].
    template <bool Track>
    TELLUS_BLUR_INLINE U fixed_at(const float* p, const vec<int32_t, N>& offs, U& kind) const {
        using F = vec<float, N>;
        using I32 = vec<int32_t, N>;
        F v = gather<N>(p, offs);
        if constexpr (Track) {
            const I32 raw = bits<I32>(v);
            const I32 magnitude = raw & 0x7fffffff;
            const I32 nonfinite = magnitude >= 0x7f800000;
            const I32 nan = magnitude > 0x7f800000;
            const I32 negative = raw < 0;
            const I32 up = nonfinite & (nan | ~negative) & 1;
            const I32 down = nonfinite & (nan | negative) & 1;
            kind = __builtin_convertvector(up, U) + (__builtin_convertvector(down, U) << 32);
            v = nonfinite ? F{} : v;
        }
        return to_int64_toward_zero<N>(__builtin_convertvector(v, D) * to_fixed);
    }

    // Output j of every line from the window sum, back to floating point and normalised, as
    // the N cells at out. A window holding non-finite samples gives what adding them would.
    template <bool Track>
    TELLUS_BLUR_INLINE void emit(const U& s, const U& counts, float* out) const {
        using F = vec<float, N>;
        using I32 = vec<int32_t, N>;
        F y = __builtin_convertvector(to_double<N>(s) * from_fixed, F);
        if constexpr (Track) {
            // A weighted mean of finite samples lies inside the float range; only a
            // normaliser rounded above 1 / d can carry one of samples near the largest float
            // past it, so that is where it stays.
            const F top = F{} + __FLT_MAX__;
            y = y > top ? top : y;
            y = y < -top ? -top : y;
            const I32 up = __builtin_convertvector((counts & 0xffffffffu) != 0, I32);
            const I32 down = __builtin_convertvector((counts >> 32) != 0, I32);
            const F inf = F{} + __builtin_inff();
            y = up ? inf : y;
            y = down ? -inf : y;
            y = (up & down) ? F{} + __builtin_nanf("") : y;
        }
        __builtin_memcpy(out, &y, sizeof y);
    }
};

template <int Shift, int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> ftap(const Window& w, const vec<uint64_t, N>& a) {
    return shift_down<Shift, N>(times<N>(a, w.ftap_mul));
}

template <int Shift, int N>
TELLUS_BLUR_INLINE vec<uint64_t, N> ctap(const Window& w, const vec<uint64_t, N>& a) {
    return shift_down<Shift, N>(times<N>(a, w.ctap_mul));
}

// The window of output -1: x0 on the r + 1 clamped cells and the fractional cell before the
// line, then samples 0 .. r - 1, then the fractional cell r.
template <int N, int Shift, Mode M>
[[gnu::noinline]] void start_group(const Window& w, GroupState<N>& g) {
    using U = vec<uint64_t, N>;
    constexpr bool Track = M == Mode::track;
    const int32_t r = w.r;
    U kind{};
    g.x0 = g.template fixed<Track>(0, g.kind_x0);
    const U xe = g.template fixed<Track>(w.length - 1, g.kind_xe);
    g.e_x0 = ctap<Shift, N>(w, g.x0);
    g.g_x0 = ftap<Shift, N>(w, g.x0);
    g.e_xe = ctap<Shift, N>(w, xe);
    g.g_xe = ftap<Shift, N>(w, xe);

    U sum = times<N>(g.x0, uint64_t(r) + 1) + g.g_x0;
    if constexpr (Track) g.kinds = times<N>(g.kind_x0, uint64_t(r) + 2);
    U g_last = g.g_x0;  // the window before the line starts with g(x[-1]) = g(x0)
    for (int32_t i = 0; i < r; ++i) {
        const U x = g.template fixed<Track>(i, kind);
        sum += x;
        if constexpr (Track) g.kinds += kind;
        if constexpr (M == Mode::ring) {
            const U e = ctap<Shift, N>(w, x);
            g.ring[i & w.ring_mask] = g_last + e;
            g_last = ftap<Shift, N>(w, x);
        }
    }
    const U a = g.template fixed<Track>(r, kind);
    g.e_prev = ctap<Shift, N>(w, a);
    g.g_prev = ftap<Shift, N>(w, a);
    sum += g.g_prev;
    if constexpr (Track) g.kinds += kind;
    if constexpr (M == Mode::ring) g.ring[r & w.ring_mask] = g_last + g.e_prev;
    g.sum = sum;
    g.g_back = g.g_x0;
    g.kind_back = g.kind_x0;
}

// Whether the lines of an N-line group lie so that their cells at one position fall into
// few sets of a 64-set first-level cache: more lanes in one set than half the ways of an
// 8-way cache. Then the cache lines a gather reads cannot all stay in the cache until the
// next gathers read them again, and each gather misses in most lanes.
template <int N>
TELLUS_BLUR_INLINE bool lines_crowd_cache_sets(int32_t length) {
    int32_t in_set[64] = {};
    int32_t most = 0;
    for (int64_t lane = 0; lane < N; ++lane) {
        const int64_t set = lane * length * int64_t(sizeof(float)) / 64 % 64;
        if (++in_set[set] > most) most = in_set[set];
    }
    return most > 4;
}

// Cells first .. first + count - 1 (count at most chunk_positions) of every line of the
// group. Where the group's lines crowd into few cache sets, they are copied to cells (lane
// l's at cells + l * chunk_positions, 256 bytes apart, in different sets), reading each
// cache line of the source once, and the cells the group copies next are fetched into the
// second-level cache meanwhile (a call walks more lines at once than the hardware
// prefetcher follows). Elsewhere they are read where they are.
template <int N>
TELLUS_BLUR_INLINE Cells<N> stage(const Window& w, const GroupState<N>& g, int32_t first, int32_t count,
                                  float* cells) {
    if (count <= 0) return {g.base, g.offsets};  // nothing to read
    if (!w.staged) return {g.base + first, g.offsets};
    const int32_t next = first + chunk_positions;
    const int32_t next_count = w.length - next < chunk_positions ? w.length - next : chunk_positions;
    for (int32_t lane = 0; lane < N && lane < g.lines; ++lane) {
        const float* from = g.base + g.offsets[lane] + first;
        float* to = cells + lane * chunk_positions;
        if (count == chunk_positions) __builtin_memcpy(to, from, sizeof(float) * chunk_positions);
        else __builtin_memcpy(to, from, sizeof(float) * size_t(count));
        for (int32_t k = 0; k < next_count; k += 16) __builtin_prefetch(from + chunk_positions + k, 0, 2);
    }
    vec<int32_t, N> offsets;
    for (int lane = 0; lane < N; ++lane) offsets[lane] = (lane < g.lines ? lane : g.lines - 1) * chunk_positions;
    return {cells, offsets};
}

// The cells that outputs j0 .. j1 - 1 (at most chunk_positions) of a group read: outputs
// j < right read the entering cell j + r + 1, cell j - j0 of `entering`; without the ring,
// outputs j > r read the leaving cell j - r - 1, cell j - r - 1 - outgoing_first of
// `outgoing`. ahead and behind hold chunk_positions cells per lane each, for stage.
template <int N>
struct ChunkCells {
    Cells<N> entering, outgoing;
    int32_t outgoing_first;
};

template <int N>
TELLUS_BLUR_INLINE ChunkCells<N> chunk_cells(const Window& w, const GroupState<N>& g, int32_t j0, int32_t j1,
                                             float* ahead, float* behind) {
    const int32_t r = w.r, right = w.length - r - 1;
    ChunkCells<N> c;
    c.entering = stage<N>(w, g, j0 + r + 1, (j1 < right ? j1 : right) - j0, ahead);
    c.outgoing_first = j0 > r + 1 ? j0 - r - 1 : 0;
    c.outgoing = g.mode == Mode::ring ? Cells<N>{g.base, g.offsets}
                                      : stage<N>(w, g, c.outgoing_first, j1 - r - 1 - c.outgoing_first, behind);
    return c;
}

// Outputs j0 .. j1 - 1 (at most chunk_positions) of the group, output j to out + (j - j0) *
// stride, reading the cells of `chunk`.
template <int N, int Shift, Mode M>
[[gnu::noinline]] void advance_group(const Window& window, GroupState<N>& group, int32_t j0, int32_t j1, float* out,
                                     int32_t stride, const ChunkCells<N>& chunk) {
    using U = vec<uint64_t, N>;
    // Local copies: nothing stored to the ring or the output can change them.
    const Window w = window;
    GroupState<N> g = group;
    const Cells<N> entering = chunk.entering, outgoing = chunk.outgoing;
    const int32_t outgoing_first = chunk.outgoing_first;
    constexpr bool Track = M == Mode::track;
    const int32_t r = w.r, length = w.length;
    const int32_t right = length - r - 1;  // first output whose newest cell lies past the line
    U sum = g.sum, e_prev = g.e_prev, g_prev = g.g_prev, g_back = g.g_back;
    U kinds = g.kinds, kind_back = g.kind_back, kind{};
    int32_t j = j0;

    // Left edge: the cells leaving the window are all clamped copies of x0.
    for (const int32_t end = j1 < r + 1 ? j1 : r + 1; j < end; ++j, out += stride) {
        const int32_t n = j + r + 1;
        const U x = g.template fixed<Track>(entering, j - j0, kind);
        const U e = ctap<Shift, N>(w, x), gn = ftap<Shift, N>(w, x);
        if constexpr (M == Mode::ring) g.ring[n & w.ring_mask] = g_prev + e;
        sum += (e_prev + gn) - g.x0;
        if constexpr (Track) kinds += kind - g.kind_x0;
        e_prev = e;
        g_prev = gn;
        g.template emit<Track>(sum, kinds, out);
    }

    // The terms leaving the window at output j.
    const auto leaving = [&](int32_t j) __attribute__((always_inline)) {
        if constexpr (M == Mode::ring) {
            return g.ring[(j - r - 1) & w.ring_mask];
        } else {
            U kind_b{};
            const U b = g.template fixed<Track>(outgoing, j - r - 1 - outgoing_first, kind_b);
            const U t = g_back + ctap<Shift, N>(w, b);
            g_back = ftap<Shift, N>(w, b);
            if constexpr (Track) {
                kinds -= kind_back;
                kind_back = kind_b;
            }
            return t;
        }
    };

    // Middle: the newest cell is inside the line.
    for (const int32_t end = j1 < right ? j1 : right; j < end; ++j, out += stride) {
        const int32_t n = j + r + 1;
        const U back = leaving(j);
        const U x = g.template fixed<Track>(entering, j - j0, kind);
        const U e = ctap<Shift, N>(w, x), gn = ftap<Shift, N>(w, x);
        if constexpr (M == Mode::ring) g.ring[n & w.ring_mask] = g_prev + e;
        sum += (e_prev + gn) - back;
        if constexpr (Track) kinds += kind;
        e_prev = e;
        g_prev = gn;
        g.template emit<Track>(sum, kinds, out);
    }

    // Right edge: the cells entering the window are all clamped copies of xe. The ring
    // entries they would make are never read.
    for (; j < j1; ++j, out += stride) {
        const U back = leaving(j);
        sum += (e_prev + g.g_xe) - back;
        if constexpr (Track) kinds += g.kind_xe;
        e_prev = g.e_xe;
        g.template emit<Track>(sum, kinds, out);
    }

    group.sum = sum;
    group.e_prev = e_prev;
    group.g_prev = g_prev;
    group.g_back = g_back;
    group.kinds = kinds;
    group.kind_back = kind_back;
}

template <int N, int Shift>
TELLUS_BLUR_INLINE void start(const Window& w, GroupState<N>& g) {
    switch (g.mode) {
        case Mode::ring: return start_group<N, Shift, Mode::ring>(w, g);
        case Mode::recompute: return start_group<N, Shift, Mode::recompute>(w, g);
        case Mode::track: return start_group<N, Shift, Mode::track>(w, g);
    }
}

template <int N, int Shift>
TELLUS_BLUR_INLINE void advance(const Window& w, GroupState<N>& g, int32_t j0, int32_t j1, float* out,
                                int32_t stride, const ChunkCells<N>& chunk) {
    switch (g.mode) {
        case Mode::ring: return advance_group<N, Shift, Mode::ring>(w, g, j0, j1, out, stride, chunk);
        case Mode::recompute: return advance_group<N, Shift, Mode::recompute>(w, g, j0, j1, out, stride, chunk);
        case Mode::track: return advance_group<N, Shift, Mode::track>(w, g, j0, j1, out, stride, chunk);
    }
}

// count < 16 cells from t to row, also with streaming stores: each piece as large as the
// cells left and the alignment of its place allow. A task's first and last 64-byte line of a
// row may be shared with the next task's; streamed, such a line is neither read in first nor
// passed between the two threads' caches.
TELLUS_BLUR_INLINE void write_cells(float* row, const float* t, int32_t count) {
    while (count > 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(row);
#if defined(__AVX__)
        if (count >= 8 && at % 32 == 0) {
            _mm256_stream_ps(row, _mm256_loadu_ps(t));
            row += 8, t += 8, count -= 8;
            continue;
        }
#endif
        if (count >= 4 && at % 16 == 0) {
            _mm_stream_ps(row, _mm_loadu_ps(t));
            row += 4, t += 4, count -= 4;
        } else if (count >= 2 && at % 8 == 0) {
            long long two;
            std::memcpy(&two, t, sizeof two);
            _mm_stream_si64(reinterpret_cast<long long*>(row), two);
            row += 2, t += 2, count -= 2;
        } else {
            int one;
            std::memcpy(&one, t, sizeof one);
            _mm_stream_si32(reinterpret_cast<int*>(row), one);
            row += 1, t += 1, count -= 1;
        }
    }
}

// count cells from t to row, all with streaming stores (the whole 64-byte lines of row one
// line at a time): the destination is far larger than the caches and is not read again soon,
// so its lines need not be read in first.
TELLUS_BLUR_INLINE void write_row(float* row, const float* t, int32_t count) {
    if ((reinterpret_cast<uintptr_t>(row) & 3) != 0) {  // no cell boundary on a line boundary
        std::memcpy(row, t, sizeof(float) * size_t(count));
        return;
    }
    int32_t head = int32_t((64 - (reinterpret_cast<uintptr_t>(row) & 63)) & 63) / 4;
    if (head > count) head = count;
    write_cells(row, t, head);
    int32_t i = head;
    for (; i + 16 <= count; i += 16) {
#if defined(__AVX512F__)
        _mm512_stream_ps(row + i, _mm512_loadu_ps(t + i));
#elif defined(__AVX__)
        _mm256_stream_ps(row + i, _mm256_loadu_ps(t + i));
        _mm256_stream_ps(row + i + 8, _mm256_loadu_ps(t + i + 8));
#else
        for (int32_t k = 0; k < 16; k += 4) _mm_stream_ps(row + i + k, _mm_loadu_ps(t + i + k));
#endif
    }
    write_cells(row + i, t + i, count - i);
}

// Lines whose largest magnitude reaches this (2^127, as float bits) run the tracking body,
// whose outputs stay inside the float range; below it no output can leave that range.
constexpr uint32_t near_float_max = 0x7f000000u;

// Lines first .. first + lines - 1 (at most band_lines) to dst, through the tile.
template <int N, int Shift>
void blur_band(const Window& w, const float* src, float* dst, int32_t line_count, int32_t first, int32_t lines,
               double bound) {
    using U = vec<uint64_t, N>;
    constexpr int32_t max_groups = band_lines / N;
    alignas(64) float tile[chunk_positions * band_lines];
    alignas(64) U ring[max_groups][ring_capacity];
    alignas(64) float staged[2][N * chunk_positions];  // a group's entering and leaving cells
    GroupState<N> groups[max_groups];
    const int32_t length = w.length;
    const int32_t group_count = (lines + N - 1) / N;

    for (int32_t gi = 0; gi < group_count; ++gi) {
        GroupState<N>& g = groups[gi];
        const int32_t count = lines - gi * N < N ? lines - gi * N : N;
        g.base = src + int64_t(first + gi * N) * length;
        bool needs_track = false;
        for (int lane = 0; lane < N; ++lane) {
            if (lane >= count) {
                g.offsets[lane] = g.offsets[count - 1];
                g.to_fixed[lane] = g.to_fixed[count - 1];
                g.from_fixed[lane] = g.from_fixed[count - 1];
                continue;
            }
            uint32_t largest;
            bool nonfinite;
            scan_line<register_bytes / 4>(g.base + int64_t(lane) * length, length, largest, nonfinite);
            const int32_t k = scale_exponent(largest, bound);
            g.offsets[lane] = lane * length;
            g.to_fixed[lane] = power_of_two(28 - k);
            g.from_fixed[lane] = power_of_two(k - 28) * w.norm;
            needs_track |= nonfinite || largest >= near_float_max;
        }
        g.lines = count;
        g.mode = needs_track ? Mode::track : w.ring_mask != 0 ? Mode::ring : Mode::recompute;
        g.ring = ring[gi];
        start<N, Shift>(w, g);
    }

    for (int32_t j0 = 0; j0 < length; j0 += chunk_positions) {
        const int32_t j1 = length - j0 < chunk_positions ? length : j0 + chunk_positions;
        for (int32_t gi = 0; gi < group_count; ++gi) {
            const ChunkCells<N> chunk = chunk_cells<N>(w, groups[gi], j0, j1, staged[0], staged[1]);
            advance<N, Shift>(w, groups[gi], j0, j1, tile + gi * N, band_lines, chunk);
        }
        float* row = dst + int64_t(j0) * line_count + first;
        const float* t = tile;
        for (int32_t j = j0; j < j1; ++j, row += line_count, t += band_lines) write_row(row, t, lines);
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
    Window w{length, r, 0, 0, 0.0, 0, lines_crowd_cache_sets<N>(length)};
    float f_eff;
    if (large) {
        const uint64_t q = uint64_t(double(f) * 16.0);
        w.ftap_mul = q;
        w.ctap_mul = 16 - q;
        f_eff = float(double(q) * 0.0625);
    } else {
        const uint64_t F = uint64_t(double(f) * 0x1p28);
        w.ftap_mul = F;
        w.ctap_mul = (uint64_t{1} << 28) - F;
        f_eff = f;
    }
    const float d = ((f_eff + float(2 * r)) + f_eff) + 1.0f;
    w.norm = double(1.0f / d);
    // The ring holds the 2r + 3 latest entries, when they fit.
    if (2 * r + 3 <= ring_capacity) {
        int32_t entries = 4;
        while (entries < 2 * r + 3) entries *= 2;
        w.ring_mask = entries - 1;
    }

    // Scaled samples stay below `bound`: then a sample fits 51 bits in fixed point (exact in a
    // double), every window sum and intermediate, at most (2r + 5) samples' worth, keeps a
    // factor of two below 2^63, and in the small regime a sample times a 28-bit weight fits.
    double bound = 0x1p34 / double(2 * int64_t(r) + 5);
    if (bound > 0x1p23) bound = 0x1p23;
    if (!large && bound > 0x1p7) bound = 0x1p7;

    for (int32_t done = 0; done < batch_lines; done += band_lines) {
        const int32_t lines = batch_lines - done < band_lines ? batch_lines - done : band_lines;
        if (large) blur_band<N, 4>(w, src, dst, line_count, first_line + done, lines, bound);
        else blur_band<N, 28>(w, src, dst, line_count, first_line + done, lines, bound);
    }
    _mm_sfence();  // the streamed lines reach memory before the caller hears the call is done
}

#undef TELLUS_BLUR_INLINE

}  // namespace blur_kernels::TELLUS_SIMD_NS
