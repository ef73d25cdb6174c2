/*
 * Tests the mesh normal code against plain serial references. Angle-weighted vertex normals must
 * match reference_normals bit for bit, with one thread and with all threads. Grid smoothing must
 * match smooth_normals_serially. A batch of triangle terms must give the same bits as computing
 * one triangle at a time. The block loops must visit every index, row and cell exactly once.
 * mesh_of builds the input records, and normal reads results back as float3 so they can be
 * compared exactly.
 */
#include "mesh/block_parallel_for.h"
#include "mesh/grid_normals.h"
#include "mesh/triangle_terms_batch.h"
#include "mesh/vertex_normals.h"
#include "mesh_checks.h"
#include "serial_smoothing.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Builds a record with vertices and triangles but no normals array. Faces are copied as given,
// unchecked, so a test can build out-of-range indices or faces that repeat a vertex. Tests that
// need starting normals assign the array themselves.
MeshRecord mesh_of(const std::vector<float3>& positions, const std::vector<interopmesh::Face>& faces) {
    MeshRecord m = create_mesh_record();
    allocate_vertices(*m, uint32_t(positions.size()));
    allocate_triangles(*m, uint32_t(faces.size()));
    for (size_t k = 0; k < positions.size(); ++k) m->vertices[k] = {positions[k].x, positions[k].y, positions[k].z};
    for (size_t k = 0; k < faces.size(); ++k) m->triangles[k] = faces[k];
    return m;
}

// Copies normal k into a float3 so EXPECT_EQ compares all three components exactly.
float3 normal(const interopmesh::Mesh& m, uint32_t k) { return {m.normals[k].x, m.normals[k].y, m.normals[k].z}; }

// The normals computed the plain way: one serial pass over the triangles adding into each
// corner.
std::vector<float3> reference_normals(const interopmesh::Mesh& m) {
    auto unit = [](float3 d) { return d * (1.0f / length(d)); };
    // Gives the corner angle between an edge arriving at a corner and the edge leaving it; the
    // arriving edge points the other way, hence the minus sign. The clamp keeps a rounded dot
    // product just past ±1 from making acos return NaN.
    auto angle = [](float3 a, float3 b) { return std::acos(std::clamp(-dot(a, b), -1.0f, 1.0f)); };
    std::vector<float3> n(m.vertex_count, float3{0, 0, 0});
    std::vector<float> sum(m.vertex_count, 0.0f);
    for (uint32_t t = 0; t < m.triangle_count; ++t) {
        const interopmesh::Face f = m.triangles[t];
        const float3 p0 = vertex(m, f.a), p1 = vertex(m, f.b), p2 = vertex(m, f.c);
        // This operand order makes a clockwise triangle seen from +z point up: for (0,0,0),
        // (0,1,0), (1,0,0) it is cross((1,0,0), (0,1,0)) = (0,0,1).
        const float3 c = cross(p2 - p0, p1 - p0);
        // Written as a negated comparison so NaN lengths are skipped along with zero-area
        // triangles; neither adds a normal or a weight to its corners.
        if (!(length(c) > 0.0f)) continue;
        const float3 fn = c * (1.0f / length(c));
        const float3 e01 = unit(p1 - p0), e12 = unit(p2 - p1), e20 = unit(p0 - p2);
        // w[k] is the angle at corner k: at p0 between edge 2→0 and edge 0→1, and likewise at p1
        // and p2.
        const float w[3] = {angle(e20, e01), angle(e01, e12), angle(e12, e20)};
        const uint32_t corner[3] = {f.a, f.b, f.c};
        for (int k = 0; k < 3; ++k) {
            // The bit-for-bit test below needs compute_vertex_normals to round these sums the same
            // way, so the order of additions matters: triangle order, then corners a, b, c.
            n[corner[k]] = float3{n[corner[k]].x + w[k] * fn.x, n[corner[k]].y + w[k] * fn.y, n[corner[k]].z + w[k] * fn.z};
            sum[corner[k]] += w[k];
        }
    }
    for (uint32_t v = 0; v < m.vertex_count; ++v) {
        // A vertex that no non-degenerate triangle touches still has sum 0 and n = 0, so 0/0 makes
        // its normal NaN, as the degenerate-triangle test expects.
        const float3 d{n[v].x / sum[v], n[v].y / sum[v], n[v].z / sum[v]};
        n[v] = d * (1.0f / length(d));
    }
    return n;
}

}  // namespace

