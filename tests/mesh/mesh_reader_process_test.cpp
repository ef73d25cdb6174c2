// Non-OBJ files read in the helper process: the same meshes as the mesh library gives in
// process, and every way the helper can fail ending in no mesh, with no process left behind.
#include "binary_ply.h"
#include "capped_child.h"
#include "child_processes.h"
#include "file_test_support.h"
#include "in_process_mesh_read.h"
#include "test_data.h"

#include "mesh/mesh_loader.h"
#include "mesh/mesh_reader_process.h"
#include "mesh/mesh_saver.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

MeshReaderResult read(const std::string& path, MeshReaderLimits limits = default_mesh_reader_limits()) {
    return read_in_mesh_reader(mesh_reader_beside_library(), path, MeshFileParser::mesh_library, limits);
}

std::vector<float> slope(uint32_t w, uint32_t h) {
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.01f * float(i % 7);
    return v;
}

// A width x height grid mesh saved under `name` in `dir`; the path.
std::string saved_grid(const ScratchDir& dir, const std::string& name, uint32_t width, uint32_t height) {
    MeshRecord grid = grid_mesh(width, height);
    ExportSettings s = unit_settings();
    EXPECT_TRUE(save_mesh(dir.file(name), grid.get(), &s, &default_bridge)) << name;
    return dir.file(name);
}

}  // namespace

TEST(MeshReaderProcess, ReadsEveryFormatAsTheMeshLibraryDidInProcess) {
    ScratchDir dir;
    MeshRecord grid = grid_mesh(6, 5, slope(6, 5));
    MeshRecord cloud = create_mesh_record();
    allocate_vertices(*cloud, 9);
    for (uint32_t k = 0; k < 9; ++k) cloud->vertices[k] = {0.1f * float(k), 0.05f * float(k % 4), 0.3f};
    ExportSettings s = unit_settings();
    s.write_normals = s.write_uvs = 1;

    // Every format a save writes that reads back; the binary FBX files the mesh library writes
    // do not read back, in process or not.
    const struct {
        interopmesh::Mesh* mesh;
        const char* name;
        bool reads_back;
    } cases[] = {
        {grid.get(), "m.OBJ", true},    {grid.get(), "m.ply", true},  {grid.get(), "m.gltf", true},
        {grid.get(), "m.glb", true},    {grid.get(), "m.stl", true},  {grid.get(), "m.dae", true},
        {grid.get(), "m.x", true},      {grid.get(), "m.3ds", true},  {grid.get(), "m.x3d", true},
        {grid.get(), "m.assbin", true}, {grid.get(), "m.fbx", false}, {cloud.get(), "c.ply", true},
        {cloud.get(), "c.gltf", true},  {cloud.get(), "c.glb", true}, {cloud.get(), "c.assbin", true},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        ExportSettings settings = s;
        ASSERT_TRUE(save_mesh(path, c.mesh, &settings, &default_bridge)) << c.name;
        const std::optional<InProcessMesh> before = read_in_this_process(path);
        const MeshRecord now(load_mesh(path, default_bridge));
        ASSERT_EQ(before.has_value(), c.reads_back) << c.name;
        ASSERT_EQ(now != nullptr, c.reads_back) << c.name;
        if (!now) continue;
        EXPECT_TRUE(same_geometry(*now, *before)) << c.name;
        EXPECT_EQ(now->triangle_count == 0, c.mesh->triangle_count == 0) << c.name;
    }
}

TEST(MeshReaderProcess, CrashesAbortsAndTheMemoryLimitGiveNoMesh) {
    ScratchDir dir;
    // Aborts inside the mesh library's PLY reader even with its scene validation.
    MeshReaderResult r = read(test_data("malformed-meshes/crash_s202_194.ply").string());
    EXPECT_EQ(r.outcome, MeshReaderOutcome::unreadable);
    EXPECT_EQ(r.mesh, nullptr);

    // A valid mesh that needs a few hundred MiB in the mesh library: read within the default
    // limit, refused within 64 MiB.
    MeshRecord big = grid_mesh(512, 512);
    ASSERT_TRUE(save_binary_ply(*big, dir.file("big.ply")));
    r = read(dir.file("big.ply"));
    ASSERT_EQ(r.outcome, MeshReaderOutcome::mesh);
    EXPECT_EQ(r.mesh->vertex_count, 512u * 512u);
    MeshReaderLimits small = default_mesh_reader_limits();
    small.memory_bytes = uint64_t{64} << 20;
    r = read(dir.file("big.ply"), small);
    EXPECT_EQ(r.outcome, MeshReaderOutcome::unreadable);
    EXPECT_EQ(r.mesh, nullptr);
    EXPECT_TRUE(no_children());
}

