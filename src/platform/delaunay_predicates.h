// Exact geometric predicates on double coordinates for the Delaunay triangulation. Each is
// first evaluated in plain floating point; when the result's magnitude exceeds a bound on the
// rounding error its sign is certain, otherwise the exact evaluation with floating-point
// expansions decides. Valid as long as no product overflows or underflows.
#pragma once

namespace platform {

// Exact signs, always evaluated with expansions (the slow path of the two below).
[[gnu::cold]] int orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy);
[[gnu::cold]] int incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                                 double dy);

namespace predicate_bounds {
constexpr double epsilon = 0x1p-53;  // half an ulp of 1
constexpr double orient = (3.0 + 16.0 * epsilon) * epsilon;
constexpr double incircle = (10.0 + 96.0 * epsilon) * epsilon;
// For the lift bound below: incircle times more than the rounding slack (1 + 13 epsilon) of
// computing that bound.
constexpr double incircle_lifts = 11.0 * epsilon;
}  // namespace predicate_bounds

// Sign of the orientation of (a, b, c): +1 counter-clockwise, -1 clockwise, 0 collinear; the
// sign of (ax - cx)(by - cy) - (ay - cy)(bx - cx) in exact arithmetic.
inline int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    const double bound = predicate_bounds::orient * (__builtin_fabs(left) + __builtin_fabs(right));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    // Products of exact sign: when one is zero or they differ in sign, det has their sign.
    if (left == 0.0 || right == 0.0 || (left > 0.0) != (right > 0.0)) return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
    return orient2d_exact(ax, ay, bx, by, cx, cy);
}

// For a counter-clockwise triangle (a, b, c): +1 when d lies strictly inside its
// circumcircle, -1 strictly outside, 0 on it (for a clockwise triangle the sign flips).
inline int incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const double adx = ax - dx, ady = ay - dy;
    const double bdx = bx - dx, bdy = by - dy;
    const double cdx = cx - dx, cdy = cy - dy;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    // First a cheaper bound from the lifts alone: |u v'| + |u' v| <= (u^2 + v^2 + u'^2 + v'^2) / 2,
    // so the permanent below is at most alift * blift + blift * clift + clift * alift (up to
    // rounding, which incircle_lifts covers). Most decisions are made here.
    const double lifts = alift * blift + blift * clift + clift * alift;
    const double quick = predicate_bounds::incircle_lifts * lifts;
    if (det > quick) return 1;
    if (-det > quick) return -1;
    const double permanent = (__builtin_fabs(bdxcdy) + __builtin_fabs(cdxbdy)) * alift +
                             (__builtin_fabs(cdxady) + __builtin_fabs(adxcdy)) * blift +
                             (__builtin_fabs(adxbdy) + __builtin_fabs(bdxady)) * clift;
    const double bound = predicate_bounds::incircle * permanent;
    if (det > bound) return 1;
    if (-det > bound) return -1;
    return incircle_exact(ax, ay, bx, by, cx, cy, dx, dy);
}

}  // namespace platform
