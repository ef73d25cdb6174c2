#include "mesh/regular_mesher.h"
#include "mesh/vertex_normals.h"
#include "least_memory.h"
#include "mesh_checks.h"
#include "recording_bridge.h"
#include "serial_smoothing.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

MeshRecord regular(const std::vector<float>& heights, const mesh_port::Parameters& p,
                   const InteropBridge& bridge = default_bridge) {
    return own(mesh_port::heightmap_to_mesh(heights.data(), p, bridge));
}

using Corners = std::array<uint32_t, 3>;

std::vector<Corners> faces(const interopmesh::Mesh& m) {
    std::vector<Corners> out;
    for (uint32_t t = 0; t < m.triangle_count; ++t) out.push_back({m.triangles[t].a, m.triangles[t].b, m.triangles[t].c});
    return out;
}

}  // namespace

TEST(RegularMesher, TwoByTwoGivesScaledVerticesTwoTrianglesAndReportsItsSize) {
    RecordingBridge rec;
    mesh_port::Parameters p = mesh_parameters(2, 2, 2.0f);
    MeshRecord m = regular({0, 1, 2, 3}, p, *rec.table());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->vertex_count, 4u);
    const std::vector<float3> expected{{0, 0, 0}, {1, 0, 2}, {0, 1, 4}, {1, 1, 6}};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(vertex(*m, k), expected[k]) << k;
    EXPECT_EQ(faces(*m), (std::vector<Corners>{{0, 2, 1}, {1, 2, 3}}));
    EXPECT_EQ(m->grid, (Resolution{2, 2}));
    EXPECT_EQ(m->normals, nullptr);
    EXPECT_EQ(rec.sequence(), std::vector<std::string>{"reserved 136"});
}

TEST(RegularMesher, SplitsEveryCellAlongTheSameDiagonal) {
    mesh_port::Parameters p = mesh_parameters(3, 2);
    MeshRecord m = regular(std::vector<float>(6, 0.0f), p);
    EXPECT_EQ(faces(*m), (std::vector<Corners>{{0, 3, 1}, {1, 3, 4}, {1, 4, 2}, {2, 4, 5}}));
    EXPECT_EQ(m->grid, (Resolution{3, 2}));
    // y divides by height - 1, x by width - 1.
    EXPECT_EQ(vertex(*m, 4), (float3{0.5f, 1.0f, 0.0f}));
}

TEST(RegularMesher, NormalsOnlyWhenAskedWhateverTheSmoothing) {
    mesh_port::Parameters p = mesh_parameters(4, 3, 1.0f, 0, 5);
    EXPECT_EQ(regular(std::vector<float>(12, 1.0f), p)->normals, nullptr);
    p.generate_normals = 2;  // any nonzero byte asks
    EXPECT_NE(regular(std::vector<float>(12, 1.0f), p)->normals, nullptr);
}

TEST(RegularMesher, PlaneNormalsAreProportionalToTheGradientBeforeAndAfterSmoothing) {
    // z = a x + b y over the unit square: normal (-a, -b, 1) / |(-a, -b, 1)| at every vertex,
    // flat planes included.
    struct Plane {
        float a, b;
    };
    const uint32_t w = 9, h = 7;
    for (const Plane plane : {Plane{0, 0}, Plane{0.5f, -0.25f}, Plane{-2, 3}}) {
        std::vector<float> heights(w * h);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t i = 0; i < w; ++i)
                heights[i + r * w] = plane.a * (float(i) / float(w - 1)) + plane.b * (float(r) / float(h - 1));
        const float3 g{-plane.a, -plane.b, 1.0f};
        const float3 expected = g * (1.0f / length(g));
        for (uint32_t passes : {0u, 1u, 4u}) {
            MeshRecord m = regular(heights, mesh_parameters(w, h, 1.0f, 1, passes));
            for (uint32_t k = 0; k < m->vertex_count; ++k) {
                EXPECT_NEAR(m->normals[k].x, expected.x, 2e-6f) << k << " passes " << passes;
                EXPECT_NEAR(m->normals[k].y, expected.y, 2e-6f) << k;
                EXPECT_NEAR(m->normals[k].z, expected.z, 2e-6f) << k;
            }
        }
        if (plane.a == 0 && plane.b == 0) {
            MeshRecord m = regular(heights, mesh_parameters(w, h, 1.0f, 1, 3));
            for (uint32_t k = 0; k < m->vertex_count; ++k) EXPECT_EQ(m->normals[k].z, 1.0f);
        }
    }
}

TEST(RegularMesher, EveryTriangleIsClockwiseAndTheGridIsCoveredOnce) {
    const uint32_t w = 23, h = 17;
    MeshRecord m = regular(random_heights(w, h, 7), mesh_parameters(w, h, 40.0f));
    ASSERT_EQ(m->triangle_count, 2u * (w - 1) * (h - 1));
    double area = 0;
    for (uint32_t t = 0; t < m->triangle_count; ++t) {
        const double a2 = clockwise_area2(*m, m->triangles[t]);
        EXPECT_GT(a2, 0.0) << t;
        area += a2 * 0.5;
    }
    EXPECT_NEAR(area, 1.0, 1e-9);
}