// The corners are clockwise seen from +z, and every corner gets the face normal, so each normal is
// exactly (0,0,1).
TEST(VertexNormals, SingleClockwiseTriangleFacesUp) {
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}});
    compute_vertex_normals(*m);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(normal(*m, k), (float3{0, 0, 1})) << k;
}

// The existing array holds a different direction, so the assertion can only pass if the array was
// replaced.
TEST(VertexNormals, ReplacesAnExistingArray) {
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}});
    m->normals = new interopmesh::Vec3[3]{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    compute_vertex_normals(*m);  // the old array is freed (the sanitizer build checks)
    EXPECT_EQ(normal(*m, 1), (float3{0, 0, 1}));
}

TEST(VertexNormals, WeightsFaceNormalsByCornerAngle) {
    // Vertex 0 is the 90 degree corner of a triangle in z = 0 and a 45 degree corner of one in
    // x = 0: its normal leans twice as far towards the first.
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1}}, {{0, 1, 2}, {0, 3, 1}});
    compute_vertex_normals(*m);
    const float3 up{0, 0, 1};
    // Mirrors the library's cross(p2 - p0, p1 - p0) for face (0, 3, 1): cross((0,1,0), (0,1,1)) =
    // (1,0,0).
    const float3 second = cross(float3{0, 1, 0} - float3{0, 0, 0}, float3{0, 1, 1} - float3{0, 0, 0});
    const float3 side = second * (1.0f / length(second));
    // The weights are pi/2 and pi/4 as floats. The sum (0.785, 0, 1.571) normalises to about
    // (0.447, 0, 0.894). The tolerance allows for rounding in acos.
    const float3 sum = up * 1.5707964f + side * 0.78539819f;
    const float3 expected = sum * (1.0f / length(sum));
    const float3 got = normal(*m, 0);
    EXPECT_NEAR(got.x, expected.x, 1e-6f);
    EXPECT_NEAR(got.y, expected.y, 1e-6f);
    EXPECT_NEAR(got.z, expected.z, 1e-6f);
}

TEST(VertexNormals, DegenerateTrianglesAddNothingAndUnusedVerticesAreNaN) {
    // Triangle 1 repeats a position and triangle 2 has collinear corners; neither may spoil
    // the normals of the vertices they share with triangle 0. Vertex 5 belongs to no triangle.
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {5, 5, 5}},
                           {{0, 1, 2}, {0, 3, 1}, {0, 2, 4}});
    compute_vertex_normals(*m);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(normal(*m, k), (float3{0, 0, 1})) << k;
    EXPECT_TRUE(std::isnan(normal(*m, 5).x));
    // Vertices 3 and 4 are used only by degenerate triangles: nothing defines their direction.
    EXPECT_TRUE(std::isnan(normal(*m, 3).z));
    EXPECT_TRUE(std::isnan(normal(*m, 4).z));
}

// Face 1 uses index 3 in a 3-vertex mesh.
TEST(VertexNormals, IndexBeyondTheVerticesThrowsAndLeavesTheMesh) {
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {0, 3, 1}});
    EXPECT_THROW(compute_vertex_normals(*m), std::out_of_range);
    // The throw leaves no normals array on the mesh.
    EXPECT_EQ(m->normals, nullptr);
}

TEST(NormalSmoothing, GathersEveryTriangleNeighbourOncePerSharedTriangle) {
    // The 2 x 2 grid's triangles (0, 2, 1) and (1, 2, 3): vertex 1 lists 0, 2, 2, 3 and vertex
    // 0 lists 2, 1. The grid's own passes and the serial reference give the same.
    const std::vector<float3> before{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -4}};
    auto unit = [](float3 t) { return t * (1.0f / length(t)); };
    const float3 zero{0, 0, 0};
    // The parentheses reproduce the serial pass exactly: the sum starts at zero and adds
    // neighbours in list order. Vertex 0 gets 2 then 1 from face (0,2,1); vertex 3 gets 1 then 2
    // from face (1,2,3). Vertex 2 is not checked.
    const float3 v0 = unit(before[0] * 0.5f + (((zero + before[2]) + before[1])));
    const float3 v1 = unit(before[1] * 0.5f + ((((zero + before[0]) + before[2]) + before[2]) + before[3]));
    const float3 v3 = unit(before[3] * 0.5f + ((zero + before[1]) + before[2]));
    for (bool grid : {true, false}) {
        MeshRecord m = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 2, 1}, {1, 2, 3}});
        m->normals = new interopmesh::Vec3[4]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -4}};
        // The last argument is the pass count; 2, 2 is the grid size.
        if (grid)
            smooth_grid_normals(*m, 2, 2, 1);
        else
            smooth_normals_serially(*m, 1);
        EXPECT_EQ(normal(*m, 0), v0) << grid;
        EXPECT_EQ(normal(*m, 1), v1) << grid;
        EXPECT_EQ(normal(*m, 3), v3) << grid;
    }
}

