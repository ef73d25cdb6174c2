// tellus-memory-group-probe PROCS_FILE SIDE SMOOTHING: writes its own process id into the
// memory cgroup's PROCS_FILE, then meshes a SIDE x SIDE heightfield with
// MeshPort_HeightmapToMesh: without normals when SMOOTHING is "none", else with normals smoothed
// SMOOTHING times. Exit status: 0 when the export gave null, 1 when it gave a mesh, 2 when it
// could not join the group or was called wrongly. A mesh that overruns the group gets this
// process killed; an alarm ends it after two minutes whatever happens.
#include <tellus/tellus.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ::alarm(120);
    {
        std::ofstream procs(argv[1]);
        procs << ::getpid() << std::flush;
        if (!procs) return 2;
    }
    const uint32_t side = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string smoothing = argv[3];
    // Taken (and touched) inside the group, as a host's own grids would be.
    std::vector<float> heights(size_t(side) * side);
    for (size_t k = 0; k < heights.size(); ++k) heights[k] = float(k % 97) * 0.01f;
    mesh_port::Parameters params{};
    params.width = side;
    params.height = side;
    params.height_divisor = 1.0f;
    params.height_multiplier = 1.0f;
    params.generate_normals = smoothing != "none";
    params.smoothing_iterations =
        params.generate_normals ? static_cast<uint32_t>(std::strtoul(smoothing.c_str(), nullptr, 10)) : 0;
    interopmesh::Mesh* mesh = MeshPort_HeightmapToMesh(heights.data(), &params, nullptr);
    if (!mesh) return 0;
    MeshPort_Destroy(mesh, nullptr);
    return 1;
}