TEST(RegularMesher, RejectsSmallAndOversizedGridsWithoutReporting) {
    RecordingBridge rec;
    const float cell = 0;
    struct Case {
        uint32_t w, h;
    };
    const Case cases[] = {{1, 5}, {5, 1}, {0, 0}, {65536, 65536}, {65536, 65535}};
    for (const Case c : cases) {
        EXPECT_EQ(mesh_port::heightmap_to_mesh(&cell, mesh_parameters(c.w, c.h), *rec.table()), nullptr) << c.w;
    }
    EXPECT_EQ(mesh_port::heightmap_to_mesh(nullptr, mesh_parameters(2, 2), *rec.table()), nullptr);
    EXPECT_TRUE(rec.events_of(CallbackEvent::reserved).empty());
}

TEST(RegularMesher, StoresTheTableInMeshBridge) {
    RecordingBridge rec;
    MeshRecord m = regular({0, 0, 0, 0}, mesh_parameters(2, 2), *rec.table());
    EXPECT_EQ(mesh_bridge.get().on_memory_reserved, rec.table()->on_memory_reserved);
    mesh_bridge.replace(default_bridge);
}

TEST(RegularMesher, GridNormalsEqualTheGeneralComputation) {
    // The mesher walks the known grid order instead of building incidence lists; the bytes
    // must be those of the general path (compute_vertex_normals, then the serial smoothing),
    // borders and corners included.
    struct Size {
        uint32_t w, h;
    };
    // Sizes from one band of rows to many (bands hold up to 64 rows) and from one run of
    // columns to several (runs hold up to 4096), some with NaN and infinite heights.
    for (const Size s : {Size{2, 2}, Size{2, 7}, Size{9, 2}, Size{31, 17}, Size{5, 200}, Size{40, 333}, Size{4097, 3},
                         Size{8200, 2}}) {
        for (bool holes : {false, true}) {
            const uint32_t seed = s.w * 100 + s.h;
            const std::vector<float> heights = holes ? noise_with_holes(s.w, s.h, seed) : random_heights(s.w, s.h, seed);
            for (uint32_t passes : {0u, 3u}) {
                MeshRecord grid = regular(heights, mesh_parameters(s.w, s.h, 2.0f, 1, passes));
                MeshRecord general = regular(heights, mesh_parameters(s.w, s.h, 2.0f));
                compute_vertex_normals(*general);
                smooth_normals_serially(*general, passes);
                EXPECT_TRUE(same_values(mesh_values(*grid), mesh_values(*general)))
                    << s.w << " x " << s.h << (holes ? " with holes, " : ", ") << passes << " passes";
            }
        }
    }
}

TEST(RegularMesher, SameMeshWithOneThreadAndWithAll) {
    const uint32_t w = 300, h = 211;
    const std::vector<float> heights = random_heights(w, h, 3);
    expect_same_with_one_and_all_threads([&] { return mesh_values(*regular(heights, mesh_parameters(w, h, 3.0f, 1, 3))); });
}

TEST(RegularMesher, RefusesAMeshLargerThanTheMemoryAvailable) {
    // The least memory the call accepts covers more than the mesh's arrays (16 bytes per vertex,
    // per triangle and, with normals, per normal; what it holds beside them is measured in
    // tests/mesh/peak). There it gives the same mesh; one byte less gives null before anything
    // is allocated, and nothing is reported.
    const uint32_t w = 30, h = 20;
    const std::vector<float> heights = random_heights(w, h, 8);
    for (uint8_t normals : {uint8_t{0}, uint8_t{1}}) {
        const mesh_port::Parameters p = mesh_parameters(w, h, 1.0f, normals, 1);
        const uint64_t arrays = (uint64_t{w} * h * (normals ? 2 : 1) + 2 * (w - 1) * (h - 1)) * 16;
        RecordingBridge rec;
        const auto make = [&](uint64_t available) {
            return own(mesh_port::heightmap_to_mesh(heights.data(), p, *rec.table(), available));
        };
        const uint64_t least = least_accepted_memory(make);
        EXPECT_GT(least, arrays);
        MeshRecord fits = make(least);
        ASSERT_TRUE(fits);
        EXPECT_TRUE(same_bytes(mesh_values(*fits), mesh_values(*regular(heights, p))));
        rec.clear();
        EXPECT_EQ(mesh_port::heightmap_to_mesh(heights.data(), p, *rec.table(), least - 1), nullptr);
        EXPECT_TRUE(rec.events().empty());
    }
    // A grid far beyond the limit is refused without reading its heights (there is one).
    const float one = 0.0f;
    EXPECT_EQ(mesh_port::heightmap_to_mesh(&one, mesh_parameters(40000, 40000), default_bridge, uint64_t{1} << 30), nullptr);
}
