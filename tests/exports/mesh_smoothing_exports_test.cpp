// Normal smoothing counts through the shared library: the largest counts return at once with
// the bytes of running every pass, and counts past the most passes on normals that still change
// give null and say why. Each case runs in a forked child capped at 1 GiB of memory and in time,
// since a library that ran every pass would take hours.
#include "capped_child.h"
#include "recording_bridge.h"
#include "value_noise_terrain.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();

struct Terrain {
    const char* name;
    bool adaptive;
    uint32_t side;
    float multiplier;
};

// A value-noise terrain's mesh with normals smoothed `passes` times, or null.
interopmesh::Mesh* smoothed(const Terrain& t, uint32_t passes, const InteropBridge* table) {
    const std::vector<float> heights = value_noise_terrain(t.side, t.side);
    mesh_port::Parameters p{};
    p.width = p.height = t.side;
    p.height_divisor = 1.0f;
    p.height_multiplier = t.multiplier;
    p.smoothing_iterations = passes;
    p.generate_normals = 1;
    return t.adaptive ? MeshPort_HeightmapToMeshWithAdaptiveSubdivision(heights.data(), &p, table)
                      : MeshPort_HeightmapToMesh(heights.data(), &p, table);
}

// The 12 value bytes of every normal of that mesh; empty for null.
std::vector<unsigned char> normal_bytes(const Terrain& t, uint32_t passes) {
    interopmesh::Mesh* m = smoothed(t, passes, nullptr);
    std::vector<unsigned char> bytes;
    if (!m) return bytes;
    bytes.resize(size_t(m->vertex_count) * 12);
    for (uint32_t k = 0; k < m->vertex_count; ++k) std::memcpy(&bytes[size_t(k) * 12], &m->normals[k], 12);
    MeshPort_Destroy(m, nullptr);
    return bytes;
}

// What body() returned in a child capped at `time`; "child " and how it ended when it did not
// finish.
std::string capped(const std::function<std::string()>& body, std::chrono::seconds time) {
    const CappedChildText r = run_text_in_capped_child(body, uint64_t{1} << 30, time);
    return r.end.succeeded() ? r.text : "child " + r.end.describe();
}

}  // namespace

TEST(MeshSmoothingExports, LargestCountsGiveTheBytesOfRunningEveryPass) {
    // Each terrain's normals settle within `settled` passes (a pass that changes nothing, or a
    // cycle of two passes): the normals after settled and settled + 2 passes, run in full, are
    // the same, and so are those after any larger count of the same parity.
    struct Case {
        Terrain terrain;
        uint32_t settled;
    };
    const Case cases[] = {
        {{"regular 2 x 2", false, 2, 1.0f}, 100},    {{"regular 3 x 3", false, 3, 0.1f}, 100},
        {{"regular 16 x 16", false, 16, 0.1f}, 4000}, {{"adaptive 2 x 2", true, 2, 1.0f}, 100},
        {{"adaptive 3 x 3", true, 3, 0.1f}, 100},     {{"adaptive 16 x 16", true, 16, 0.1f}, 4000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capped([&] {
                      const std::vector<unsigned char> even = normal_bytes(c.terrain, c.settled),
                                                       odd = normal_bytes(c.terrain, c.settled + 1);
                      if (even.empty() || odd.empty()) return std::string("no mesh");
                      if (normal_bytes(c.terrain, c.settled + 2) != even) return std::string("not settled");
                      std::string result;
                      if (normal_bytes(c.terrain, largest - 1) != even) result += "even count differs; ";
                      if (normal_bytes(c.terrain, largest) != odd) result += "odd count differs; ";
                      return result;
                  },
                         std::chrono::seconds(30)),
                  "")
            << c.terrain.name;
    }
}

TEST(MeshSmoothingExports, CountsPastTheMostOnNormalsThatStillChangeGiveNullAndSayWhy) {
    // Normals that still change after 65536 passes (measured): that many passes are run and give
    // a mesh; more give null, a message and no size report, before running them all.
    const Terrain unsettled[] = {{"regular 8 x 8", false, 8, 0.1f}, {"adaptive 16 x 16", true, 16, 1.0f}};
    for (const Terrain& t : unsettled) {
        EXPECT_EQ(capped([&] {
                      RecordingBridge rec;
                      interopmesh::Mesh* most = smoothed(t, 65536, rec.table());
                      if (!most) return std::string("65536 passes refused");
                      MeshPort_Destroy(most, nullptr);
                      rec.clear();
                      if (smoothed(t, largest, rec.table())) return std::string("mesh for the largest count");
                      std::string result;
                      for (const std::string& call : rec.sequence()) result += call + "\n";
                      return result;
                  },
                         std::chrono::seconds(120)),
                  "message Normal smoothing refused: the normals still change after 65536 passes, and 4294967295 were "
                  "asked for (more than 65536 run only until the normals settle)\n")
            << t.name;
    }
}
