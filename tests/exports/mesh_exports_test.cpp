// The meshing exports through the shared library: size reports, rejections, and the layout a
// host reads.
#include "memory_group.h"
#include "mesh_digest.h"
#include "recording_bridge.h"
#include "scratch_dir.h"
#include "thread_count.h"
#include "value_noise_terrain.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::vector<float> square{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<uint32_t> two_triangles{0, 2, 1, 1, 2, 3};

using Sequence = std::vector<std::string>;

mesh_port::Parameters parameters(uint32_t w, uint32_t h, uint8_t normals = 0, uint32_t smoothing = 0) {
    mesh_port::Parameters p{};
    p.width = w;
    p.height = h;
    p.height_divisor = 1.0f;
    p.height_multiplier = 2.0f;
    p.smoothing_iterations = smoothing;
    p.generate_normals = normals;
    return p;
}

}  // namespace

TEST(MeshExports, TrianglesToMeshReportsItsSizeAndDestroyReleasesTheSame) {
    for (uint8_t normals : {uint8_t{0}, uint8_t{1}}) {
        RecordingBridge rec;
        interopmesh::Mesh* m = MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{-1, -1},
                                                        normals, rec.table());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->vertex_count, 4u);
        EXPECT_EQ(m->triangle_count, 2u);
        EXPECT_EQ(m->reserved0, 0u);
        EXPECT_EQ(m->reserved1, 0u);
        EXPECT_EQ(m->vertices[3].x, 1.0f);
        EXPECT_EQ(m->vertices[3].y, 1.0f);
        EXPECT_EQ(m->triangles[1].a, 1u);
        EXPECT_EQ(m->triangles[1].c, 3u);
        EXPECT_EQ(m->grid, (Resolution{-1, -1}));
        if (normals) {
            ASSERT_NE(m->normals, nullptr);
            for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(m->normals[k].z, 1.0f);
        } else {
            EXPECT_EQ(m->normals, nullptr);
        }
        MeshPort_Destroy(m, rec.table());
        EXPECT_EQ(rec.sequence(), (Sequence{"reserved 136", "released 136"}));
    }
}

TEST(MeshExports, TrianglesToMeshKeepsTheGridAndAcceptsAnEmptyMesh) {
    RecordingBridge rec;
    interopmesh::Mesh* m =
        MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{8, 8}, 0, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{8, 8}));
    MeshPort_Destroy(m, rec.table());

    rec.clear();
    interopmesh::Mesh* empty = MeshPort_TrianglesToMesh(nullptr, 0, nullptr, 0, Resolution{-1, -1}, 1, rec.table());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->vertex_count, 0u);
    MeshPort_Destroy(empty, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 8", "released 8"}));
}

TEST(MeshExports, TrianglesToMeshRejectsBadIndicesAndMissingArraysSilently) {
    RecordingBridge rec;
    const std::vector<uint32_t> out_of_range{0, 2, 1, 1, 2, 4};
    EXPECT_EQ(MeshPort_TrianglesToMesh(square.data(), 4, out_of_range.data(), 2, Resolution{-1, -1}, 0, rec.table()),
              nullptr);
    EXPECT_EQ(MeshPort_TrianglesToMesh(nullptr, 4, two_triangles.data(), 2, Resolution{-1, -1}, 0, rec.table()), nullptr);
    EXPECT_EQ(MeshPort_TrianglesToMesh(square.data(), 4, nullptr, 2, Resolution{-1, -1}, 0, rec.table()), nullptr);
    EXPECT_TRUE(rec.events().empty());
}

TEST(MeshExports, NullTableMeansTheDefaultsAndNullMeshIsIgnored) {
    interopmesh::Mesh* m = MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{-1, -1}, 0, nullptr);
    ASSERT_NE(m, nullptr);
    MeshPort_Destroy(m, nullptr);
    MeshPort_Destroy(nullptr, nullptr);
    const std::vector<float> heights{0, 1, 2, 3};
    const mesh_port::Parameters p = parameters(2, 2, 1, 2);
    for (auto make : {&MeshPort_HeightmapToMesh, &MeshPort_HeightmapToMeshWithAdaptiveSubdivision}) {
        interopmesh::Mesh* h = make(heights.data(), &p, nullptr);
        ASSERT_NE(h, nullptr);
        MeshPort_Destroy(h, nullptr);
    }
}

