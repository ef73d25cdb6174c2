// The mesh file exports and point-cloud meshing through the shared library: callback order,
// failure values, and files read back through the library itself.
#include "recording_bridge.h"
#include "scratch_dir.h"
#include "whole_file.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Sequence = std::vector<std::string>;

class MeshFileExports : public ::testing::Test {
protected:
    void TearDown() override {
        // Leave the library's stored tables on callbacks that outlive the recorders.
        interopmesh::Mesh* m = MeshPort_Load("/nonexistent.ply", nullptr);
        // A save of the value-initialised empty mesh under an unknown extension fails, as the test
        // of small meshes shows for such names, yet it still takes the null table, so neither
        // stored copy is left pointing at a recorder of a finished test.
        ExportSettings s = settings();
        MeshPort_Save(file("x.unknown").c_str(), &empty_, &s, nullptr);
        EXPECT_EQ(m, nullptr);
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Left value-initialised, every other field is zero; with x1, y1 and scale at 1 the output
    // space is the unit square with heights scaled by 1, which the load-back test relies on.
    static ExportSettings settings() {
        ExportSettings s{};
        s.x1 = s.y1 = s.scale = 1.0f;
        return s;
    }

    // A w x h heightfield mesh of a gentle slope.
    static interopmesh::Mesh* heightfield(uint32_t w, uint32_t h, const InteropBridge* table) {
        std::vector<float> heights(size_t(w) * h);
        // Heights repeat every 17 samples, from 0 up to 0.16, so the grid is never flat.
        for (size_t i = 0; i < heights.size(); ++i) heights[i] = 0.01f * float(i % 17);
        mesh_port::Parameters p{};
        p.width = w;
        p.height = h;
        p.height_divisor = 1.0f;
        p.height_multiplier = 1.0f;
        return MeshPort_HeightmapToMesh(heights.data(), &p, table);
    }

    ScratchDir dir_;
    // Used only by TearDown, as a mesh with nothing in it.
    interopmesh::Mesh empty_{};
};

}  // namespace

TEST_F(MeshFileExports, SaveReservesReportsProgressAndReleasesInOrder) {
    interopmesh::Mesh* mesh = heightfield(4, 4, nullptr);
    ASSERT_NE(mesh, nullptr);
    RecordingBridge rec;
    const ExportSettings s = settings();
    ASSERT_TRUE(MeshPort_Save(file("m.obj").c_str(), mesh, &s, rec.table()));
    const auto events = rec.events();
    // At least a reservation, the two fixed reports, one rising report and a release.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].kind, CallbackEvent::reserved);
    EXPECT_EQ(events[0].value, 67108864.0);
    EXPECT_EQ(events[1].kind, CallbackEvent::progress);
    // A fixed 0.3 report comes before anything from the writer.
    EXPECT_EQ(events[1].value, 0.3);
    EXPECT_EQ(events[2].kind, CallbackEvent::progress);
    EXPECT_EQ(events[2].value, 0.0);  // the writer's first report
    // From index 3 to the one before the release, each report must exceed the one before it, so
    // events[3] is compared against the writer's 0.0.
    for (size_t i = 3; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, CallbackEvent::progress);
        EXPECT_GT(events[i].value, events[i - 1].value);
    }
    EXPECT_EQ(events[events.size() - 2].value, 100.0);
    EXPECT_EQ(events.back().kind, CallbackEvent::released);
    // The release carries the same amount as the reservation, 67108864 (1 << 26).
    EXPECT_EQ(events.back().value, 67108864.0);
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, SaveReportsToItsOwnTableAfterALoadStoredAnother) {
    interopmesh::Mesh* mesh = heightfield(3, 3, nullptr);
    ASSERT_NE(mesh, nullptr);
    RecordingBridge a, b;
    const ExportSettings s = settings();
    ASSERT_TRUE(MeshPort_Save(file("m.obj").c_str(), mesh, &s, a.table()));
    // Loading with b's table stores b, so the next save shows whether progress follows the table
    // passed to that save or the one most recently stored.
    interopmesh::Mesh* loaded = MeshPort_Load(file("m.obj").c_str(), b.table());
    ASSERT_NE(loaded, nullptr);
    // Only the second save's events are counted.
    a.clear();
    ASSERT_TRUE(MeshPort_Save(file("n.obj").c_str(), mesh, &s, a.table()));
    EXPECT_GT(a.progress_values().size(), 2u);
    EXPECT_EQ(b.events_of(CallbackEvent::progress).size(), 0u);
    MeshPort_Destroy(loaded, nullptr);
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, SaveOfASmallMeshAnnouncesTheMinimumAndAnExporterFailureSendsOneMessage) {
    std::vector<float> v(30, 0.0f);
    for (int k = 0; k < 10; ++k) v[3 * k] = float(k);
    std::vector<uint32_t> t(15);
    // A fan of triangles (0, k+1, k+2) for k = 0..4, touching vertices 0 to 6; every vertex lies
    // on the x axis.
    for (int k = 0; k < 5; ++k) t[3 * k] = 0, t[3 * k + 1] = uint32_t(k + 1), t[3 * k + 2] = uint32_t(k + 2);
    interopmesh::Mesh* mesh = MeshPort_TrianglesToMesh(v.data(), 10, t.data(), 5, Resolution{-1, -1}, 0, nullptr);
    ASSERT_NE(mesh, nullptr);
    RecordingBridge rec;
    const ExportSettings s = settings();
    // The folder does not exist, so the PLY exporter fails; that failure comes back as a single
    // message between reservation and release.
    EXPECT_FALSE(MeshPort_Save(file("missing/m.ply").c_str(), mesh, &s, rec.table()));
    const auto seq = rec.sequence();
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0], "reserved 67108864");
    EXPECT_EQ(seq[1].rfind("message Mesh export error: ", 0), 0u);
    EXPECT_EQ(seq[2], "released 67108864");

    // Unknown extension and unwritable OBJ: false, no message, the estimate still released.
    rec.clear();
    EXPECT_FALSE(MeshPort_Save(file("m.unknown").c_str(), mesh, &s, rec.table()));
    // Failures here come from the OBJ path and the unknown extension, neither of which sends a
    // message.
    EXPECT_FALSE(MeshPort_Save(file("missing/m.obj").c_str(), mesh, &s, rec.table()));
    // Writes to /dev/full fail, so this save fails only once its data is written out.
    std::filesystem::create_symlink("/dev/full", file("full.obj"));
    EXPECT_FALSE(MeshPort_Save(file("full.obj").c_str(), mesh, &s, rec.table()));
    EXPECT_EQ(rec.events_of(CallbackEvent::message).size(), 0u);
    // Each of the three failed saves still reserves once and releases once.
    EXPECT_EQ(rec.events_of(CallbackEvent::reserved).size(), 3u);
    EXPECT_EQ(rec.events_of(CallbackEvent::released).size(), 3u);
    MeshPort_Destroy(mesh, nullptr);
}

