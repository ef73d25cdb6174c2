// Saves a mesh of the terrain as OBJ and glTF, a point cloud of it as PLY, and loads the OBJ
// back.
#include "demo.h"

#include <vector>

namespace {

bool run(Demo& demo) {
    mesh_port::Parameters p{};
    p.width = uint32_t(demo.size);
    p.height = uint32_t(demo.size);
    p.height_divisor = 1.0f;
    p.height_multiplier = 0.25f;
    interopmesh::Mesh* mesh = MeshPort_HeightmapToMesh(demo.heights.data(), &p, &demo.bridge);
    if (!mesh) return false;

    // A 100 x 100 metre tile centred on the origin, with quads, texture coordinates and normals.
    ExportSettings s{};
    s.x1 = 1.0f;
    s.y1 = 1.0f;
    s.scale = 100.0f;
    s.centre = 1;
    s.write_normals = 1;
    s.write_uvs = 1;
    s.quads = 1;
    bool ok = true;
    for (const char* name : {"terrain.obj", "terrain.gltf"}) {
        const bool saved = MeshPort_Save(demo.path(name).c_str(), mesh, &s, &demo.bridge);
        if (saved) finish_progress_bar();
        say("  %s %s\n", saved ? "wrote" : "could not write", demo.path(name).c_str());
        ok = ok && saved;
    }

    // Every fourth cell of every fourth row as a point cloud, binary PLY.
    std::vector<float> points;
    const int n = demo.size;
    for (int y = 0; y < n; y += 4)
        for (int x = 0; x < n; x += 4)
            points.insert(points.end(), {float(x) / float(n - 1), float(y) / float(n - 1),
                                         0.25f * demo.heights[size_t(y) * size_t(n) + size_t(x)]});
    s.binary = 1;
    const bool cloud = MeshPort_SavePointCloud(demo.path("terrain_points.ply").c_str(), points.data(),
                                               uint32_t(points.size() / 3), &s);
    say("  %s %s (%zu points)\n", cloud ? "wrote" : "could not write", demo.path("terrain_points.ply").c_str(),
        points.size() / 3);
    ok = ok && cloud;

    // Both are read in the helper process beside the library.
    for (const char* name : {"terrain.obj", "terrain.gltf"}) {
        interopmesh::Mesh* loaded = MeshPort_Load(demo.path(name).c_str(), &demo.bridge);
        if (loaded) {
            say("  loaded %s: %u vertices, %u triangles (saved %u, %u)\n", name, loaded->vertex_count,
                loaded->triangle_count, mesh->vertex_count, mesh->triangle_count);
            ok = ok && loaded->vertex_count == mesh->vertex_count && loaded->triangle_count == mesh->triangle_count;
        } else {
            say("  could not load %s\n", name);
            ok = false;
        }
        MeshPort_Destroy(loaded, &demo.bridge);
    }
    MeshPort_Destroy(mesh, &demo.bridge);
    return ok;
}

DemoStep step{80, "mesh files", &run};

}  // namespace