TEST(MeshExports, HeightmapToMeshBuildsTheGridMesh) {
    RecordingBridge rec;
    const std::vector<float> heights{0, 1, 2, 3};
    const mesh_port::Parameters p = parameters(2, 2);
    interopmesh::Mesh* m = MeshPort_HeightmapToMesh(heights.data(), &p, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{2, 2}));
    EXPECT_EQ(m->vertices[3].z, 6.0f);
    EXPECT_EQ(m->triangles[0].b, 2u);
    EXPECT_EQ(m->normals, nullptr);
    MeshPort_Destroy(m, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 136", "released 136"}));
}

TEST(MeshExports, AdaptiveMeshHasNoGridAndUnitNormals) {
    RecordingBridge rec;
    std::vector<float> heights(5 * 3);
    for (size_t k = 0; k < heights.size(); ++k) heights[k] = float(k % 4) * 0.3f;
    const mesh_port::Parameters p = parameters(5, 3, 7, 2);  // any nonzero byte asks for normals
    interopmesh::Mesh* m = MeshPort_HeightmapToMeshWithAdaptiveSubdivision(heights.data(), &p, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{-1, -1}));
    EXPECT_GT(m->vertex_count, 15u);
    ASSERT_NE(m->normals, nullptr);
    for (uint32_t k = 0; k < m->vertex_count; ++k) {
        const interopmesh::Vec3 n = m->normals[k];
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
    }
    const std::string bytes = std::to_string(uint64_t{m->vertex_count} * 16 + uint64_t{m->triangle_count} * 32 + 8);
    MeshPort_Destroy(m, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved " + bytes, "released " + bytes}));
}

TEST(MeshExports, HeightfieldMeshersRejectWithoutAnyCallback) {
    RecordingBridge rec;
    const std::vector<float> heights(16, 0.0f);
    const mesh_port::Parameters bad[] = {parameters(1, 16), parameters(16, 1), parameters(70000, 70000)};
    for (auto make : {&MeshPort_HeightmapToMesh, &MeshPort_HeightmapToMeshWithAdaptiveSubdivision}) {
        EXPECT_EQ(make(heights.data(), nullptr, rec.table()), nullptr);
        const mesh_port::Parameters good = parameters(4, 4);
        EXPECT_EQ(make(nullptr, &good, rec.table()), nullptr);
        for (const mesh_port::Parameters& p : bad) EXPECT_EQ(make(heights.data(), &p, rec.table()), nullptr);
    }
    EXPECT_TRUE(rec.events().empty());
}

namespace {

// The value-noise terrain with a plateau where it would rise above 0.72, a cliff along one
// column, one NaN cell and two infinite ones.
std::vector<float> rough_terrain(uint32_t w, uint32_t h) {
    std::vector<float> t = value_noise_terrain(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float& v = t[size_t(y) * w + x];
            if (v > 0.72f) v = 0.72f;
            if (x == w / 3) v += 0.25f;
        }
    t[size_t(h / 2) * w + w / 2] = std::nanf("");
    t[size_t(h / 3) * w + w / 5] = std::numeric_limits<float>::infinity();
    t[size_t(h - 2) * w + 1] = -std::numeric_limits<float>::infinity();
    return t;
}

}  // namespace

