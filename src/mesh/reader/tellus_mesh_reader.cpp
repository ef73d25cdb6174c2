// tellus-mesh-reader: reads one mesh file with the mesh library and hands its positions and
// triangles back through the shared-memory file on descriptor 3 (mesh/reader/mesh_transfer.h).
//
//   tellus-mesh-reader MEMORY_LIMIT_BYTES PATH
//
// The library runs it so that a parser that crashes, aborts, loops or eats memory on a
// malformed file takes only this process down. It limits its own address space to
// MEMORY_LIMIT_BYTES (in builds with AddressSanitizer, which reserves a huge address space,
// the library sets an RSS limit through ASAN_OPTIONS instead), writes no core file, dies with
// the thread that started it and is the first victim when memory runs out. Exit status 0: the
// mesh is in place; anything else: none.
#include "mesh/reader/mesh_transfer.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Exit { mesh_written = 0, no_scene = 1, bad_setup = 2, too_large = 3 };

// The file opener of the importer, adding the size of every distinct file it opens to the
// header, where the library reads it to scale its time limit (a glTF file names its buffers,
// an OBJ file its materials).
class CountingIOSystem : public Assimp::DefaultIOSystem {
public:
    explicit CountingIOSystem(uint64_t& bytes_opened) : bytes_opened_(bytes_opened) {}

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        Assimp::IOStream* stream = DefaultIOSystem::Open(file, mode);
        struct stat st;
        if (stream && ::stat(file, &st) == 0 && S_ISREG(st.st_mode) && seen_.insert({st.st_dev, st.st_ino}).second)
            std::atomic_ref<uint64_t>(bytes_opened_).fetch_add(uint64_t(st.st_size), std::memory_order_relaxed);
        return stream;
    }

private:
    uint64_t& bytes_opened_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

// Every mesh of the scene in order: vertices (x, y, z) as (x, z, y); faces of exactly three
// indices as triangles offset by the vertices of the meshes before, an index beyond its own
// mesh's vertices made out of range; faces of other sizes (points, lines) skipped.
Exit write_mesh(const aiScene& scene, mesh_transfer::Header& header) {
    uint64_t vertex_count = 0, triangle_count = 0;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        vertex_count += mesh.mNumVertices;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) triangle_count += mesh.mFaces[f].mNumIndices == 3;
    }
    constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();
    if (vertex_count > max_count || triangle_count > max_count) return too_large;

    const uint64_t bytes = mesh_transfer::mesh_bytes(vertex_count, triangle_count);
    if (::ftruncate(mesh_transfer::fd, off_t(mesh_transfer::header_bytes + bytes)) != 0) return bad_setup;
    if (bytes != 0) {
        void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mesh_transfer::fd,
                            off_t(mesh_transfer::header_bytes));
        if (data == MAP_FAILED) return bad_setup;
        auto* vertices = static_cast<interopmesh::Vec3*>(data);
        auto* triangles = reinterpret_cast<interopmesh::Face*>(vertices + vertex_count);
        uint32_t base = 0;
        for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
            const aiMesh& mesh = *scene.mMeshes[m];
            for (unsigned k = 0; k < mesh.mNumVertices; ++k) {
                const aiVector3D& v = mesh.mVertices[k];
                *vertices++ = {v.x, v.z, v.y};
            }
            const auto index = [&](unsigned i) {
                return i < mesh.mNumVertices ? base + i : std::numeric_limits<uint32_t>::max();
            };
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices == 3)
                    *triangles++ = {index(face.mIndices[0]), index(face.mIndices[1]), index(face.mIndices[2])};
            }
            base += mesh.mNumVertices;
        }
    }
    header.vertex_count = vertex_count;
    header.triangle_count = triangle_count;
    std::atomic_ref<uint64_t>(header.complete).store(mesh_transfer::complete_mark, std::memory_order_release);
    return mesh_written;
}

bool has_faces(const aiScene& scene) {
    for (unsigned m = 0; m < scene.mNumMeshes; ++m)
        if (scene.mMeshes[m]->mNumFaces != 0) return true;
    return false;
}

// The scene triangulated, identical vertices joined and sorted by primitive type, after the
// mesh library's own validation, which refuses faces that index outside their mesh and other
// broken structures that its post-processing would trip over. The validation also refuses a
// mesh without faces, which is what a point cloud is: a scene with no face at all has nothing
// for it to guard and is post-processed without it, as before.
const aiScene* read_scene(Assimp::Importer& importer, const char* path) {
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) return nullptr;
    if (has_faces(*scene) && !importer.ApplyPostProcessing(aiProcess_ValidateDataStructure)) return nullptr;
    return importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                        aiProcess_SortByPType);
}

Exit run(const char* memory_limit, const char* path) {
    // Killed with the thread that started it, so a reader whose host died does not run on;
    // the first process the kernel kills when memory runs out, before the host.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::FILE* oom = std::fopen("/proc/self/oom_score_adj", "w")) {
        std::fputs("1000", oom);
        std::fclose(oom);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
#ifndef __SANITIZE_ADDRESS__
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(memory_limit, &end, 10);
    if (end == memory_limit || *end != '\0') return bad_setup;
    // Never above a limit this process inherited (raising it would fail).
    rlimit address_space{};
    if (::getrlimit(RLIMIT_AS, &address_space) != 0) return bad_setup;
    address_space.rlim_cur = address_space.rlim_max = std::min<rlim_t>(limit, address_space.rlim_max);
    if (::setrlimit(RLIMIT_AS, &address_space) != 0) return bad_setup;
#else
    (void)memory_limit;
#endif

    void* page = ::mmap(nullptr, mesh_transfer::header_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mesh_transfer::fd, 0);
    if (page == MAP_FAILED) return bad_setup;
    auto& header = *static_cast<mesh_transfer::Header*>(page);

    Assimp::Importer importer;
    importer.SetIOHandler(new CountingIOSystem(header.bytes_opened));
    const aiScene* scene = read_scene(importer, path);
    if (!scene) return no_scene;
    return write_mesh(*scene, header);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return bad_setup;
    Exit result = no_scene;
    try {
        result = run(argv[1], argv[2]);
    } catch (...) {
        result = no_scene;
    }
    // Straight out: freeing the scene would only cost time, and the library waits for it.
    std::_Exit(result);
}
