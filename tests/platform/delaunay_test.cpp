#include "platform/delaunay.h"
#include "platform/delaunay_predicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

using platform::delaunay_triangulate;
using platform::delaunay_triangulate_in_order;
using platform::DelaunayError;

namespace {

struct P {
    double x, y;
};

std::vector<double> flatten(const std::vector<P>& pts) {
    std::vector<double> c;
    for (const P& p : pts) c.push_back(p.x), c.push_back(p.y);
    return c;
}

// The filtered predicate is exact as well; its own agreement with the expansions is tested below.
int orient_exact(P a, P b, P c) { return platform::orient2d(a.x, a.y, b.x, b.y, c.x, c.y); }

// Indices of the points on the boundary of the convex hull (corners and points on edges), by
// brute force: q is on it when some line through q and another point has no point strictly
// on one side.
std::set<uint32_t> hull_boundary(const std::vector<P>& pts, const std::vector<uint32_t>& distinct) {
    std::set<uint32_t> on_hull;
    for (uint32_t q : distinct)
        for (uint32_t r : distinct) {
            if (r == q) continue;
            bool left = false, right = false;
            for (uint32_t s : distinct) {
                const int o = orient_exact(pts[q], pts[r], pts[s]);
                left |= o > 0;
                right |= o < 0;
            }
            if (!left || !right) {
                on_hull.insert(q);
                break;
            }
        }
    return on_hull;
}

// Area of the convex hull (monotone chain with exact turns).
double hull_area(std::vector<P> pts) {
    std::sort(pts.begin(), pts.end(), [](P a, P b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::vector<P> h;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t base = h.size();
        for (const P& p : pts) {
            while (h.size() >= base + 2 && orient_exact(h[h.size() - 2], h.back(), p) <= 0) h.pop_back();
            h.push_back(p);
        }
        h.pop_back();
        std::reverse(pts.begin(), pts.end());
    }
    double area = 0;  // relative to the first corner, so far-off clouds keep their bits
    for (size_t i = 0; i < h.size(); ++i) {
        const P a = h[i], b = h[(i + 1) % h.size()];
        area += (a.x - h[0].x) * (b.y - h[0].y) - (a.y - h[0].y) * (b.x - h[0].x);
    }
    return 0.5 * area;
}

// The first index of every distinct position (exact comparison).
std::vector<uint32_t> first_of_each_position(const std::vector<P>& pts) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < pts.size(); ++i) {
        bool seen = false;
        for (uint32_t j : out) seen |= pts[j].x == pts[i].x && pts[j].y == pts[i].y;
        if (!seen) out.push_back(i);
    }
    return out;
}

// Checks everything a Delaunay triangulation of pts must satisfy, against brute force.
void expect_delaunay(const std::vector<P>& pts, std::span<const uint32_t> tris, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(tris.size() % 3, 0u);
    const std::vector<uint32_t> distinct = first_of_each_position(pts);
    std::vector<int> used(pts.size(), 0);
    std::set<std::pair<uint32_t, uint32_t>> directed_edges;
    double area = 0;
    for (size_t t = 0; t < tris.size(); t += 3) {
        const uint32_t a = tris[t], b = tris[t + 1], c = tris[t + 2];
        ASSERT_LT(a, pts.size());
        ASSERT_LT(b, pts.size());
        ASSERT_LT(c, pts.size());
        const P p0 = pts[a], p1 = pts[b], p2 = pts[c];
        // Clockwise seen from +z, never of zero area.
        ASSERT_LT(orient_exact(p0, p1, p2), 0) << "triangle " << t / 3;
        ASSERT_GT((p1.y - p0.y) * (p2.x - p1.x) - (p1.x - p0.x) * (p2.y - p1.y), 0.0) << "triangle " << t / 3;
        used[a]++, used[b]++, used[c]++;
        for (auto e : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
            ASSERT_TRUE(directed_edges.insert(e).second) << "edge " << e.first << "-" << e.second << " twice";
        // Empty circumcircle: no point strictly inside (a, c, b is counter-clockwise).
        for (uint32_t q : distinct)
            ASSERT_LE(platform::incircle(p0.x, p0.y, p2.x, p2.y, p1.x, p1.y, pts[q].x, pts[q].y), 0)
                << "point " << q << " inside the circumcircle of triangle " << t / 3;
        area += 0.5 * ((p2.x - p0.x) * (p1.y - p0.y) - (p2.y - p0.y) * (p1.x - p0.x));
    }
    // Every distinct position is a corner; its repeats are not.
    std::vector<bool> is_first(pts.size(), false);
    for (uint32_t q : distinct) is_first[q] = true;
    for (uint32_t i = 0; i < pts.size(); ++i) {
        if (is_first[i]) EXPECT_GT(used[i], 0) << "point " << i << " belongs to no triangle";
        else EXPECT_EQ(used[i], 0) << "repeated point " << i << " is used";
    }
    const size_t h = hull_boundary(pts, distinct).size();
    EXPECT_EQ(tris.size() / 3, 2 * distinct.size() - 2 - h);
    const double expected_area = hull_area(pts);
    EXPECT_NEAR(area, expected_area, 1e-9 * std::max(1.0, std::fabs(expected_area)));
}

std::vector<P> random_cloud(std::mt19937& rng, size_t n, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<P> pts(n);
    for (P& p : pts) p = {u(rng), u(rng)};
    return pts;
}

// Small integer coordinates: many collinear, co-circular and repeated points.
std::vector<P> lattice_cloud(std::mt19937& rng, size_t n, int side) {
    std::uniform_int_distribution<int> u(0, side - 1);
    std::vector<P> pts(n);
    for (P& p : pts) p = {double(u(rng)), double(u(rng))};
    return pts;
}

}  // namespace

