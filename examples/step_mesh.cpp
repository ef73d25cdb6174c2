// Meshes the terrain twice, as a regular grid and adaptively, with smoothed normals.
#include "demo.h"

namespace {

bool run(Demo& demo) {
    mesh_port::Parameters p{};
    p.width = uint32_t(demo.size);
    p.height = uint32_t(demo.size);
    p.height_divisor = 1.0f;
    p.height_multiplier = 0.25f;  // heights 0..1 over a unit square: a quarter of its side
    p.smoothing_iterations = 2;
    p.generate_normals = 1;

    interopmesh::Mesh* regular = MeshPort_HeightmapToMesh(demo.heights.data(), &p, &demo.bridge);
    interopmesh::Mesh* adaptive = MeshPort_HeightmapToMeshWithAdaptiveSubdivision(demo.heights.data(), &p, &demo.bridge);
    const bool ok = regular && adaptive;
    if (regular)
        say("  regular mesh: %u vertices, %u triangles\n", regular->vertex_count, regular->triangle_count);
    if (adaptive)
        say("  adaptive mesh: %u vertices, %u triangles\n", adaptive->vertex_count, adaptive->triangle_count);
    MeshPort_Destroy(regular, &demo.bridge);
    MeshPort_Destroy(adaptive, &demo.bridge);
    return ok;
}

DemoStep step{70, "mesh", &run};

}  // namespace