// ---- Saving: failed writes, OBJ normals, texture coordinates of meshes without a grid ----

TEST_F(MeshFileExports, SaveFailsWhenAnyFileItWritesCannotBeWritten) {
    interopmesh::Mesh* mesh = heightfield(4, 4, nullptr);
    ASSERT_NE(mesh, nullptr);
    RecordingBridge rec;
    ExportSettings s = settings();
    s.write_normals = s.write_uvs = 1;
    // The name saved to, and the file of that save that is a full device (for a .gltf also
    // its buffer file, for an OBJ written by the mesh library its materials file).
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a.obj", "a.obj"}, {"a.ply", "a.ply"},   {"a.stl", "a.stl"}, {"a.gltf", "a.gltf"},
        {"b.gltf", "b.bin"}, {"a.glb", "a.glb"}, {"a.OBJ", "a.OBJ"}, {"b.OBJ", "b.mtl"}};
    for (const auto& [name, full] : cases) {
        // The symlink makes only the named file of the save fail, so every other file the save
        // writes would succeed.
        std::filesystem::create_symlink("/dev/full", file(full));
        EXPECT_FALSE(MeshPort_Save(file(name).c_str(), mesh, &s, rec.table())) << name << " with " << full << " full";
    }
    EXPECT_EQ(rec.events_of(CallbackEvent::reserved).size(), cases.size());
    EXPECT_EQ(rec.events_of(CallbackEvent::released).size(), cases.size());
    EXPECT_TRUE(rec.events_of(CallbackEvent::message).empty());

    const std::vector<float> points{0, 0, 0, 1, 1, 2};
    for (const char* name : {"c.ply", "c.xyz"}) {
        // One link per name serves both the text and binary attempts, since create_symlink fails
        // if the name already exists.
        std::filesystem::create_symlink("/dev/full", file(name));
        for (uint8_t binary : {uint8_t{0}, uint8_t{1}}) {
            s.binary = binary;
            EXPECT_FALSE(MeshPort_SavePointCloud(file(name).c_str(), points.data(), 2, &s)) << name;
        }
    }
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, SavedObjFacesNameTheirNormals) {
    interopmesh::Mesh* mesh = heightfield(4, 4, nullptr);  // first triangle (0, 4, 1)
    ASSERT_NE(mesh, nullptr);
    ExportSettings s = settings();
    // Checks the header line and returns the first face line, or an empty string when there is
    // none.
    const auto first_face = [&](const std::string& name) {
        const std::string text = read_file(file(name));
        EXPECT_EQ(text.substr(0, text.find('\n')), "# OBJ file generated by Tellus");
        const size_t f = text.find("\nf ");
        return f == std::string::npos ? std::string() : text.substr(f + 1, text.find('\n', f + 1) - f - 1);
    };
    const struct {
        uint8_t normals, uvs;
        const char* face;
    } cases[] = {{0, 0, "f 1 5 2"}, {0, 1, "f 1/1 5/5 2/2"}, {1, 0, "f 1//1 5//5 2//2"}, {1, 1, "f 1/1/1 5/5/5 2/2/2"}};
    for (const auto& c : cases) {
        s.write_normals = c.normals;
        s.write_uvs = c.uvs;
        ASSERT_TRUE(MeshPort_Save(file("m.obj").c_str(), mesh, &s, nullptr));
        EXPECT_EQ(first_face("m.obj"), c.face);
    }
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, MeshesWithAGridSideBelowOneGetTheTextureCoordinatesOfNoGrid) {
    const std::vector<float> v{0, 0, 0, 1, 0, 0.5f, 0, 1, 0.25f, 1, 1, 1};
    const std::vector<uint32_t> t{0, 2, 1, 1, 2, 3};
    ExportSettings s = settings();
    s.write_uvs = 1;
    const auto saved = [&](Resolution grid, const std::string& name) {
        interopmesh::Mesh* mesh = MeshPort_TrianglesToMesh(v.data(), 4, t.data(), 2, grid, 0, nullptr);
        EXPECT_NE(mesh, nullptr);
        if (!mesh) return std::string();
        EXPECT_TRUE(MeshPort_Save(file(name).c_str(), mesh, &s, nullptr));
        MeshPort_Destroy(mesh, nullptr);
        return read_file(file(name));
    };
    const std::string no_grid = saved(Resolution{-1, -1}, "none.obj");
    // With no grid the texture coordinates here equal each vertex's x and y: (0,0), (1,0), (0,1),
    // (1,1).
    EXPECT_NE(no_grid.find("vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"), std::string::npos) << no_grid;
    // A zero or negative side on either axis must give output identical, byte for byte, to the
    // mesh without a grid.
    for (const Resolution grid : {Resolution{0, 0}, Resolution{5, 0}, Resolution{0, 5}, Resolution{-3, 4}}) {
        const std::string text = saved(grid, "g.obj");
        EXPECT_EQ(text, no_grid) << grid.width << " x " << grid.height;
        // No coordinate may be written as "nan".
        EXPECT_EQ(text.find("nan"), std::string::npos);
    }
}

