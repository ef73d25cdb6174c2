#include "lighting/ao_directions.h"

#include "grid/vector_types.h"

#include <array>

namespace ispc_lighting {

namespace {

// The working mesh of the subdivision. Each edge remembers the vertex at its midpoint and the
// two half edges it was split into, so both triangles that share it reuse them.
struct IcoMesh {
    struct Edge {
        int32_t a, b;
        int32_t mid = -1;
        int32_t half_a = -1;  // (a, mid)
        int32_t half_b = -1;  // (mid, b)
    };
    std::vector<IcoVertex> vertices;
    std::vector<Edge> edges;
    std::vector<std::array<int32_t, 3>> triangles;  // edge indices
};

constexpr float c = 0.4472136f, p = 0.8944272f, q = 0.8506508f, r = 0.2763932f, u = 0.5257311f, w = 0.7236068f;

IcoMesh base_icosahedron() {
    IcoMesh m;
    m.vertices = {{1, 0, 0},   {c, 0, p},   {c, q, r},   {c, u, -w},   {c, -u, -w}, {c, -q, r},
                  {-c, 0, -p}, {-c, -q, -r}, {-c, -u, w}, {-c, u, w}, {-c, q, -r}, {-1, 0, 0}};
    static constexpr int32_t edge_ends[30][2] = {
        {0, 1},  {0, 2}, {0, 3},  {0, 4},  {0, 5}, {1, 2}, {2, 3}, {3, 4},  {4, 5},  {5, 1},
        {1, 9},  {9, 2}, {2, 10}, {10, 3}, {3, 6}, {6, 4}, {4, 7}, {7, 5},  {5, 8},  {8, 1},
        {8, 9},  {9, 10}, {10, 6}, {6, 7},  {7, 8}, {6, 11}, {9, 11}, {10, 11}, {7, 11}, {8, 11}};
    for (const auto& e : edge_ends) m.edges.push_back({e[0], e[1]});
    // The faces are the edge triples that close a triangle; on the icosahedron every such
    // triple is a face.
    auto edge_between = [&](int32_t a, int32_t b) {
        for (int32_t i = 0; i < 30; ++i)
            if ((m.edges[i].a == a && m.edges[i].b == b) || (m.edges[i].a == b && m.edges[i].b == a)) return i;
        return -1;
    };
    for (int32_t a = 0; a < 12; ++a)
        for (int32_t b = a + 1; b < 12; ++b)
            for (int32_t d = b + 1; d < 12; ++d) {
                const int32_t ab = edge_between(a, b), bd = edge_between(b, d), ad = edge_between(a, d);
                if (ab >= 0 && bd >= 0 && ad >= 0) m.triangles.push_back({ab, ad, bd});
            }
    return m;
}

// The vertex two edges share.
int32_t shared_vertex(const IcoMesh::Edge& e, const IcoMesh::Edge& f) {
    return (e.a == f.a || e.a == f.b) ? e.a : e.b;
}

// The half of edge e that touches vertex v.
int32_t half_at(const IcoMesh::Edge& e, int32_t v) { return e.a == v ? e.half_a : e.half_b; }

IcoMesh subdivide(IcoMesh& m) {
    const size_t V = m.vertices.size(), E = m.edges.size(), F = m.triangles.size();
    IcoMesh next;
    next.vertices.reserve(V + E);
    next.edges.reserve(2 * E + 3 * F);
    next.triangles.reserve(4 * F);
    next.vertices = m.vertices;

    for (size_t i = 0; i < E; ++i) {
        IcoMesh::Edge& e = m.edges[i];
        const IcoVertex& va = m.vertices[size_t(e.a)];
        const IcoVertex& vb = m.vertices[size_t(e.b)];
        const IcoVertex s{vb.x + va.x, vb.y + va.y, vb.z + va.z};
        const float k = rsqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        const int32_t mid = int32_t(V + i);
        next.vertices.push_back({s.x * k, s.y * k, s.z * k});
        e.mid = mid;
        e.half_a = int32_t(2 * i);
        e.half_b = int32_t(2 * i + 1);
        next.edges.push_back({e.a, mid});
        next.edges.push_back({mid, e.b});
    }

    for (const auto& t : m.triangles) {
        const IcoMesh::Edge& e0 = m.edges[size_t(t[0])];
        const IcoMesh::Edge& e1 = m.edges[size_t(t[1])];
        const IcoMesh::Edge& e2 = m.edges[size_t(t[2])];
        const int32_t inner = int32_t(next.edges.size());
        next.edges.push_back({e0.mid, e1.mid});  // inner + 0 closes the corner of e0 and e1
        next.edges.push_back({e0.mid, e2.mid});  // inner + 1: corner of e0 and e2
        next.edges.push_back({e1.mid, e2.mid});  // inner + 2: corner of e1 and e2
        const int32_t v01 = shared_vertex(e0, e1), v02 = shared_vertex(e0, e2), v12 = shared_vertex(e1, e2);
        next.triangles.push_back({half_at(e0, v01), half_at(e1, v01), inner});
        next.triangles.push_back({half_at(e0, v02), half_at(e2, v02), inner + 1});
        next.triangles.push_back({half_at(e1, v12), half_at(e2, v12), inner + 2});
        next.triangles.push_back({inner, inner + 1, inner + 2});
    }
    return next;
}

}  // namespace

std::vector<IcoVertex> build_icosphere(int32_t level) {
    IcoMesh mesh = base_icosahedron();
    for (int32_t i = 0; i < level; ++i) mesh = subdivide(mesh);
    return std::move(mesh.vertices);
}

AoDirections build_ao_directions(int32_t level) {
    const std::vector<IcoVertex> vertices = build_icosphere(level);
    AoDirections out;
    out.total = int32_t(vertices.size());
    out.set.resize(vertices.size());
    size_t kept = 0;
    for (const IcoVertex& v : vertices) {
        if (v.z > -0.15f && !(v.x == 0.0f && v.y == 0.0f)) {
            out.set.set(kept, v.x, v.y, v.z, 0.5f, 0.5f);
            ++kept;
        }
    }
    out.set.resize(kept);
    return out;
}

}  // namespace ispc_lighting
