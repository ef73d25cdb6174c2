// MeshPort_Load through the shared library: whatever the mesh library or the OBJ reader does
// with malformed files, the host gets null or a mesh in time and keeps no memory, process or
// descriptor; the reader process is looked for beside the library's own file.
#include "capped_child.h"
#include "child_processes.h"
#include "memory_group.h"
#include "recording_bridge.h"
#include "scratch_dir.h"
#include "test_data.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

size_t open_descriptors() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGE_SIZE);
}

// The time MeshPort_Load may take on a file of this size: 5 s plus 1 s per MiB, and 10 s for
// starting and ending a reader while some two hundred others spin until they are killed.
std::chrono::duration<double> allowed_time(uintmax_t bytes) {
    return std::chrono::duration<double>(5.0 + double(bytes) / 1048576.0 + 10.0);
}

// The file of the shared library these tests load, symlinks resolved.
fs::path library_file() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&MeshPort_Load), &info) == 0) return {};
    return fs::canonical(info.dli_fname);
}

const char* const one_triangle_ply =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 0 1\n3 0 1 2\n";

// What a child that loads a file reports through its exit status.
enum LoadStatus { loaded_as_expected = 0, no_library = 2, no_export = 3, no_mesh = 4, wrong_mesh = 5, a_mesh = 6 };

}  // namespace

TEST(MeshLoadExports, EveryMalformedFileGivesNullOrAMeshInTime) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(test_data("malformed-meshes"))) files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    const size_t descriptors = open_descriptors();

    // All at once: many of these files make the mesh library loop until the time limit.
    struct Result {
        std::chrono::duration<double> seconds{};
        bool mesh = false;
        bool indices_in_range = true;
    };
    std::vector<Result> results(files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i)
        threads.emplace_back([&, i] {
            const auto t0 = std::chrono::steady_clock::now();
            interopmesh::Mesh* m = MeshPort_Load(files[i].c_str(), nullptr);
            results[i].seconds = std::chrono::steady_clock::now() - t0;
            if (!m) return;
            results[i].mesh = true;
            for (uint32_t t = 0; t < m->triangle_count; ++t) {
                const interopmesh::Face& f = m->triangles[t];
                results[i].indices_in_range &= f.a < m->vertex_count && f.b < m->vertex_count && f.c < m->vertex_count;
            }
            MeshPort_Destroy(m, nullptr);
        });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_LE(results[i].seconds, allowed_time(fs::file_size(files[i]))) << files[i];
        EXPECT_TRUE(results[i].indices_in_range) << files[i];
    }
    // Every reader was reaped and every descriptor closed.
    EXPECT_TRUE(no_children());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(MeshLoadExports, AFileTheMeshLibraryLeaksOnLeavesNoMemoryHere) {
    // Read in process, the mesh library kept about 1.5 GB of every call on this file.
    const std::string path = test_data("malformed-meshes/ply_binary_huge_counts.ply").string();
    EXPECT_EQ(MeshPort_Load(path.c_str(), nullptr), nullptr);
    const int64_t before = resident_bytes();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(MeshPort_Load(path.c_str(), nullptr), nullptr);
    EXPECT_LT(resident_bytes() - before, int64_t{64} << 20);
}

TEST(MeshLoadExports, TheReaderIsLookedForBesideTheLibrary) {
    // A copy of the library in a folder of its own: loaded as a library of its own, it looks
    // for the reader in that folder.
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&MeshPort_Load), &info), 0);
    const fs::path library = fs::canonical(info.dli_fname);
    const ScratchDir folder;
    const std::string copy_path = folder.file("libtellus.so");
    fs::copy_file(library, copy_path);
    const std::string mesh = folder.file("m.ply");
    std::ofstream(mesh) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n0 0 1\n3 0 1 2\n";

    void* copy = ::dlopen(copy_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr) << ::dlerror();
    const auto load = reinterpret_cast<decltype(&MeshPort_Load)>(::dlsym(copy, "MeshPort_Load"));
    const auto destroy = reinterpret_cast<decltype(&MeshPort_Destroy)>(::dlsym(copy, "MeshPort_Destroy"));
    ASSERT_TRUE(load && destroy);

    // No reader there: null, and the reason through on_message.
    RecordingBridge rec;
    EXPECT_EQ(load(mesh.c_str(), rec.table()), nullptr);
    const auto events = rec.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CallbackEvent::message);
    EXPECT_NE(events[0].text.find(folder.file("tellus-mesh-reader")), std::string::npos) << events[0].text;

    // The reader placed there: the mesh.
    fs::create_symlink(library.parent_path() / "tellus-mesh-reader", folder.file("tellus-mesh-reader"));
    interopmesh::Mesh* m = load(mesh.c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertex_count, 3u);
    destroy(m, nullptr);
    ::dlclose(copy);
}