TEST(MeshExports, HeightfieldMeshesKeepTheirExactBytes) {
    // Digests recorded from the meshers before their speed work: any changed bit of any output
    // (but a NaN's) fails, with one thread and with all. The small adaptive terrain is steep
    // enough that a few cells end their triangulation early; the large one has none.
    struct Case {
        bool adaptive;
        uint32_t w, h;
        float multiplier;
        uint8_t normals;
        uint32_t smoothing;
        uint64_t digest;
    };
    const Case cases[] = {
        {false, 257, 193, 0.5f, 0, 0, 0x6dffc7e395201fb6},  {false, 257, 193, 0.5f, 0, 3, 0x6dffc7e395201fb6},
        {false, 257, 193, 0.5f, 1, 0, 0x69c208cdadb55156},  {false, 257, 193, 0.5f, 1, 3, 0x1733716e70500a48},
        {true, 257, 193, 3.0f, 0, 0, 0x3931b1f7badaec4d},   {true, 257, 193, 3.0f, 0, 3, 0x3931b1f7badaec4d},
        {true, 257, 193, 3.0f, 1, 0, 0xb8c5714882ffc595},   {true, 257, 193, 3.0f, 1, 3, 0x4fe3651831bbe5e2},
        {false, 1024, 1024, 0.5f, 0, 0, 0xfa6f135767686cf7}, {false, 1024, 1024, 0.5f, 0, 3, 0xfa6f135767686cf7},
        {false, 1024, 1024, 0.5f, 1, 0, 0x19a0022327e0269a}, {false, 1024, 1024, 0.5f, 1, 3, 0xbdca5ea858795be8},
        {true, 1024, 1024, 0.2f, 0, 0, 0xe03c23d4e33eb3dc},  {true, 1024, 1024, 0.2f, 0, 3, 0xe03c23d4e33eb3dc},
        {true, 1024, 1024, 0.2f, 1, 0, 0xdf629a2c1c85e098},  {true, 1024, 1024, 0.2f, 1, 3, 0xe8e2b30b10744516},
    };
    std::vector<float> heights;
    for (const Case& c : cases) {
        if (heights.size() != size_t(c.w) * c.h) heights = rough_terrain(c.w, c.h);
        mesh_port::Parameters p = parameters(c.w, c.h, c.normals, c.smoothing);
        p.height_multiplier = c.multiplier;
        for (int threads : {1, all_threads()}) {
            const OutputHash digest = with_threads(threads, [&] {
                interopmesh::Mesh* m = (c.adaptive ? MeshPort_HeightmapToMeshWithAdaptiveSubdivision : MeshPort_HeightmapToMesh)(
                    heights.data(), &p, nullptr);
                if (!m) return OutputHash{};
                const OutputHash d = mesh_digest(*m);
                MeshPort_Destroy(m, nullptr);
                return d;
            });
            EXPECT_EQ(digest.value(), c.digest) << (c.adaptive ? "adaptive " : "regular ") << c.w << " x " << c.h
                                                << ", normals " << int(c.normals) << ", smoothing " << c.smoothing << ", "
                                                << threads << " threads: " << digest.hex();
        }
    }
}

TEST(MeshExports, HeightfieldMeshesHoldZeroAfterEveryEntry) {
    // The four bytes after x, y, z and after a, b, c carry no value, but a new mesh holds zero
    // there, whatever the arrays' memory held before.
    const uint32_t w = 67, h = 45;
    const std::vector<float> heights = rough_terrain(w, h);
    for (auto make : {&MeshPort_HeightmapToMesh, &MeshPort_HeightmapToMeshWithAdaptiveSubdivision})
        for (uint32_t smoothing : {0u, 2u}) {
            mesh_port::Parameters p = parameters(w, h, 1, smoothing);
            p.height_multiplier = 3.0f;
            interopmesh::Mesh* m = make(heights.data(), &p, nullptr);
            ASSERT_NE(m, nullptr);
            auto tail = [](const void* entry) {
                uint32_t bytes;
                std::memcpy(&bytes, static_cast<const char*>(entry) + 12, 4);
                return bytes;
            };
            for (uint32_t k = 0; k < m->vertex_count; ++k) {
                ASSERT_EQ(tail(&m->vertices[k]), 0u) << "vertex " << k;
                ASSERT_EQ(tail(&m->normals[k]), 0u) << "normal " << k;
            }
            for (uint32_t k = 0; k < m->triangle_count; ++k) ASSERT_EQ(tail(&m->triangles[k]), 0u) << "triangle " << k;
            MeshPort_Destroy(m, nullptr);
        }
}