TEST(NormalSmoothing, ZeroPassesChangeNothingAndLonelyVerticesKeepTheirDirection) {
    MeshRecord g = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 2, 1}, {1, 2, 3}});
    g->normals = new interopmesh::Vec3[4]{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 3, 4}};
    const interopmesh::Vec3* array = g->normals;
    // Zero passes keep the same array and leave the values unnormalised: (2,0,0) stays length 2.
    smooth_grid_normals(*g, 2, 2, 0);
    EXPECT_EQ(g->normals, array);
    EXPECT_EQ(normal(*g, 0), (float3{2, 0, 0}));
    EXPECT_EQ(normal(*g, 3), (float3{0, 3, 4}));
    // The serial reference also takes meshes with vertices that no triangle uses.
    MeshRecord m = mesh_of({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {3, 3, 3}}, {{0, 1, 2}});
    m->normals = new interopmesh::Vec3[4]{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 3, 4}};
    smooth_normals_serially(*m, 0);
    EXPECT_EQ(normal(*m, 0), (float3{2, 0, 0}));
    smooth_normals_serially(*m, 3);
    EXPECT_EQ(normal(*m, 3), (float3{0, 0.6f, 0.8f}));
}

TEST(VertexNormals, MatchTheSerialComputationBitForBit) {
    // Random triangles over a small point set: vertices shared by many triangles, triangles
    // that repeat a vertex, unused vertices, any order.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    // Each mesh has twice as many faces as vertices, picked at random, which leaves some vertices
    // used by many faces and some by none.
    for (uint32_t vertices : {5u, 40u, 9000u}) {
        std::uniform_int_distribution<uint32_t> pick(0, vertices - 1);
        std::vector<float3> p(vertices);
        for (float3& q : p) q = {coord(rng), coord(rng), coord(rng)};
        std::vector<interopmesh::Face> f(vertices * 2);
        for (interopmesh::Face& t : f) t = {pick(rng), pick(rng), pick(rng)};
        // Faces that repeat a vertex have zero area, so the skip path in both computations is
        // always taken.
        f[0] = {0, 0, 1};
        f[1] = {2, 3, 2};
        MeshRecord m = mesh_of(p, f);
        compute_vertex_normals(*m);
        const std::vector<float3> expected = reference_normals(*m);
        for (uint32_t v = 0; v < vertices; ++v) {
            const float3 got = normal(*m, v);
            // memcmp rather than EXPECT_EQ because unused vertices have NaN normals, and NaN never
            // compares equal to itself.
            ASSERT_EQ(std::memcmp(&got, &expected[v], sizeof(float3)), 0) << "vertex " << v;
        }
        expect_same_with_one_and_all_threads([&] {
            // Each call recomputes into the same mesh, which already has a normals array.
            compute_vertex_normals(*m);
            std::vector<float3> out;
            for (uint32_t v = 0; v < vertices; ++v) out.push_back(normal(*m, v));
            return out;
        });
    }
}

