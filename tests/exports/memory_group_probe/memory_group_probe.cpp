// tellus-memory-group-probe PROCS_FILE mesh SIDE SMOOTHING [CACHE_FILE CACHE_BYTES]
// tellus-memory-group-probe PROCS_FILE load MESH_FILE
//
// Writes its own process id into the memory cgroup's PROCS_FILE, then:
// - mesh: first, when given, writes CACHE_BYTES to CACHE_FILE (filling the group with page
//   cache; the file is removed at the end), then meshes a SIDE x SIDE heightfield with
//   MeshPort_HeightmapToMesh: without normals when SMOOTHING is "none", else with normals
//   smoothed SMOOTHING times;
// - load: reads MESH_FILE with MeshPort_Load.
// Every text the library sends through on_message is written to standard output, a line each.
// Exit status: 0 when the export gave null, 1 when it gave a mesh, 2 when it could not join the
// group, write the file or was called wrongly. A call that overruns the group gets this process
// killed; an alarm ends it after two minutes whatever happens.
#include <tellus/tellus.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

void print_message(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

InteropBridge printing_bridge() {
    InteropBridge bridge{};
    bridge.on_message = print_message;
    return bridge;
}

// Writes `bytes` to a new file at `path` in 8 MiB pieces; the pages stay in the page cache,
// charged to this process's group.
bool write_cache_file(const char* path, uint64_t bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> piece(size_t{8} << 20, '\x5a');
    bool whole = true;
    for (uint64_t left = bytes; left > 0 && whole;) {
        const ssize_t n = ::write(fd, piece.data(), size_t(std::min<uint64_t>(left, piece.size())));
        whole = n > 0;
        if (whole) left -= uint64_t(n);
    }
    return ::close(fd) == 0 && whole;
}

int mesh(const char* side_text, const char* smoothing_text) {
    const uint32_t side = static_cast<uint32_t>(std::strtoul(side_text, nullptr, 10));
    const std::string smoothing = smoothing_text;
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
    const InteropBridge bridge = printing_bridge();
    interopmesh::Mesh* mesh = MeshPort_HeightmapToMesh(heights.data(), &params, &bridge);
    if (!mesh) return 0;
    MeshPort_Destroy(mesh, &bridge);
    return 1;
}

int load(const char* path) {
    const InteropBridge bridge = printing_bridge();
    interopmesh::Mesh* mesh = MeshPort_Load(path, &bridge);
    if (!mesh) return 0;
    MeshPort_Destroy(mesh, &bridge);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ::alarm(120);
    {
        std::ofstream procs(argv[1]);
        procs << ::getpid() << std::flush;
        if (!procs) return 2;
    }
    const std::string mode = argv[2];
    if (mode == "load" && argc == 4) return load(argv[3]);
    if (mode != "mesh" || (argc != 5 && argc != 7)) return 2;
    if (argc == 5) return mesh(argv[3], argv[4]);
    if (!write_cache_file(argv[5], std::strtoull(argv[6], nullptr, 10))) return 2;
    const int result = mesh(argv[3], argv[4]);
    ::unlink(argv[5]);
    return result;
}
