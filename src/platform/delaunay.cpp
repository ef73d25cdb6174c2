#include "platform/delaunay.h"

#include "platform/delaunay_predicates.h"
#include "platform/large_array.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {
namespace {

constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

struct Point {
    double x, y;
};

bool same_position(Point a, Point b) {
    return std::fabs(a.x - b.x) <= delaunay_duplicate_tolerance && std::fabs(a.y - b.y) <= delaunay_duplicate_tolerance;
}

int orient(Point a, Point b, Point c) { return orient2d(a.x, a.y, b.x, b.y, c.x, c.y); }

// Squared circumradius of (a, b, c); infinite or NaN when they are (nearly) collinear.
double circumradius2(Point a, Point b, Point c) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double ex = c.x - a.x, ey = c.y - a.y;
    const double bl = dx * dx + dy * dy;
    const double cl = ex * ex + ey * ey;
    const double d = 0.5 / (dx * ey - dy * ex);
    const double x = (ey * bl - dy * cl) * d;
    const double y = (dx * cl - ex * bl) * d;
    return x * x + y * y;
}

Point circumcentre(Point a, Point b, Point c) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double ex = c.x - a.x, ey = c.y - a.y;
    const double bl = dx * dx + dy * dy;
    const double cl = ex * ex + ey * ey;
    const double d = 0.5 / (dx * ey - dy * ex);
    return {a.x + (ey * bl - dy * cl) * d, a.y + (dx * cl - ex * bl) * d};
}

// Half-edge k of triangle t is 4t + k (k = 0, 1, 2; the fourth slot is unused), so that
// the triangle and the neighbouring half-edges follow from bit operations.
inline uint32_t first_edge(uint32_t e) { return e & ~3u; }
// Arithmetic rather than a choice: which corner of its triangle an edge starts at is close to
// random during legalisation, and a mispredicted branch there costs more than the sum.
inline uint32_t next_edge(uint32_t e) { return e + 1 - 3 * ((e & 3u) >> 1); }
inline uint32_t prev_edge(uint32_t e) { return e - 1 + 3 * static_cast<uint32_t>((e & 3u) == 0); }

// Sorts entries (key << 32 | index) by key (stable for equal keys), least significant 11 bits
// first, with scratch space for as many; digits on which all keys agree are skipped. Returns
// where the sorted entries are (entries or scratch).
uint64_t* radix_sort(uint64_t* entries, uint64_t* scratch, size_t n) {
    constexpr int bits = 11, buckets = 1 << bits, passes = 3;
    std::vector<std::array<uint32_t, buckets>> counts(passes);
    for (auto& c : counts) c.fill(0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = static_cast<uint32_t>(entries[i] >> 32);
        ++counts[0][k & (buckets - 1)];
        ++counts[1][(k >> bits) & (buckets - 1)];
        ++counts[2][k >> (2 * bits)];
    }
    for (int p = 0; p < passes; ++p) {
        auto& c = counts[p];
        if (std::find(c.begin(), c.end(), n) != c.end()) continue;  // one bucket holds all
        uint32_t sum = 0;
        for (auto& v : c) {
            const uint32_t here = v;
            v = sum;
            sum += here;
        }
        const int shift = 32 + p * bits;
        for (size_t i = 0; i < n; ++i) scratch[c[(entries[i] >> shift) & (buckets - 1)]++] = entries[i];
        std::swap(entries, scratch);
    }
    return entries;
}

// The twin array of a sweep over n points: 8n half-edges (four slots for each of at most 2n
// triangles).
LargeArray<uint32_t> twin_array(size_t n) { return LargeArray<uint32_t>(4 * (2 * n)); }

// The triangulation under construction. Triangle t has corners V[4t], V[4t+1], V[4t+2],
// counter-clockwise in the usual mathematical sense; half-edge e runs from V[e] to
// V[next_edge(e)] and H[e] is the opposite half-edge of the neighbouring triangle, or none on
// the hull. The hull is a ring of point ids (hull_next / hull_prev, counter-clockwise) in
// which hull_tri[v] is the half-edge from v to hull_next[v]; a removed vertex has
// hull_next[v] == v. A small hash of hull vertices by pseudo-angle around the sweep centre
// finds a hull vertex near the direction of a new point.
class Sweep {
public:
    // twins: from twin_array(n), its contents unused.
    Sweep(LargeArray<Point> points, size_t n, LargeArray<uint32_t> twins, Point centre)
        : p_(std::move(points)), n_(n), centre_(centre), V_(4 * (2 * n)), H_(std::move(twins)), hull_next_(n),
          hull_prev_(n), hull_tri_(n), key_(n) {
        hash_size_ = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
        hash_.assign(hash_size_, none);
        for (size_t i = 0; i < n; ++i) key_[i] = hash_key(p_[i]);
        stack_.resize(64);
    }

