#include "mesh/reader/transfer_writer.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace mesh_transfer {
namespace {

// Gives the mapping its pages on several threads at once: one thread faulting them in page by
// page as it writes takes nearly twice as long over the arrays of a large mesh. Where the
// kernel cannot (before Linux 5.14), the writes fault the pages in as before.
void populate(char* data, uint64_t bytes) {
    constexpr uint64_t piece = uint64_t{64} << 20;
    const uint64_t pieces = (bytes + piece - 1) / piece;
    const uint64_t threads = std::min<uint64_t>(pieces, std::max(1u, std::thread::hardware_concurrency()));
    if (threads < 2) return;
    std::atomic<uint64_t> next{0};
    const auto work = [&] {
        for (uint64_t i = next++; i < pieces; i = next++)
            ::madvise(data + i * piece, std::min(piece, bytes - i * piece), MADV_POPULATE_WRITE);
    };
    std::vector<std::thread> helpers;
    try {
        for (uint64_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: the pieces left go to those that started and to this thread.
    }
    work();
    for (std::thread& h : helpers) h.join();
}

}  // namespace

bool map_mesh_arrays(uint64_t vertex_count, uint64_t triangle_count, MeshArrays& arrays) {
    const uint64_t bytes = mesh_bytes(vertex_count, triangle_count);
    arrays = {nullptr, nullptr};
    if (::ftruncate(fd, off_t(header_bytes + bytes)) != 0) return false;
    if (bytes == 0) return true;
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(header_bytes));
    if (data == MAP_FAILED) return false;
    populate(static_cast<char*>(data), bytes);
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