// A host that loads the library by a relative path, or through a symlink in another folder, and
// then changes its folder (into that of the file its user opens, say): the reader that runs is
// the one beside the library's real file, never one that the new folder holds at the same
// relative path. Each host is a child process, as it changes its folder.
TEST(MeshLoadExports, TheReaderIsTheOneBesideTheLibrarysRealFile) {
    const fs::path library = library_file();
    ASSERT_FALSE(library.empty());
    const ScratchDir dir;
    // host/lib: a copy of the library with the reader; links/: a symlink to that copy;
    // opened/: the folder the host moves to, with a mesh and a planted lib/tellus-mesh-reader.
    for (const char* folder : {"host/lib", "links", "opened/lib"}) fs::create_directories(dir.file(folder));
    fs::copy_file(library, dir.file("host/lib/libtellus.so.1"));
    fs::create_symlink(library.parent_path() / "tellus-mesh-reader", dir.file("host/lib/tellus-mesh-reader"));
    fs::create_symlink(dir.file("host/lib/libtellus.so.1"), dir.file("links/libtellus.so"));
    std::ofstream(dir.file("opened/m.ply")) << one_triangle_ply;
    const std::string planted = dir.file("opened/lib/tellus-mesh-reader"), ran = dir.file("planted-ran");
    std::ofstream(planted) << "#!/bin/sh\n: > '" << ran << "'\nexit 1\n";
    fs::permissions(planted, fs::perms::owner_all);

    const struct {
        const char* name;
        std::string start_in;  // the host's folder when it loads the library
        std::string library;   // the path it passes to dlopen
    } hosts[] = {
        {"relative path", dir.file("host"), "lib/libtellus.so.1"},
        {"symlink in another folder", dir.file("links"), dir.file("links/libtellus.so")},
        {"relative symlink", dir.file("links"), "./libtellus.so"},
    };
    for (const auto& host : hosts) {
        const CappedChildEnd end = run_in_capped_child(
            [&] {
                if (::chdir(host.start_in.c_str()) != 0) return int(no_library);
                void* lib = ::dlopen(host.library.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!lib) return int(no_library);
                const auto load = reinterpret_cast<decltype(&MeshPort_Load)>(::dlsym(lib, "MeshPort_Load"));
                if (!load || ::chdir(dir.file("opened").c_str()) != 0) return int(no_export);
                const interopmesh::Mesh* m = load("m.ply", nullptr);
                if (!m) return int(no_mesh);
                return int(m->vertex_count == 3 && m->triangle_count == 1 ? loaded_as_expected : wrong_mesh);
            },
            uint64_t{1} << 30, std::chrono::seconds(60));
        EXPECT_TRUE(end.succeeded()) << host.name << ": " << end.describe();
        EXPECT_FALSE(fs::exists(ran)) << host.name << ": the planted reader ran";
        fs::remove(ran);
    }
    EXPECT_TRUE(no_children());
}

