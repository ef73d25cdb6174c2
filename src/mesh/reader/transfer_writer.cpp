#include "mesh/reader/transfer_writer.h"

#include <atomic>

#include <sys/mman.h>
#include <unistd.h>

namespace mesh_transfer {

bool map_mesh_arrays(uint64_t vertex_count, uint64_t triangle_count, MeshArrays& arrays) {
    const uint64_t bytes = mesh_bytes(vertex_count, triangle_count);
    arrays = {nullptr, nullptr};
    if (::ftruncate(fd, off_t(header_bytes + bytes)) != 0) return false;
    if (bytes == 0) return true;
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(header_bytes));
    if (data == MAP_FAILED) return false;
    arrays.vertices = static_cast<interopmesh::Vec3*>(data);
    arrays.triangles = reinterpret_cast<interopmesh::Face*>(arrays.vertices + vertex_count);
    return true;
}

void publish_mesh(Header& header, uint64_t vertex_count, uint64_t triangle_count) {
    header.vertex_count = vertex_count;
    header.triangle_count = triangle_count;
    std::atomic_ref<uint64_t>(header.complete).store(complete_mark, std::memory_order_release);
}

}  // namespace mesh_transfer
