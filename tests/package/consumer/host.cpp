// A small host built outside the library's tree against the installed library: calls a few
// exports, checks their results and names the library file it runs with.
#include <tellus/tellus.h>

#include <link.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;
int64_t reserved = 0;
int64_t released = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
}

void on_reserved(int64_t bytes) { reserved += bytes; }
void on_released(int64_t bytes) { released += bytes; }

// Prints the path of every loaded object whose name holds libtellus.
int print_tellus(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libtellus")) std::printf("library %s\n", info->dlpi_name);
    return 0;
}

}  // namespace

int main() {
    std::printf("version %d.%d.%d\n", TELLUS_VERSION_MAJOR, TELLUS_VERSION_MINOR, TELLUS_VERSION_PATCH);

    float value = 0.0f;
    char* error = MathX_Function(&value, "2 + 3 * k", "k=4");
    check(error == nullptr && value == 14.0f, "MathX_Function evaluates 2 + 3 * k with k = 4 to 14");
    MathX_FreeErrorMessage(error);

    // Four vertices and two triangles: 4 x 16 + 2 x 32 + 8 = 136 bytes, reported through the
    // table when the mesh is made and when it is destroyed. Null slots take the defaults.
    InteropBridge table{};
    table.on_memory_reserved = &on_reserved;
    table.on_memory_released = &on_released;
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    const uint32_t triangles[] = {0, 2, 1, 1, 2, 3};
    interopmesh::Mesh* mesh = MeshPort_TrianglesToMesh(vertices, 4, triangles, 2, Resolution{-1, -1}, 1, &table);
    check(mesh && mesh->vertex_count == 4 && mesh->triangle_count == 2 && mesh->normals != nullptr &&
              mesh->triangles[1].c == 3 && mesh->vertices[3].z == 1.0f,
          "MeshPort_TrianglesToMesh builds the mesh with normals");
    check(reserved == 136, "MeshPort_TrianglesToMesh reports 136 bytes");
    reserved = released = 0;
    // A PLY file is read back in the helper process installed beside the library.
    ExportSettings ply{};
    ply.x1 = ply.y1 = ply.scale = 1.0f;
    const char* ply_path = "tellus-consumer-mesh.ply";
    check(MeshPort_Save(ply_path, mesh, &ply, &table), "MeshPort_Save writes a binary PLY");
    interopmesh::Mesh* loaded = MeshPort_Load(ply_path, &table);
    check(loaded && loaded->vertex_count == 4 && loaded->triangle_count == 2,
          "MeshPort_Load reads the PLY back through the installed helper");
    if (loaded) MeshPort_Destroy(loaded, &table);
    std::remove(ply_path);

    MeshPort_Destroy(mesh, &table);

    // A box blur leaves a constant grid constant.
    std::vector<float> grid(32 * 32, 0.25f);
    const fastblur::Parameters blur{32, 32, 2.5f, 2};
    check(FastBlur_Process(&blur, grid.data()), "FastBlur_Process succeeds");
    for (float v : grid)
        if (std::fabs(v - 0.25f) > 1e-6f) {
            check(false, "FastBlur_Process keeps a constant grid constant");
            break;
        }

    dl_iterate_phdr(&print_tellus, nullptr);
    if (failures != 0) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