TEST(DelaunayPredicates, SignsOfDegenerateAndNearlyDegenerateCases) {
    struct Case {
        double ax, ay, bx, by, cx, cy;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1, 1},
        {0, 0, 0, 1, 1, 0, -1},
        {0, 0, 1, 1, 2, 2, 0},
        {0.5, 0.5, 12, 12, 24, 24, 0},
        // c one ulp off the line through a and b.
        {0, 0, 1, 1, 0.5, std::nextafter(0.5, 1.0), 1},
        {0, 0, 1, 1, 0.5, std::nextafter(0.5, 0.0), -1},
        {1e-3, 1e-3, 1e3, 1e3, 1.0, std::nextafter(1.0, 2.0), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::orient2d(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.expected);
        EXPECT_EQ(platform::orient2d_exact(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.expected);
    }

    // Unit square corners are co-circular; points just inside and outside.
    EXPECT_EQ(platform::incircle(0, 0, 1, 0, 1, 1, 0, 1), 0);
    EXPECT_EQ(platform::incircle(0, 0, 1, 0, 1, 1, 0, std::nextafter(1.0, 0.0)), 1);
    EXPECT_EQ(platform::incircle(0, 0, 1, 0, 1, 1, 0, std::nextafter(1.0, 2.0)), -1);
    EXPECT_EQ(platform::incircle(0, 0, 1, 0, 1, 1, 0.5, 0.5), 1);
    EXPECT_EQ(platform::incircle(0, 0, 1, 0, 1, 1, 5, 5), -1);
    // Clockwise triangle: the sign flips.
    EXPECT_EQ(platform::incircle(0, 0, 1, 1, 1, 0, 0.5, 0.5), -1);
    // Large offset: co-circular points far from the origin, where the filter cannot decide.
    const double o = 1e8;
    EXPECT_EQ(platform::incircle(o, o, o + 1, o, o + 1, o + 1, o, o + 1), 0);
    EXPECT_EQ(platform::incircle(o, o, o + 1, o, o + 1, o + 1, o, o + 1 - 1.0 / 65536), 1);
}

TEST(DelaunayPredicates, FilteredAndExactAgreeOnRandomNearDegenerateInputs) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 2000; ++i) {
        const double ax = u(rng), ay = u(rng), bx = u(rng), by = u(rng);
        const double s = u(rng);
        // c on the line through a and b, then nudged by a few ulps.
        double cx = ax + s * (bx - ax), cy = ay + s * (by - ay);
        for (int k = 0; k < i % 4; ++k) cy = std::nextafter(cy, 2.0);
        ASSERT_EQ(platform::orient2d(ax, ay, bx, by, cx, cy), platform::orient2d_exact(ax, ay, bx, by, cx, cy));
        const double dx = u(rng), dy = u(rng);
        ASSERT_EQ(platform::incircle(ax, ay, bx, by, cx, cy, dx, dy), platform::incircle_exact(ax, ay, bx, by, cx, cy, dx, dy));
    }
    // d on the circle through a, b and c (as nearly as doubles allow) and nudged by a few
    // ulps, at scales and offsets from tiny to large, in both windings: the cases where each
    // filter stage must give way to the next.
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (int i = 0; i < 4000; ++i) {
        const double scale = std::ldexp(1.0, int(i % 41) - 20), offset = (i % 3) * 1e3 * scale;
        double p[3][2];
        for (auto& q : p) {
            const double t = angle(rng);
            q[0] = offset + scale * std::cos(t), q[1] = offset + scale * std::sin(t);
        }
        const double t = angle(rng);
        double dx = offset + scale * std::cos(t), dy = offset + scale * std::sin(t);
        for (int k = 0; k < i % 5; ++k) dx = std::nextafter(dx, (i & 1) ? 1e300 : -1e300);
        ASSERT_EQ(platform::incircle(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], dx, dy),
                  platform::incircle_exact(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], dx, dy))
            << "case " << i;
    }
}