TEST(TriangleTerms, ABatchGivesTheBitsOfOneTriangleAtATime) {
    // Ordinary, sliver, degenerate, tiny (squares underflow), huge (squares overflow), NaN and
    // infinite triangles, in batches that fill up and batches that do not.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::array<float3, 3>> triangles{
        {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}},        {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
        {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},        {{{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-7f, 0}}},
        {{{0, 0, 0}, {1e-20f, 0, 0}, {0, 1e-20f, 0}}}, {{{0, 0, 0}, {1e20f, 0, 0}, {0, 1e20f, 0}}},
        {{{0, 0, nan}, {1, 0, 0}, {0, 1, 0}}},      {{{0, 0, inf}, {1, 0, 0}, {0, 1, -inf}}},
        {{{0, 0, inf}, {1, 0, inf}, {0, 1, 0}}},    {{{3e38f, 0, 0}, {-3e38f, 1, 0}, {0, 1, 0}}},
    };
    for (int k = 0; k < 200; ++k) {
        std::array<float3, 3> t;
        // Every third random triangle is flattened towards z = 0 by a factor of 1e-4.
        for (float3& p : t) p = {coord(rng), coord(rng), coord(rng) * (k % 3 == 0 ? 1e-4f : 1.0f)};
        if (k % 7 == 0) t[2] = t[0] + (t[1] - t[0]) * 0.25f;  // collinear, up to rounding
        triangles.push_back(t);
    }
    // The same batch object is reused for every chunk, so compute must leave it empty, as checked
    // below.
    for (size_t batch_size : {size_t{1}, size_t{3}, size_t{5}, TriangleTermsBatch::capacity}) {
        TriangleTermsBatch batch;
        std::vector<TriangleTerms> out(TriangleTermsBatch::capacity);
        for (size_t first = 0; first < triangles.size(); first += batch_size) {
            const size_t n = std::min(batch_size, triangles.size() - first);
            for (size_t i = 0; i < n; ++i) batch.add(triangles[first + i][0], triangles[first + i][1], triangles[first + i][2]);
            batch.compute(out.data());
            EXPECT_EQ(batch.size(), 0u);
            for (size_t i = 0; i < n; ++i) {
                const std::array<float3, 3>& t = triangles[first + i];
                const TriangleTerms one = triangle_terms(t[0], t[1], t[2]);
                // The reference for each triangle is triangle_terms called on that triangle alone,
                // compared on all six floats.
                const std::vector<float> expected{one.normal.x, one.normal.y, one.normal.z, one.angle[0], one.angle[1], one.angle[2]};
                const TriangleTerms& got = out[i];
                const std::vector<float> values{got.normal.x, got.normal.y, got.normal.z, got.angle[0], got.angle[1], got.angle[2]};
                ASSERT_TRUE(same_values(values, expected)) << "triangle " << first + i << " in batches of " << batch_size;
            }
        }
    }
}

// parallel_for runs over [first, last) in blocks of 4096. The cases cover one past a single block,
// an empty range, a single index, a reversed range (which must call nothing), and several blocks.
TEST(BlockParallelFor, CallsEveryIndexOnceInBlocks) {
    struct Case {
        int64_t first, last, calls;
    };
    for (const Case c : {Case{0, 4097, 4097}, Case{0, 0, 0}, Case{0, 1, 1}, Case{5, 3, 0}, Case{0, 20000, 20000}}) {
        // Sized from last clamped at zero, so the reversed case allocates nothing. The counters
        // are atomic because blocks may run on different threads.
        std::vector<std::atomic<int>> seen(size_t(std::max<int64_t>(c.last, 0)));
        std::atomic<int64_t> calls{0};
        mesh_port::parallel_for(c.first, c.last, 4096, [&](int64_t i) {
            seen[size_t(i)]++;
            calls++;
        });
        EXPECT_EQ(calls.load(), c.calls) << c.last;
        for (int64_t i = c.first; i < c.last; ++i) EXPECT_EQ(seen[size_t(i)].load(), 1) << i;
    }
}

// Row bands may hold at most `most` rows, and tiles at most 4096 columns. The cases include a band
// size that does not divide the height, a width of exactly 4096 and a width needing three column
// tiles.
TEST(BlockParallelFor, BandsAndTilesCoverTheGridOnce) {
    struct Case {
        uint64_t width, height, most;
    };
    for (const Case c : {Case{1, 1, 32}, Case{3, 63, 32}, Case{5, 2049, 32}, Case{4096, 5, 64}, Case{9000, 130, 64}}) {
        // cells is indexed x + r * width, so a tile visiting a cell twice, or missing one, shows
        // up as a count other than 1.
        std::vector<std::atomic<int>> rows(c.height), cells(c.width * c.height);
        mesh_port::for_row_bands(
            c.height,
            [&](uint64_t first, uint64_t end) {
                EXPECT_LE(end - first, c.most);
                for (uint64_t r = first; r < end; ++r) rows[r]++;
            },
            c.most);
        mesh_port::for_grid_tiles(c.width, c.height, c.most, [&](uint64_t x0, uint64_t x1, uint64_t first, uint64_t end) {
            EXPECT_LE(x1 - x0, 4096u);
            for (uint64_t r = first; r < end; ++r)
                for (uint64_t x = x0; x < x1; ++x) cells[x + r * c.width]++;
        });
        for (uint64_t r = 0; r < c.height; ++r) ASSERT_EQ(rows[r].load(), 1) << c.width << " x " << c.height << " row " << r;
        for (uint64_t k = 0; k < cells.size(); ++k) ASSERT_EQ(cells[k].load(), 1) << c.width << " x " << c.height << " cell " << k;
    }
}