    // Points 0, 1, 2 form a counter-clockwise triangle; the others follow in sweep order.
    void run() {
        add_triangle(0, 1, 2);
        H_[0] = H_[1] = H_[2] = none;
        hull_next_[0] = 1, hull_next_[1] = 2, hull_next_[2] = 0;
        hull_prev_[0] = 2, hull_prev_[1] = 0, hull_prev_[2] = 1;
        hull_tri_[0] = 0, hull_tri_[1] = 1, hull_tri_[2] = 2;
        hull_start_ = 0;
        for (uint32_t v = 0; v < 3; ++v) hash_[key_[v]] = v;
        const uint32_t n = static_cast<uint32_t>(n_);
        for (uint32_t i = 3; i < n; ++i) insert(i);
    }

    uint32_t edge_count() const { return edges_; }
    // The corner array, for the caller to reuse once the sweep is over.
    LargeArray<uint32_t> take_corners() { return std::move(V_); }

private:
    uint32_t hash_key(Point q) const {
        const double dx = q.x - centre_.x, dy = q.y - centre_.y;
        const double sum = std::fabs(dx) + std::fabs(dy);
        if (!(sum > 0.0) || !std::isfinite(sum)) return 0;
        const double p = dx / sum;
        const double angle = (dy > 0.0 ? 3.0 - p : 1.0 + p) * 0.25;  // 0..1, growing with the angle
        const double slot = angle * hash_size_;
        return slot >= 0.0 && slot < hash_size_ ? static_cast<uint32_t>(slot) : 0;  // truncation: the floor
    }

    uint32_t add_triangle(uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t t = edges_;
        V_[t] = a, V_[t + 1] = b, V_[t + 2] = c;
        edges_ += 4;
        return t;
    }

    void link(uint32_t e, uint32_t twin) {
        H_[e] = twin;
        if (twin != none) H_[twin] = e;
        else hull_tri_[V_[e]] = e;
    }

    // Edge v -> hull_next[v] has q strictly on its outer side.
    bool visible(uint32_t v, Point q) const { return orient(p_[v], p_[hull_next_[v]], q) < 0; }

    void insert(uint32_t i) {
        const Point q = p_[i];
        const uint32_t key = key_[i];
        uint32_t start = none;
        for (uint32_t j = 0, slot = key; j < hash_size_; ++j) {
            start = hash_[slot];
            if (start != none && start != hull_next_[start]) break;
            if (++slot == hash_size_) slot = 0;  // (key + j) mod hash_size
        }
        start = hull_prev_[start];
        uint32_t e = start;
        while (!visible(e, q)) {
            e = hull_next_[e];
            if (e == start) return insert_inside(i);  // no hull edge sees it: it lies within
        }
        uint32_t first = e, last = hull_next_[e];
        while (visible(last, q)) last = hull_next_[last];
        if (e == start)
            while (visible(hull_prev_[first], q)) first = hull_prev_[first];

        // Fan from the new point over the visible chain first .. last.
        uint32_t a = first, before = none;
        do {
            const uint32_t b = hull_next_[a];
            const uint32_t t = add_triangle(a, i, b);
            link(t + 2, hull_tri_[a]);
            if (before == none) link(t, none);
            else link(t, before);
            before = t + 1;
            pending_.push_back(t + 2);
            if (a != first) hull_next_[a] = a;  // no longer on the hull
            a = b;
        } while (a != last);
        link(before, none);
        hull_next_[first] = i, hull_prev_[i] = first;
        hull_next_[i] = last, hull_prev_[last] = i;
        hull_start_ = first;
        hash_[key_[i]] = i;
        hash_[key_[first]] = first;
        legalize_pending(i);
    }