TEST(Delaunay, RandomCloudsMatchBruteForce) {
    std::mt19937 rng(12345);
    for (size_t n : {3, 4, 5, 7, 10, 20, 50, 120}) {
        for (int trial = 0; trial < 6; ++trial) {
            const auto pts = random_cloud(rng, n, -1.0, 1.0);
            expect_delaunay(pts, delaunay_triangulate(flatten(pts)), "uniform n=" + std::to_string(n));
        }
    }
    // Far from the origin, where coordinate differences lose bits.
    for (int trial = 0; trial < 4; ++trial) {
        const auto pts = random_cloud(rng, 60, 1e6, 1e6 + 1e-3);
        expect_delaunay(pts, delaunay_triangulate(flatten(pts)), "offset cloud");
    }
}

TEST(Delaunay, LatticeCloudsWithCollinearCocircularAndRepeatedPoints) {
    std::mt19937 rng(99);
    for (int side : {3, 4, 6, 10})
        for (int trial = 0; trial < 8; ++trial) {
            const auto pts = lattice_cloud(rng, size_t(side * side), side);
            if (first_of_each_position(pts).size() < 3) continue;
            bool collinear = true;
            const auto d = first_of_each_position(pts);
            for (uint32_t q : d) collinear &= orient_exact(pts[d[0]], pts[d[1]], pts[q]) == 0;
            if (collinear) continue;
            expect_delaunay(pts, delaunay_triangulate(flatten(pts)), "lattice side=" + std::to_string(side));
        }
}

TEST(Delaunay, SquareGridsAreTriangulatedCompletely) {
    for (int k : {2, 3, 5, 8, 13}) {
        std::vector<P> pts;
        for (int y = 0; y < k; ++y)
            for (int x = 0; x < k; ++x) pts.push_back({x * 0.1, y * 0.1});  // 0.1 is inexact: co-circular only nearly
        const auto tris = delaunay_triangulate(flatten(pts));
        expect_delaunay(pts, tris, "grid k=" + std::to_string(k));
        EXPECT_EQ(tris.size() / 3, size_t(2 * (k - 1) * (k - 1)));
        std::vector<P> exact;
        for (int y = 0; y < k; ++y)
            for (int x = 0; x < k; ++x) exact.push_back({double(x), double(y)});
        const auto exact_tris = delaunay_triangulate(flatten(exact));
        expect_delaunay(exact, exact_tris, "integer grid k=" + std::to_string(k));
        EXPECT_EQ(exact_tris.size() / 3, size_t(2 * (k - 1) * (k - 1)));
    }
    // Points on a circle, and the circle's centre.
    std::vector<P> ring;
    for (int i = 0; i < 40; ++i) ring.push_back({std::cos(i * 0.15707963267948966), std::sin(i * 0.15707963267948966)});
    expect_delaunay(ring, delaunay_triangulate(flatten(ring)), "ring");
    ring.push_back({0, 0});
    expect_delaunay(ring, delaunay_triangulate(flatten(ring)), "ring with centre");
}

