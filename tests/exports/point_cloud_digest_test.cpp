// Pins the exact meshes MeshPort_PointCloudToMesh builds from fixed clouds (uniform, clustered
// and grid-aligned, at two sizes): the digest of the counts, the vertex positions, the face
// indices in their order and the normals where asked for, recorded from known-good code and
// required with one thread and with all of them.
#include "mesh_digest.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A fixed stream of floats in [0, 1) from a 64-bit mix of the index and the stream number.
float unit(uint64_t i, uint64_t stream) {
    uint64_t z = i * 0x9e3779b97f4a7c15ull + stream * 0xd1b54a32d192ed03ull + 0x632be59bd9b4e019ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return float(z >> 40) * 0x1p-24f;
}

enum class Cloud { uniform, clustered, grid };

// count packed (x, y, z) triples.
std::vector<float> make_cloud(Cloud kind, uint32_t count) {
    std::vector<float> p(3 * size_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        float x = 0, y = 0;
        switch (kind) {
        case Cloud::uniform:
            x = 100.0f * unit(i, 0), y = 100.0f * unit(i, 1);
            break;
        case Cloud::clustered: {
            // 24 centres; offsets shrink towards each centre, so the cores are dense.
            const uint32_t c = i % 24;
            const float spread = 4.0f * unit(i, 4) * unit(i, 4);
            x = 100.0f * unit(c, 2) + spread * (unit(i, 0) - 0.5f);
            y = 100.0f * unit(c, 3) + spread * (unit(i, 1) - 0.5f);
            break;
        }
        case Cloud::grid: {
            // Lattice points in scrambled order (many co-circular quadruples); every 37th point
            // repeats the lattice point of the one before it with another height.
            uint32_t k = (i % 37 == 36) ? i - 1 : i;
            k = uint32_t((uint64_t(k) * 2654435761u) % count);
            const uint32_t w = 256;
            x = 0.5f * float(k % w), y = 0.5f * float(k / w);
            break;
        }
        }
        p[3 * size_t(i)] = x;
        p[3 * size_t(i) + 1] = y;
        p[3 * size_t(i) + 2] = unit(i, 5);
    }
    return p;
}

struct Case {
    const char* name;
    Cloud cloud;
    uint32_t count;
    uint8_t normals;
    uint64_t digest;
};

}  // namespace

TEST(PointCloudDigest, MeshesMatchTheRecordedDigestsWithOneAndAllThreads) {
    const Case cases[] = {
        {"uniform 2k", Cloud::uniform, 2000, 1, 0x69484b99b82762a8},
        {"uniform 100k", Cloud::uniform, 100000, 0, 0xde8fbed021ac8382},
        {"clustered 2k", Cloud::clustered, 2000, 0, 0x967e5cf7d5b69bc4},
        {"clustered 100k", Cloud::clustered, 100000, 1, 0x4ca2b6cd30f7df90},
        {"grid 2k", Cloud::grid, 2000, 1, 0x61202ed3547933fa},
        {"grid 100k", Cloud::grid, 100000, 0, 0xd90fb61a0def4be3},
    };
    for (const Case& c : cases) {
        const std::vector<float> cloud = make_cloud(c.cloud, c.count);
        for (int threads : {1, all_threads()}) {
            const OutputHash digest = with_threads(threads, [&] {
                interopmesh::Mesh* m = MeshPort_PointCloudToMesh(cloud.data(), c.count, c.normals, nullptr);
                if (!m) return OutputHash{};
                const OutputHash d = mesh_digest(*m);
                MeshPort_Destroy(m, nullptr);
                return d;
            });
            EXPECT_EQ(digest.value(), c.digest) << c.name << " with " << threads << " threads: " << digest.hex();
        }
    }
}