TEST_F(MeshFileExports, NullArgumentsFailBeforeAnyCallback) {
    RecordingBridge rec;
    interopmesh::Mesh* mesh = heightfield(2, 2, nullptr);
    const ExportSettings s = settings();
    EXPECT_FALSE(MeshPort_Save(nullptr, mesh, &s, rec.table()));
    EXPECT_FALSE(MeshPort_Save(file("m.obj").c_str(), nullptr, &s, rec.table()));
    EXPECT_FALSE(MeshPort_Save(file("m.obj").c_str(), mesh, nullptr, rec.table()));
    EXPECT_EQ(MeshPort_Load(nullptr, rec.table()), nullptr);
    // Null points with a nonzero count.
    EXPECT_EQ(MeshPort_PointCloudToMesh(nullptr, 3, 0, rec.table()), nullptr);
    EXPECT_FALSE(MeshPort_SavePointCloud(nullptr, nullptr, 0, &s));
    EXPECT_FALSE(MeshPort_SavePointCloud(file("c.ply").c_str(), nullptr, 2, &s));
    // Null settings, with null points and a zero count as well.
    EXPECT_FALSE(MeshPort_SavePointCloud(file("c.ply").c_str(), nullptr, 0, nullptr));
    // None of these calls reaches the recorder.
    EXPECT_TRUE(rec.events().empty());
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, SavePointCloudCallsNoCallback) {
    // Make a recorder's table the current one in both stored copies first.
    RecordingBridge rec;
    interopmesh::Mesh* mesh = heightfield(2, 2, nullptr);
    const ExportSettings s = settings();
    // Saving with rec's table stores it, so a callback from SavePointCloud would be recorded.
    ASSERT_TRUE(MeshPort_Save(file("m.obj").c_str(), mesh, &s, rec.table()));
    rec.clear();
    const std::vector<float> points{0, 0, 0, 1, 1, 2, 0.5f, 0.25f, 1};
    for (const char* name : {"c.ply", "c.xyz"}) EXPECT_TRUE(MeshPort_SavePointCloud(file(name).c_str(), points.data(), 3, &s));
    // Unlike mesh saves, which accept a.OBJ, point clouds reject an upper-case extension.
    EXPECT_FALSE(MeshPort_SavePointCloud(file("c.PLY").c_str(), points.data(), 3, &s));
    // Each point is written as x, z, y with CRLF endings: the point (1, 1, 2) becomes "1 2 1".
    EXPECT_EQ(read_file(file("c.xyz")), "0 0 0\r\n1 2 1\r\n0.5 1 0.25\r\n");
    EXPECT_TRUE(rec.events().empty());
    MeshPort_Destroy(mesh, nullptr);
}