namespace {

// MemAvailable of this machine in bytes (0 when unknown).
uint64_t machine_available_memory() {
    std::ifstream file("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (file >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

}  // namespace

TEST(MeshExports, HeightfieldMeshesBeyondTheMachinesMemoryGiveNull) {
    // A 2048 x 2048 terrain with a height multiplier of 40 asks the adaptive mesher for about
    // 1.6e9 vertices and 3.2e9 triangles, 77 GB of arrays; a 30000 x 30000 grid asks either
    // mesher for 43 GB before a single point is inserted. Both give null, at once, and report
    // nothing; the large grid's heights (a single value here) are never read.
    const uint64_t available = machine_available_memory();
    if (available == 0 || available > (uint64_t{40} << 30)) GTEST_SKIP() << "this machine could hold these meshes";
    RecordingBridge rec;
    const std::vector<float> steep = rough_terrain(2048, 2048);
    mesh_port::Parameters p = parameters(2048, 2048);
    p.height_multiplier = 40.0f;
    EXPECT_EQ(MeshPort_HeightmapToMeshWithAdaptiveSubdivision(steep.data(), &p, rec.table()), nullptr);
    const float one = 0.0f;
    const mesh_port::Parameters huge = parameters(30000, 30000);
    EXPECT_EQ(MeshPort_HeightmapToMeshWithAdaptiveSubdivision(&one, &huge, rec.table()), nullptr);
    EXPECT_EQ(MeshPort_HeightmapToMesh(&one, &huge, rec.table()), nullptr);
    EXPECT_TRUE(rec.events().empty());
}

namespace {

// Runs tellus-memory-group-probe in `group` (it joins the group, then meshes a side x side
// heightfield, without normals for smoothing "none", else with normals smoothed that many
// times; with `cache_bytes`, it first fills the group with that much page cache by writing a
// file in a scratch folder) and describes how it ended.
std::string mesh_in_group(const MemoryGroup& group, uint32_t side, const std::string& smoothing,
                          uint64_t cache_bytes = 0) {
    const ScratchDir dir;
    std::vector<std::string> args = {"mesh", std::to_string(side), smoothing};
    if (cache_bytes > 0) args.insert(args.end(), {dir.file("cache"), std::to_string(cache_bytes)});
    return run_in_group(TELLUS_MEMORY_GROUP_PROBE, group, args, dir.file("output")).end;
}

}  // namespace

TEST(MeshExports, RegularMeshBeyondTheProcesssMemoryGroupGivesNull) {
    // Inside a 2 GiB memory cgroup the machine's MemAvailable is no guide: an 8000 x 8000 mesh
    // (3 GiB of arrays without normals) must give null there instead of getting its host killed.
    // So must a 5300 x 5300 mesh with smoothed normals: its arrays (1.8 GB) fit beside the host's
    // grid, but not the second normals array the smoothing takes (2.2 GB in all). A 4000 x 4000
    // mesh without normals (0.8 GB) is still made. The host is a child process that joins a group
    // made inside this process's own; the group's limit is the child's memory cap.
    const MemoryGroup group(uint64_t{2} << 30);
    if (group.dir().empty()) GTEST_SKIP() << "this system does not let the test make a memory cgroup";
    EXPECT_EQ(mesh_in_group(group, 8000, "none"), "null");
    EXPECT_EQ(mesh_in_group(group, 5300, "1"), "null");
    EXPECT_EQ(mesh_in_group(group, 4000, "none"), "mesh");
}

TEST(MeshExports, PageCacheInTheMemoryGroupCountsAsRoom) {
    // A group that has written files sits near its limit with page cache, which the kernel
    // reclaims before it fails an allocation. In a 4 GiB group holding 3.6 GB of a freshly
    // written file (on the inactive list), a 3072 x 3072 mesh with smoothed normals (a peak of
    // 0.76 GB) is made; limit less usage would leave it about 0.6 GB. The file lies in a
    // scratch folder and is removed when the probe ends.
    const MemoryGroup group(uint64_t{4} << 30);
    if (group.dir().empty()) GTEST_SKIP() << "this system does not let the test make a memory cgroup";
    EXPECT_EQ(mesh_in_group(group, 3072, "1", 3600000000), "mesh");
}