    // Inserts a point that lies inside the triangulation or on its boundary: splits the
    // triangle that holds it, or the two triangles beside the edge it lies on.
    void insert_inside(uint32_t i) {
        const Point q = p_[i];
        uint32_t t = first_edge(hull_tri_[hull_start_]);
        std::array<int, 3> o{};
        for (uint64_t steps = 0;; ++steps) {
            if (steps > edges_) throw std::logic_error("Delaunay point location did not converge");
            bool moved = false;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t h = t + k;
                o[k] = orient(p_[V_[h]], p_[V_[next_edge(h)]], q);
                if (o[k] < 0) {
                    if (H_[h] == none) throw std::logic_error("Delaunay point location left the hull");
                    t = first_edge(H_[h]);
                    moved = true;
                    break;
                }
            }
            if (!moved) break;
        }
        const int zeros = (o[0] == 0) + (o[1] == 0) + (o[2] == 0);
        if (zeros >= 2) return;  // on a corner: a repeated position
        if (zeros == 1) return split_edge(t + (o[0] == 0 ? 0 : o[1] == 0 ? 1 : 2), i);

        const uint32_t base = t;
        const uint32_t a = V_[base], b = V_[base + 1], c = V_[base + 2];
        const uint32_t oa = H_[base], ob = H_[base + 1], oc = H_[base + 2];
        V_[base] = a, V_[base + 1] = b, V_[base + 2] = i;
        const uint32_t u = add_triangle(b, c, i);
        const uint32_t w = add_triangle(c, a, i);
        link(base, oa);
        link(u, ob);
        link(w, oc);
        link(base + 1, u + 2);
        link(u + 1, w + 2);
        link(w + 1, base + 2);
        pending_.push_back(base);
        pending_.push_back(u);
        pending_.push_back(w);
        legalize_pending(i);
    }

    // Point i lies on half-edge h (a -> b) of triangle (a, b, c), strictly between a and b.
    void split_edge(uint32_t h, uint32_t i) {
        const uint32_t g = H_[h];
        const uint32_t a = V_[h], b = V_[next_edge(h)], c = V_[prev_edge(h)];
        const uint32_t o_ca = H_[prev_edge(h)], o_bc = H_[next_edge(h)];
        const uint32_t t1 = first_edge(h);
        V_[t1] = c, V_[t1 + 1] = a, V_[t1 + 2] = i;
        const uint32_t t2 = add_triangle(b, c, i);
        link(t1, o_ca);
        link(t2, o_bc);
        link(t1 + 2, t2 + 1);
        pending_.push_back(t1);
        pending_.push_back(t2);
        if (g == none) {
            link(t1 + 1, none);
            link(t2 + 2, none);
            hull_next_[a] = i, hull_prev_[i] = a;
            hull_next_[i] = b, hull_prev_[b] = i;
            hash_[key_[i]] = i;
        } else {
            const uint32_t d = V_[prev_edge(g)];
            const uint32_t o_ad = H_[next_edge(g)], o_db = H_[prev_edge(g)];
            const uint32_t s1 = first_edge(g);
            V_[s1] = a, V_[s1 + 1] = d, V_[s1 + 2] = i;
            const uint32_t s2 = add_triangle(d, b, i);
            link(s1, o_ad);
            link(s2, o_db);
            link(s1 + 1, s2 + 2);
            link(t1 + 1, s1 + 2);
            link(t2 + 2, s2 + 1);
            pending_.push_back(s1);
            pending_.push_back(s2);
        }
        legalize_pending(i);
    }

    // Restores the Delaunay condition around the newest point i: every pending half-edge lies
    // opposite i in its triangle; an edge whose far corner lies strictly inside the
    // triangle's circumcircle is flipped, and the two edges it exposes are checked in turn.
    void legalize_pending(uint32_t i) {
        uint32_t* const V = V_.data();
        uint32_t* const H = H_.data();
        const Point* const p = p_.data();
        const Point pc = p[i];
        const auto link_edge = [&](uint32_t e, uint32_t twin) {
            H[e] = twin;
            if (twin != none) H[twin] = e;
            else hull_tri_[V[e]] = e;
        };
        for (uint32_t start : pending_) {
            // Depth first: after a flip the first exposed edge is checked at once, the second
            // waits on the stack.
            size_t top = 0;
            uint32_t h = start, g = H[start];
            for (;;) {
                if (g != none) {
                    const uint32_t ta = first_edge(h), tb = first_edge(g);
                    const uint32_t hn = next_edge(h), hp = prev_edge(h);
                    const uint32_t gn = next_edge(g), gp = prev_edge(g);
                    const uint32_t a = V[h], b = V[hn], d = V[gp];
                    const Point pa = p[a], pb = p[b], pd = p[d];
                    if (incircle(pa.x, pa.y, pb.x, pb.y, pc.x, pc.y, pd.x, pd.y) > 0) {
                        const uint32_t o_bc = H[hn], o_ca = H[hp], o_ad = H[gn], o_db = H[gp];
                        V[ta] = i, V[ta + 1] = a, V[ta + 2] = d;
                        V[tb] = d, V[tb + 1] = b, V[tb + 2] = i;
                        link_edge(ta, o_ca);
                        link_edge(ta + 1, o_ad);
                        H[ta + 2] = tb + 2;
                        H[tb + 2] = ta + 2;
                        link_edge(tb, o_db);
                        link_edge(tb + 1, o_bc);
                        if (top == stack_.size()) stack_.resize(2 * stack_.size());
                        stack_[top++] = tb;
                        h = ta + 1;
                        g = o_ad;
                        continue;
                    }
                }
                if (top == 0) break;
                h = stack_[--top];
                g = H[h];
            }
        }
        pending_.clear();
    }

    LargeArray<Point> p_;
    size_t n_;
    Point centre_;
    LargeArray<uint32_t> V_, H_;
    uint32_t edges_ = 0;
    LargeArray<uint32_t> hull_next_, hull_prev_, hull_tri_;
    uint32_t hull_start_ = 0;
    std::vector<uint32_t> hash_;
    LargeArray<uint32_t> key_;  // hash slot of every point
    uint32_t hash_size_ = 0;
    std::vector<uint32_t> pending_, stack_;
};

