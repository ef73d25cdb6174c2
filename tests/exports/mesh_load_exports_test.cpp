// MeshPort_Load through the shared library: whatever the mesh library does with malformed
// files, the host gets null or a mesh in time and keeps no memory, process or descriptor; the
// reader process is looked for beside the library.
#include "child_processes.h"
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