TEST_F(MeshFileExports, PointCloudToMeshReportsItsSizeOrNothing) {
    RecordingBridge rec;
    const std::vector<float> tri{0, 0, 5, 1, 0, 5, 0, 1, 5};
    // Three points in the plane z = 5, in counter-clockwise order seen from +z.
    interopmesh::Mesh* m = MeshPort_PointCloudToMesh(tri.data(), 3, 1, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->triangle_count, 1u);
    EXPECT_EQ(m->grid, (Resolution{-1, -1}));
    ASSERT_NE(m->normals, nullptr);
    // The cross product of (1,0,0) and (0,1,0) is (0,0,1), so the normal points up.
    EXPECT_EQ(m->normals[0].z, 1.0f);
    MeshPort_Destroy(m, rec.table());
    // 3 vertices at 16, 1 triangle at 32, plus 8 gives 88, the same rule as the load-back test;
    // destroying with rec's table reports the release.
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 88", "released 88"}));

    rec.clear();
    const std::vector<float> line{0, 0, 0, 1, 1, 0, 2, 2, 0};
    // Collinear points, two points, and a null array all fail without reserving anything.
    EXPECT_EQ(MeshPort_PointCloudToMesh(line.data(), 3, 0, rec.table()), nullptr);
    EXPECT_EQ(MeshPort_PointCloudToMesh(tri.data(), 2, 0, rec.table()), nullptr);
    EXPECT_EQ(MeshPort_PointCloudToMesh(nullptr, 0, 0, rec.table()), nullptr);
    EXPECT_TRUE(rec.events().empty());
    // A null table means the defaults.
    m = MeshPort_PointCloudToMesh(tri.data(), 3, 0, nullptr);
    ASSERT_NE(m, nullptr);
    MeshPort_Destroy(m, nullptr);
}

TEST_F(MeshFileExports, SavedFilesLoadBack) {
    interopmesh::Mesh* mesh = heightfield(5, 4, nullptr);
    ASSERT_NE(mesh, nullptr);
    const ExportSettings s = settings();
    // The .stl format is left out of this round trip.
    for (const char* name : {"m.obj", "m.gltf", "m.glb", "m.ply"}) {
        ASSERT_TRUE(MeshPort_Save(file(name).c_str(), mesh, &s, nullptr)) << name;
        // A fresh recorder for each format, so each sequence holds only that load's events.
        RecordingBridge rec;
        interopmesh::Mesh* back = MeshPort_Load(file(name).c_str(), rec.table());
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(back->vertex_count, 20u) << name;
        // A 5 x 4 grid has 4 x 3 cells of two triangles each, 24 in all.
        EXPECT_EQ(back->triangle_count, 24u) << name;
        // Output space is the unit square with heights scaled by 1: the positions come back.
        for (uint32_t k = 0; k < back->vertex_count; ++k) {
            const auto& p = back->vertices[k];
            // Loaded vertices may come back in any order, so each is matched against any of the 20
            // originals within 1e-5.
            const bool found = std::any_of(mesh->vertices, mesh->vertices + 20, [&](const interopmesh::Vec3& q) {
                return std::fabs(p.x - q.x) < 1e-5f && std::fabs(p.y - q.y) < 1e-5f && std::fabs(p.z - q.z) < 1e-5f;
            });
            EXPECT_TRUE(found) << name << " vertex " << k;
        }
        // 20 x 16 + 24 x 32 + 8 = 1096; the load reports only its reservation, as the mesh is
        // later destroyed with a null table.
        EXPECT_EQ(rec.sequence(), (Sequence{"reserved " + std::to_string(20 * 16 + 24 * 32 + 8)})) << name;
        MeshPort_Destroy(back, nullptr);
    }
    // A missing file gives null and no report, whatever its extension.
    RecordingBridge rec;
    EXPECT_EQ(MeshPort_Load(file("missing.obj").c_str(), rec.table()), nullptr);
    EXPECT_EQ(MeshPort_Load(file("missing.ply").c_str(), rec.table()), nullptr);
    // A missing file fails before anything is reserved.
    EXPECT_TRUE(rec.events().empty());
    MeshPort_Destroy(mesh, nullptr);
}