// Triangulates the first n points, whose first three form a counter-clockwise triangle, and
// returns the triangles clockwise, with the callers' indices.
TriangleList run_sweep(LargeArray<Point> points, const LargeArray<uint32_t>& original, size_t n,
                       LargeArray<uint32_t> twins, Point centre) {
    Sweep sweep(std::move(points), n, std::move(twins), centre);
    sweep.run();
    const uint32_t edges = sweep.edge_count();
    // Triangle t (slots 4t .. 4t + 2 of the corners) becomes entries 3t .. 3t + 2 of the same
    // array: each write lands at or below what is still to be read.
    LargeArray<uint32_t> corners = sweep.take_corners();
    uint32_t* v = corners.data();
    for (uint32_t t = 0, out = 0; t < edges; t += 4, out += 3) {
        const uint32_t a = v[t], b = v[t + 1], c = v[t + 2];
        v[out] = original[a];
        v[out + 1] = original[c];
        v[out + 2] = original[b];
    }
    corners.truncate(edges / 4 * 3);
    return corners;
}

}  // namespace

TriangleList delaunay_triangulate(std::span<const double> coords) {
    const size_t n = coords.size() / 2;
    if (n > max_delaunay_points) throw std::length_error("too many points to triangulate");
    if (n < 3) throw DelaunayError("fewer than three points to triangulate");
    const auto at = [&](size_t i) { return Point{coords[2 * i], coords[2 * i + 1]}; };

    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (size_t i = 0; i < n; ++i) {
        const Point q = at(i);
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) throw DelaunayError("non-finite coordinate");
        min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
        min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
    }
    const Point middle{0.5 * min_x + 0.5 * max_x, 0.5 * min_y + 0.5 * max_y};

    // Seed triangle: the point nearest the middle, its nearest distinct neighbour, and the
    // point that makes the smallest circumcircle with them.
    const auto dist2 = [](Point a, Point b) {
        const double dx = a.x - b.x, dy = a.y - b.y;
        return dx * dx + dy * dy;
    };
    size_t i0 = 0, i1 = none, i2 = none;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const double d = dist2(at(i), middle);
        if (d < best) best = d, i0 = i;
    }
    const Point p0 = at(i0);
    best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        if (same_position(at(i), p0)) continue;
        const double d = dist2(at(i), p0);
        if (d < best || i1 == none) best = d, i1 = i;
    }
    if (i1 == none) throw DelaunayError("fewer than three distinct points to triangulate");
    const Point p1 = at(i1);
    best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const double r = circumradius2(p0, p1, at(i));
        if (r < best && !same_position(at(i), p0) && !same_position(at(i), p1) && orient(p0, p1, at(i)) != 0)
            best = r, i2 = i;
    }
    if (i2 == none)  // circumradii out of range: take any point off the line
        for (size_t i = 0; i < n && i2 == none; ++i)
            if (!same_position(at(i), p0) && !same_position(at(i), p1) && orient(p0, p1, at(i)) != 0) i2 = i;
    if (i2 == none) throw DelaunayError("all points lie on one line");
    if (orient(p0, p1, at(i2)) < 0) std::swap(i1, i2);
    const std::array<size_t, 3> seeds{i0, i1, i2};

    Point centre = circumcentre(at(i0), at(i1), at(i2));
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y))
        centre = {(p0.x + p1.x + at(i2).x) / 3.0, (p0.y + p1.y + at(i2).y) / 3.0};

    // Sweep order: by distance from the centre, then by position, so that repeated positions
    // are neighbours in the order; a seed comes before its repeats. The distances are sorted
    // by their value rounded to float (rounding keeps the order), and runs of equal rounded
    // values by the exact distance.
    // The sort works in the sweep's twin array (fresh memory costs as much to fault in as to
    // fill), which the sweep only starts writing after the last entry is read: n entries and
    // n of scratch take 4n of its 8n slots.
    LargeArray<uint32_t> twins = twin_array(n);
    uint64_t* const unsorted = reinterpret_cast<uint64_t*>(twins.data());
    for (size_t i = 0; i < n; ++i) {
        const float d = static_cast<float>(dist2(at(i), centre));
        uint32_t key;
        std::memcpy(&key, &d, sizeof d);  // non-negative floats order as their bits
        unsorted[i] = uint64_t{key} << 32 | i;
    }
    uint64_t* const entries = radix_sort(unsorted, unsorted + n, n);
    // Within each run of equal keys, order by the exact comparison (the low halves are the
    // point indices).
    const auto is_seed = [&](uint32_t i) { return i == seeds[0] || i == seeds[1] || i == seeds[2]; };
    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        while (end < n && (entries[end] >> 32) == (entries[begin] >> 32)) ++end;
        if (end - begin > 1)
            std::sort(entries + begin, entries + end, [&](uint64_t ea, uint64_t eb) {
                const uint32_t a = static_cast<uint32_t>(ea), b = static_cast<uint32_t>(eb);
                const Point pa = at(a), pb = at(b);
                const double da = dist2(pa, centre), db = dist2(pb, centre);
                if (da != db) return da < db;
                if (pa.x != pb.x) return pa.x < pb.x;
                if (pa.y != pb.y) return pa.y < pb.y;
                if (is_seed(a) != is_seed(b)) return is_seed(a);
                return a < b;
            });
        begin = end;
    }

    // Points in insertion order: the seeds, then every point that repeats no earlier one.
    LargeArray<Point> points(n);
    LargeArray<uint32_t> original(n);
    size_t count = 0;
    for (size_t s : seeds) {
        points[count] = at(s);
        original[count++] = static_cast<uint32_t>(s);
    }
    bool have_previous = false;
    Point previous{};
    for (size_t k = 0; k < n; ++k) {
        if (k + 64 < n) __builtin_prefetch(&coords[2 * static_cast<uint32_t>(entries[k + 64])]);
        const uint32_t i = static_cast<uint32_t>(entries[k]);
        const Point q = at(i);
        if (have_previous && same_position(q, previous)) continue;
        previous = q, have_previous = true;
        if (is_seed(i) || same_position(q, points[0]) || same_position(q, points[1]) || same_position(q, points[2]))
            continue;
        points[count] = q;
        original[count++] = i;
    }

    // The entries are dead from here on; keep the compiler from moving their last reads past
    // the sweep's first writes of the same memory as twins.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return run_sweep(std::move(points), original, count, std::move(twins), centre);
}

TriangleList delaunay_triangulate_in_order(std::span<const double> coords, std::span<const uint32_t> order) {
    const size_t n = coords.size() / 2;
    if (order.size() > max_delaunay_points) throw std::length_error("too many points to triangulate");
    if (order.size() < 3) throw DelaunayError("fewer than three points to triangulate");
    LargeArray<Point> points(order.size());
    LargeArray<uint32_t> original(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t i = order[k];
        if (i >= n) throw std::out_of_range("point index out of range");
        points[k] = {coords[2 * size_t(i)], coords[2 * size_t(i) + 1]};
        original[k] = i;
        if (!std::isfinite(points[k].x) || !std::isfinite(points[k].y)) throw DelaunayError("non-finite coordinate");
    }
    const int turn = orient(points[0], points[1], points[2]);
    if (turn == 0) throw DelaunayError("the first three points do not form a triangle");
    if (turn < 0) {
        std::swap(points[1], points[2]);
        std::swap(original[1], original[2]);
    }
    const Point centre{(points[0].x + points[1].x + points[2].x) / 3.0, (points[0].y + points[1].y + points[2].y) / 3.0};
    return run_sweep(std::move(points), original, order.size(), twin_array(order.size()), centre);
}

}  // namespace platform
