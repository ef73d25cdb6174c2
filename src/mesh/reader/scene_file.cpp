#include "mesh/reader/scene_file.h"

#include "mesh/file_data_bytes.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <atomic>
#include <limits>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace {

// The file opener of the importer, adding the data bytes of every distinct file it opens to
// the header, where the library reads them to scale its time limit (a glTF file names its
// buffers, an OBJ file its materials).
class CountingIOSystem : public Assimp::DefaultIOSystem {
public:
    explicit CountingIOSystem(uint64_t& bytes_on_disk) : bytes_on_disk_(bytes_on_disk) {}

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        Assimp::IOStream* stream = DefaultIOSystem::Open(file, mode);
        struct stat st;
        if (stream && ::stat(file, &st) == 0 && seen_.insert({st.st_dev, st.st_ino}).second)
            std::atomic_ref<uint64_t>(bytes_on_disk_)
                .fetch_add(file_data_bytes(file), std::memory_order_relaxed);
        return stream;
    }

private:
    uint64_t& bytes_on_disk_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

bool has_faces(const aiScene& scene) {
    for (unsigned m = 0; m < scene.mNumMeshes; ++m)
        if (scene.mMeshes[m]->mNumFaces != 0) return true;
    return false;
}

// The mesh library's own validation refuses faces that index outside their mesh and other
// broken structures that its post-processing would trip over. It also refuses a mesh without
// faces, which is what a point cloud is: a scene with no face at all has nothing for it to
// guard and is post-processed without it.
const aiScene* read_scene(Assimp::Importer& importer, const char* path) {
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) return nullptr;
    if (has_faces(*scene) && !importer.ApplyPostProcessing(aiProcess_ValidateDataStructure)) return nullptr;
    return importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                        aiProcess_SortByPType);
}

mesh_transfer::Exit write_mesh(const aiScene& scene, mesh_transfer::Header& header) {
    uint64_t vertex_count = 0, triangle_count = 0;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        vertex_count += mesh.mNumVertices;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) triangle_count += mesh.mFaces[f].mNumIndices == 3;
    }
    if (vertex_count > mesh_transfer::max_count || triangle_count > mesh_transfer::max_count)
        return mesh_transfer::too_large;

    mesh_transfer::MeshArrays arrays;
    if (!mesh_transfer::map_mesh_arrays(vertex_count, triangle_count, arrays)) return mesh_transfer::bad_setup;
    interopmesh::Vec3* vertices = arrays.vertices;
    interopmesh::Face* triangles = arrays.triangles;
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
    mesh_transfer::publish_mesh(header, vertex_count, triangle_count);
    return mesh_transfer::mesh_written;
}

}  // namespace

mesh_transfer::Exit read_scene_file(const char* path, mesh_transfer::Header& header) {
    Assimp::Importer importer;
    importer.SetIOHandler(new CountingIOSystem(header.bytes_on_disk));
    const aiScene* scene = read_scene(importer, path);
    if (!scene) return mesh_transfer::no_mesh;
    return write_mesh(*scene, header);
}