// OBJ files that never end, are no files at all, or name such a file as their material
// library: the host neither hangs nor grows, and gets null, or the mesh for a file whose only
// fault is its material library (meshes carry no materials, so none is read). Each load runs
// in a child capped at 256 MiB of memory and 60 s; all at once, as the hanging ones wait for
// the reader's time limit.
TEST(MeshLoadExports, ObjFilesThatNeverEndOrAreNoFilesNeitherHangNorGrowTheHost) {
    const ScratchDir dir;
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    ASSERT_EQ(::mkfifo(dir.file("fifo.obj").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.mtl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero.obj"));
    fs::create_symlink("/dev/urandom", dir.file("urandom.obj"));
    std::ofstream(dir.file("sparse.obj")).close();
    fs::resize_file(dir.file("sparse.obj"), uint64_t{4} << 30);  // 4 GiB of zeros without a line break
    std::ofstream(dir.file("mtl_zero.obj")) << "mtllib /dev/zero\n" << triangle;
    std::ofstream(dir.file("mtl_urandom.obj")) << "mtllib /dev/urandom\n" << triangle;
    std::ofstream(dir.file("mtl_fifo.obj")) << "mtllib " << dir.file("fifo.mtl") << "\n" << triangle;
    std::ofstream(dir.file("mtl_relative.obj")) << "mtllib fifo.mtl\n" << triangle;

    const struct {
        const char* name;
        bool gives_the_triangle;
    } files[] = {
        {"fifo.obj", false},    {"zero.obj", false},    {"urandom.obj", false},  {"sparse.obj", false},
        {"mtl_zero.obj", true}, {"mtl_urandom.obj", true}, {"mtl_fifo.obj", true}, {"mtl_relative.obj", true},
    };
    std::vector<CappedChildEnd> ends(std::size(files), CappedChildEnd{CappedChildEnd::How::not_started, 0});
    std::vector<std::chrono::duration<double>> seconds(std::size(files));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(files); ++i)
        threads.emplace_back([&, i] {
            const std::string path = dir.file(files[i].name);
            const bool triangle_expected = files[i].gives_the_triangle;
            const auto t0 = std::chrono::steady_clock::now();
            ends[i] = run_in_capped_child(
                [&] {
                    // The material library named relatively would be looked for from here.
                    if (::chdir(dir.file("").c_str()) != 0) return int(no_export);
                    const interopmesh::Mesh* m = MeshPort_Load(path.c_str(), nullptr);
                    if (!triangle_expected) return int(m ? a_mesh : loaded_as_expected);
                    if (!m) return int(no_mesh);
                    return int(m->vertex_count == 3 && m->triangle_count == 1 ? loaded_as_expected : wrong_mesh);
                },
                uint64_t{256} << 20, std::chrono::seconds(60));
            seconds[i] = std::chrono::steady_clock::now() - t0;
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_TRUE(ends[i].succeeded()) << files[i].name << ": " << ends[i].describe();
        EXPECT_LE(seconds[i], allowed_time(0)) << files[i].name;
    }
    EXPECT_TRUE(no_children());
}

namespace {

// A side x side heightfield mesh saved as OBJ at `path`.
bool save_grid_obj(uint32_t side, const std::string& path) {
    std::vector<float> heights(size_t(side) * side);
    for (size_t k = 0; k < heights.size(); ++k) heights[k] = float(k % 13) * 0.01f;
    mesh_port::Parameters params{};
    params.width = params.height = side;
    params.height_divisor = params.height_multiplier = 1.0f;
    interopmesh::Mesh* mesh = MeshPort_HeightmapToMesh(heights.data(), &params, nullptr);
    if (!mesh) return false;
    ExportSettings settings{};
    settings.x1 = settings.y1 = settings.scale = 1.0f;
    const bool saved = MeshPort_Save(path.c_str(), mesh, &settings, nullptr);
    MeshPort_Destroy(mesh, nullptr);
    return saved;
}

}  // namespace

TEST(MeshLoadExports, TheReaderStaysWithinTheHostsMemoryGroup) {
    // The reader runs in the host's memory cgroup. Capped at three quarters of the machine, a
    // reader of a valid 1024 x 1024 grid OBJ (about 300 MiB of reading) in a 192 MiB group
    // filled the group until the kernel's out-of-memory killer ran in it (where a group is
    // killed as a whole, as container runtimes set it, that takes the host too). Capped at the
    // group's room, its allocations fail and the load gives null with nobody killed. A host
    // whose group has less room than a reader is given gets null and a message without a reader
    // being started, even for a one-triangle file.
    ScratchDir dir;
    ASSERT_TRUE(save_grid_obj(1024, dir.file("grid.obj")));
    std::ofstream(dir.file("one.ply")) << one_triangle_ply;
    {
        const MemoryGroup group(uint64_t{192} << 20);
        if (group.dir().empty()) GTEST_SKIP() << "this system does not let the test make a memory cgroup";
        const GroupRun grid =
            run_in_group(TELLUS_MEMORY_GROUP_PROBE, group, {"load", dir.file("grid.obj")}, dir.file("out"));
        EXPECT_EQ(grid.end, "null");
#ifndef __SANITIZE_ADDRESS__  // there the reader's limit is a resident size, checked now and then
        EXPECT_EQ(group.oom_kills(), 0);
#endif
        // The same group still loads a small file.
        const GroupRun one =
            run_in_group(TELLUS_MEMORY_GROUP_PROBE, group, {"load", dir.file("one.ply")}, dir.file("out"));
        EXPECT_EQ(one.end, "mesh");
        EXPECT_EQ(one.output, "");
    }
    const MemoryGroup small(uint64_t{60} << 20);
    ASSERT_FALSE(small.dir().empty());
    const GroupRun one = run_in_group(TELLUS_MEMORY_GROUP_PROBE, small, {"load", dir.file("one.ply")}, dir.file("out"));
    EXPECT_EQ(one.end, "null");
    EXPECT_NE(one.output.find("not starting the mesh reader: this process's memory cgroup has less than 64 MiB left"),
              std::string::npos)
        << one.output;
}

// "x.OBJ" and "x.Obj" are OBJ files, read by the OBJ reader, which reads no material library:
// a material library that is a pipe nobody writes costs no time and the triangle loads. (The
// mesh library would wait on the pipe until the reader's time limit, 5 s, and give null.)
// Each load runs in a child capped at 256 MiB of memory and 60 s.
TEST(MeshLoadExports, ObjNamesInAnyCaseAreReadWithoutTheirMaterialLibrary) {
    const ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.mtl").c_str(), 0600), 0);
    for (const char* name : {"upper.OBJ", "mixed.Obj"}) {
        const std::string path = dir.file(name);
        std::ofstream(path) << "mtllib " << dir.file("fifo.mtl") << "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        const auto t0 = std::chrono::steady_clock::now();
        const CappedChildEnd end = run_in_capped_child(
            [&] {
                const interopmesh::Mesh* m = MeshPort_Load(path.c_str(), nullptr);
                if (!m) return int(no_mesh);
                return int(m->vertex_count == 3 && m->triangle_count == 1 ? loaded_as_expected : wrong_mesh);
            },
            uint64_t{256} << 20, std::chrono::seconds(60));
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(end.succeeded()) << name << ": " << end.describe();
        EXPECT_LT(seconds.count(), 4.0) << name;
    }
    EXPECT_TRUE(no_children());
}