TEST(Delaunay, RepeatedPositionsAreLeftOut) {
    std::mt19937 rng(5);
    auto pts = random_cloud(rng, 30, 0, 1);
    for (int i = 0; i < 30; ++i) pts.push_back(pts[size_t(rng() % 30)]);  // exact repeats
    expect_delaunay(pts, delaunay_triangulate(flatten(pts)), "repeats");

    // Of two points within the tolerance of each other only one is placed; points just beyond
    // it are both kept.
    const std::vector<P> near{{0, 0}, {1, 0}, {0, 1}, {0.25, 0.25}, {0.25 + 0x1p-53, 0.25 - 0x1p-54}};
    auto tris = delaunay_triangulate(flatten(near));
    EXPECT_EQ(tris.size(), 9u);
    EXPECT_EQ(std::count(tris.begin(), tris.end(), 3u) == 0, std::count(tris.begin(), tris.end(), 4u) == 3);
    const std::vector<P> apart{{0, 0}, {1, 0}, {0, 1}, {0.25, 0.25}, {0.25 + 0x1p-50, 0.25}};
    tris = delaunay_triangulate(flatten(apart));
    EXPECT_EQ(tris.size(), 15u);
    expect_delaunay(apart, tris, "nearly coincident");
}

TEST(Delaunay, FailsWhenNoTriangleCanBeFormed) {
    const std::vector<std::vector<P>> clouds{
        {},
        {{0, 0}},
        {{0, 0}, {1, 1}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{0, 0}, {1, 1}, {0, 0}, {1, 1}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0.5, 0.5}},
        {{0.1, 0.3}, {0.2, 0.6}, {0.3, 0.9}},  // nearly collinear in doubles, yet not exactly
        {{0, 0}, {1, 0}, {std::nan(""), 1}},
        {{0, 0}, {1, 0}, {0, INFINITY}},
    };
    for (size_t i = 0; i < clouds.size(); ++i) {
        const auto coords = flatten(clouds[i]);
        bool collinear_exactly = true;
        if (clouds[i].size() == 3 && std::isfinite(coords[5]))
            collinear_exactly = orient_exact(clouds[i][0], clouds[i][1], clouds[i][2]) == 0;
        if (collinear_exactly) EXPECT_THROW(delaunay_triangulate(coords), DelaunayError) << "cloud " << i;
        else expect_delaunay(clouds[i], delaunay_triangulate(coords), "nearly collinear");
    }
    // All on one line but one point: a fan of triangles to that point.
    std::vector<P> fan;
    for (int i = 0; i < 10; ++i) fan.push_back({double(i), 2.0 * i});
    fan.push_back({0, 5});
    const auto tris = delaunay_triangulate(flatten(fan));
    expect_delaunay(fan, tris, "fan");
    EXPECT_EQ(tris.size() / 3, 9u);
}

TEST(Delaunay, EveryInsertionCaseInArbitraryOrder) {
    // Inserting in random order puts points inside triangles, on interior edges and on hull
    // edges, and repeats onto corners, which the sweep order rarely does.
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 40; ++trial) {
        auto pts = trial % 2 ? lattice_cloud(rng, 40, 5) : random_cloud(rng, 40, 0, 1);
        std::vector<uint32_t> order(pts.size());
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        // The first three must form a triangle.
        size_t k = 2;
        while (k < order.size() && orient_exact(pts[order[0]], pts[order[1]], pts[order[k]]) == 0) ++k;
        if (k == order.size() || (pts[order[0]].x == pts[order[1]].x && pts[order[0]].y == pts[order[1]].y)) continue;
        std::swap(order[2], order[k]);
        // Repeated positions: keep the first in insertion order as the one that must be used.
        std::vector<P> reordered;
        for (uint32_t i : order) reordered.push_back(pts[i]);
        std::vector<uint32_t> identity(order.size());
        std::iota(identity.begin(), identity.end(), 0u);
        const auto tris = delaunay_triangulate_in_order(flatten(reordered), identity);
        expect_delaunay(reordered, tris, "shuffled trial " + std::to_string(trial));
    }
}
