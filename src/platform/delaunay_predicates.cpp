// Exact evaluation of the predicates with floating-point expansions: a value is held as a
// sum of doubles of increasing magnitude that do not overlap, and sums and products of such
// sums are formed without rounding (error-free transformations; the build does not contract
// a * b + c into a fused operation, which these rely on). Zero components are dropped as they
// appear, so inputs whose coordinate differences are exact stay short.
#include "platform/delaunay_predicates.h"

#include <array>
#include <cstddef>

namespace platform {
namespace {

// x + y == a + b exactly, x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

inline void fast_two_sum(double a, double b, double& x, double& y) {  // needs |a| >= |b|
    x = a + b;
    y = b - (x - a);
}

inline void two_diff(double a, double b, double& x, double& y) {
    x = a - b;
    const double bv = a - x;
    const double av = x + bv;
    y = (a - av) + (bv - b);
}

// a == hi + lo with both halves of at most 26 significant bits.
inline void split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double big = c - a;
    hi = c - big;
    lo = a - hi;
}

inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    const double err1 = x - ahi * bhi;
    const double err2 = err1 - alo * bhi;
    const double err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

template <std::size_t N>
struct Expansion {
    std::array<double, N> v;
    std::size_t n = 0;

    void push(double x) { v[n++] = x; }
};

// h += b; h needs room for one more component.
template <std::size_t N>
void grow(Expansion<N>& h, double b) {
    // The components below the running sum are final once the sum has passed them.
    double q = b;
    std::size_t out = 0;
    for (std::size_t i = 0; i < h.n; ++i) {
        double sum, tail;
        two_sum(q, h.v[i], sum, tail);
        q = sum;
        if (tail != 0.0) h.v[out++] = tail;
    }
    if (q != 0.0 || out == 0) h.v[out++] = q;
    h.n = out;
}

// h += f; the result has at most h.n + f.n components.
template <std::size_t N, std::size_t K>
void add(Expansion<N>& h, const Expansion<K>& f) {
    for (std::size_t j = 0; j < f.n; ++j) grow(h, f.v[j]);
}

// h = e * b.
template <std::size_t N, std::size_t M>
void scale(const Expansion<M>& e, double b, Expansion<N>& h) {
    static_assert(N >= 2 * M);
    h.n = 0;
    double q, tail;
    two_product(e.v[0], b, q, tail);
    if (tail != 0.0) h.push(tail);
    for (std::size_t i = 1; i < e.n; ++i) {
        double hi, lo, sum;
        two_product(e.v[i], b, hi, lo);
        two_sum(q, lo, sum, tail);
        if (tail != 0.0) h.push(tail);
        fast_two_sum(hi, sum, q, tail);
        if (tail != 0.0) h.push(tail);
    }
    if (q != 0.0 || h.n == 0) h.push(q);
}

// h = e * f.
template <std::size_t N, std::size_t M, std::size_t K>
void multiply(const Expansion<M>& e, const Expansion<K>& f, Expansion<N>& h) {
    static_assert(N >= 2 * M * K);
    h.n = 0;
    Expansion<2 * M> term;
    for (std::size_t j = 0; j < f.n; ++j) {
        scale(e, f.v[j], term);
        add(h, term);
    }
}

template <std::size_t N>
int sign(const Expansion<N>& e) {
    // The largest component, the last one, carries the sign of the whole sum.
    const double top = e.v[e.n - 1];
    return top > 0.0 ? 1 : (top < 0.0 ? -1 : 0);
}

Expansion<2> difference(double a, double b) {
    Expansion<2> e{};
    double x, y;
    two_diff(a, b, x, y);
    if (y != 0.0) e.push(y);
    if (x != 0.0 || e.n == 0) e.push(x);
    return e;
}

// e * f - g * h for two-component inputs.
Expansion<16> cross(const Expansion<2>& e, const Expansion<2>& f, const Expansion<2>& g, const Expansion<2>& h) {
    Expansion<8> gh;
    multiply(g, h, gh);
    for (std::size_t i = 0; i < gh.n; ++i) gh.v[i] = -gh.v[i];
    Expansion<16> out{};
    multiply(e, f, out);
    add(out, gh);
    return out;
}

}  // namespace

int orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy) {
    const Expansion<2> acx = difference(ax, cx), bcy = difference(by, cy);
    const Expansion<2> acy = difference(ay, cy), bcx = difference(bx, cx);
    return sign(cross(acx, bcy, acy, bcx));
}

int incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const Expansion<2> adx = difference(ax, dx), ady = difference(ay, dy);
    const Expansion<2> bdx = difference(bx, dx), bdy = difference(by, dy);
    const Expansion<2> cdx = difference(cx, dx), cdy = difference(cy, dy);

    // |p - d|^2 for each of a, b, c.
    auto lift = [](const Expansion<2>& x, const Expansion<2>& y) {
        Expansion<8> yy;
        multiply(y, y, yy);
        Expansion<16> out{};
        multiply(x, x, out);
        add(out, yy);
        return out;
    };
    const Expansion<16> alift = lift(adx, ady), blift = lift(bdx, bdy), clift = lift(cdx, cdy);

    Expansion<512> bterm, cterm;
    multiply(blift, cross(cdx, ady, adx, cdy), bterm);
    multiply(clift, cross(adx, bdy, bdx, ady), cterm);
    Expansion<1536> det;
    multiply(alift, cross(bdx, cdy, cdx, bdy), det);
    add(det, bterm);
    add(det, cterm);
    return sign(det);
}

}  // namespace platform