TEST(MeshReaderProcess, AReaderPastItsTimeLimitIsKilled) {
    // A 56-byte PLY header on which the mesh library never returns.
    MeshReaderLimits limits = default_mesh_reader_limits();
    limits.base_time = 300ms;
    const auto t0 = std::chrono::steady_clock::now();
    const MeshReaderResult r = read(test_data("malformed-meshes/ply_truncated_header.ply").string(), limits);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.outcome, MeshReaderOutcome::over_time);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(no_children());
}

TEST(MeshReaderProcess, TheTimeLimitGrowsWithTheBytesTheReaderOpensOnDisk) {
    // A .gltf whose indices lie in a buffer file and whose positions lie in a pipe that nobody
    // writes: the reader opens the indices' buffer first, then waits on the pipe until it is
    // killed. A buffer of 16 MiB on disk gives it 100 ms per MiB beyond the base time (a reader
    // of a large buffer would otherwise be killed at the base); a sparse buffer of 100 GiB,
    // with nothing on disk, gives it nothing, where its size alone would buy it 28 hours. Each
    // read runs in a child, so a limit that grew with the sparse size fails the test at 60 s.
    // Nor does a buffer of 1 GiB allocated but never written (fallocate), whose blocks alone
    // would buy it 17 minutes: it holds no data.
    ScratchDir dir;
    write_file(dir.file("m.gltf"), R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}], "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [{"uri": "pipe.bin", "byteLength": 36}, {"uri": "big.bin", "byteLength": 12}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 1, "byteLength": 12}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5125, "count": 3, "type": "SCALAR"}]})");
    ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
    const uint32_t indices[3] = {0, 1, 2};
    const std::string index_bytes(reinterpret_cast<const char*>(indices), sizeof indices);

    enum class Made { written, sparse, allocated };
    const struct {
        const char* name;
        Made made;
        uint64_t bytes;
        std::chrono::milliseconds per_mib, at_least, below;
    } buffers[] = {
        {"16 MiB on disk", Made::written, uint64_t{16} << 20, 100ms, 1s + 1600ms, 10s},
        {"100 GiB sparse", Made::sparse, uint64_t{100} << 30, 1000ms, 1s, 4s},
        {"1 GiB allocated, never written", Made::allocated, uint64_t{1} << 30, 1000ms, 1s, 4s},
    };
    for (const auto& b : buffers) {
        if (b.made == Made::sparse) {
            write_file(dir.file("big.bin"), index_bytes);
            std::filesystem::resize_file(dir.file("big.bin"), b.bytes);
        } else if (b.made == Made::allocated) {
            const platform::UniqueFd big(::open(dir.file("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(big);
            // Where the filesystem can only allocate by writing, or tells such ranges as data
            // (ext4 and XFS do not), the buffer would buy its time.
            constexpr off_t past_indices = 65536;
            if (::fallocate(big.get(), 0, 0, off_t(b.bytes)) != 0 ||
                ::lseek(big.get(), past_indices, SEEK_DATA) == past_indices) {
                std::cout << b.name << ": skipped, the filesystem does not allocate without writing\n";
                std::filesystem::remove(dir.file("big.bin"));
                continue;
            }
            ASSERT_EQ(::pwrite(big.get(), index_bytes.data(), index_bytes.size(), 0), ssize_t(index_bytes.size()));
        } else {
            write_file(dir.file("big.bin"), index_bytes + std::string(b.bytes - index_bytes.size(), '\x01'));
        }
        MeshReaderLimits limits = default_mesh_reader_limits();
        limits.base_time = 1s;
        limits.time_per_mib = b.per_mib;
        const auto t0 = std::chrono::steady_clock::now();
        const CappedChildEnd end = run_in_capped_child(
            [&] { return read(dir.file("m.gltf"), limits).outcome == MeshReaderOutcome::over_time ? 0 : 1; },
            uint64_t{1} << 30, 60s);
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(end.succeeded()) << b.name << ": " << end.describe();
        EXPECT_GE(elapsed, b.at_least) << b.name;
        EXPECT_LT(elapsed, b.below) << b.name;
        std::filesystem::remove(dir.file("big.bin"));
    }
    EXPECT_TRUE(no_children());
}

TEST(MeshReaderProcess, AMissingReaderIsReportedAndReadsNothing) {
    const std::string missing = "/nonexistent/tellus-mesh-reader";
    const MeshReaderResult r = read_in_mesh_reader(missing, test_data("malformed-meshes/off_assert_abort.off").string(),
                                                   MeshFileParser::mesh_library, default_mesh_reader_limits());
    EXPECT_EQ(r.outcome, MeshReaderOutcome::unavailable);
    EXPECT_EQ(r.mesh, nullptr);
    EXPECT_NE(r.reason.find(missing), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("No such file"), std::string::npos) << r.reason;
    EXPECT_TRUE(no_children());
}

TEST(MeshReaderProcess, ReadsWhenTheHostCollectsItsChildren) {
    // The reader's exit status is lost; the shared file still tells whether it finished.
    ScratchDir dir;
    const std::string path = saved_grid(dir, "m.ply", 4, 3);
    ChildrenReapedByHost host;
    const MeshReaderResult good = read(path);
    const MeshReaderResult bad = read(test_data("malformed-meshes/crash_s202_194.ply").string());
    ASSERT_EQ(good.outcome, MeshReaderOutcome::mesh);
    EXPECT_EQ(good.mesh->vertex_count, 12u);
    EXPECT_EQ(bad.outcome, MeshReaderOutcome::unreadable);
}

TEST(MeshReaderProcess, TheMemoryCapIsTheLeastOfTheMachineAndTheGroupAboveAFloor) {
    constexpr uint64_t mib = uint64_t{1} << 20, gib = uint64_t{1} << 30;
    constexpr uint64_t floor = mesh_reader_memory_floor;
    const struct {
        const char* name;
        uint64_t physical;
        std::optional<uint64_t> room;
        std::optional<uint64_t> cap;
    } cases[] = {
        {"no group limit: three quarters of the machine", 24 * gib, std::nullopt, 18 * gib},
        {"a 1 GiB group on a 24 GiB machine", 24 * gib, 1 * gib, 1 * gib},
        {"a group with more room than three quarters", 4 * gib, 8 * gib, 3 * gib},
        {"a group with just the floor left", 24 * gib, floor, floor},
        {"a group with less than the floor: not started", 24 * gib, floor - 1, std::nullopt},
        {"a full group", 24 * gib, 0, std::nullopt},
        {"a machine so small that three quarters is below the floor", 40 * mib, std::nullopt, floor},
        {"  and in a group with room for the floor", 40 * mib, 100 * mib, floor},
    };
    for (const auto& c : cases) EXPECT_EQ(mesh_reader_memory_cap(c.physical, c.room), c.cap) << c.name;
}

TEST(MeshReaderProcess, NoRoomForTheReaderOrTheCopyGivesNoMemoryAndAReason) {
    // A 64 x 48 grid: its arrays take 64 * 48 * 16 + 2 * 63 * 47 * 16 bytes here.
    ScratchDir dir;
    const std::string path = saved_grid(dir, "m.ply", 64, 48);
    const uint64_t copy = 64 * 48 * 16 + 2 * 63 * 47 * 16;
    MeshReaderLimits limits = default_mesh_reader_limits();
    uint64_t left = 0, asked = 0;
    limits.available_memory = [&] {
        ++asked;
        return left;
    };
    for (const uint64_t available : {copy, copy - 1, uint64_t{0}}) {
        left = available;
        const MeshReaderResult r = read(path, limits);
        if (available >= copy) {
            ASSERT_EQ(r.outcome, MeshReaderOutcome::mesh) << available;
            EXPECT_EQ(r.mesh->vertex_count, 64u * 48u);
            EXPECT_TRUE(r.reason.empty());
        } else {
            EXPECT_EQ(r.outcome, MeshReaderOutcome::no_memory) << available;
            EXPECT_EQ(r.mesh, nullptr);
            EXPECT_NE(r.reason.find("3072 vertices, 5922 triangles"), std::string::npos) << r.reason;
            EXPECT_NE(r.reason.find("memory left"), std::string::npos) << r.reason;
        }
    }
    EXPECT_EQ(asked, 3u);  // once per read, after the reader ended

    // No room in the group: the reader is not started at all (one that does not exist is not
    // even looked for).
    limits.memory_bytes = 0;
    const MeshReaderResult r =
        read_in_mesh_reader("/nonexistent/tellus-mesh-reader", path, MeshFileParser::mesh_library, limits);
    EXPECT_EQ(r.outcome, MeshReaderOutcome::no_memory);
    EXPECT_EQ(r.mesh, nullptr);
    EXPECT_NE(r.reason.find("memory cgroup has less than 64 MiB"), std::string::npos) << r.reason;
    EXPECT_EQ(asked, 3u);
    EXPECT_TRUE(no_children());
}
