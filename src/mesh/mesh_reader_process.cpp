#include "mesh/mesh_reader_process.h"

#include "mesh/file_data_bytes.h"
#include "mesh/reader/mesh_transfer.h"
#include "platform/child_process.h"
#include "platform/memory_cgroup.h"
#include "platform/parallel.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first page of the shared-memory file, mapped for the header.
class HeaderPage {
public:
    explicit HeaderPage(int fd)
        : page_(::mmap(nullptr, mesh_transfer::header_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) {}
    ~HeaderPage() {
        if (page_ != MAP_FAILED) ::munmap(page_, mesh_transfer::header_bytes);
    }
    HeaderPage(const HeaderPage&) = delete;
    HeaderPage& operator=(const HeaderPage&) = delete;

    bool mapped() const { return page_ != MAP_FAILED; }
    mesh_transfer::Header& header() const { return *static_cast<mesh_transfer::Header*>(page_); }

private:
    void* page_;
};

uint64_t load(uint64_t& value, std::memory_order order) { return std::atomic_ref<uint64_t>(value).load(order); }

// The helper's whole environment: nothing, except the memory limit in AddressSanitizer builds
// (the helper is built like the library), where an address-space limit cannot work.
std::vector<std::string> reader_environment([[maybe_unused]] const MeshReaderLimits& limits) {
#ifdef __SANITIZE_ADDRESS__
    const uint64_t mib = std::max<uint64_t>(limits.memory_bytes >> 20, 1);
    return {"ASAN_OPTIONS=hard_rss_limit_mb=" + std::to_string(mib) + ":allocator_may_return_null=1:detect_leaks=0"};
#else
    return {};
#endif
}

bool read_exactly(int fd, void* into, uint64_t bytes, uint64_t offset) {
    auto* out = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        bytes -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// read_exactly in pieces on all cores: most of the time goes into the first touch of the
// freshly allocated arrays, which many threads do faster than one.
bool read_in_pieces(int fd, void* into, uint64_t bytes, uint64_t offset) {
    constexpr uint64_t piece = uint64_t{4} << 20;
    std::atomic<bool> whole{true};
    platform::parallel_for(0, int64_t((bytes + piece - 1) / piece), [&](int64_t i) {
        const uint64_t start = uint64_t(i) * piece;
        if (!read_exactly(fd, static_cast<char*>(into) + start, std::min(piece, bytes - start), offset + start))
            whole.store(false, std::memory_order_relaxed);
    });
    return whole.load();
}

MeshReaderResult unavailable(std::string what, int error) {
    return {MeshReaderOutcome::unavailable, nullptr, std::move(what) + ": " + std::strerror(error)};
}

std::string mib(uint64_t bytes) { return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB"; }

// The mesh the reader left in the file: `unreadable` when the file does not hold one whole,
// `no_memory` when its copy here would exceed `available` (the transfer file's own pages are
// charged to this process's group and counted in it by now).
MeshReaderResult take_mesh(int fd, mesh_transfer::Header& header, const std::function<uint64_t()>& available) {
    MeshReaderResult none{MeshReaderOutcome::unreadable, nullptr, {}};
    if (load(header.complete, std::memory_order_acquire) != mesh_transfer::complete_mark) return none;
    const uint64_t vertex_count = header.vertex_count, triangle_count = header.triangle_count;
    constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();
    struct stat st;
    if (vertex_count > max_count || triangle_count > max_count || ::fstat(fd, &st) != 0 ||
        uint64_t(st.st_size) < mesh_transfer::header_bytes + mesh_transfer::mesh_bytes(vertex_count, triangle_count))
        return none;
    const uint64_t copy_bytes = mesh_transfer::mesh_bytes(vertex_count, triangle_count), left = available();
    if (copy_bytes > left)
        return {MeshReaderOutcome::no_memory, nullptr,
                "the mesh read (" + std::to_string(vertex_count) + " vertices, " + std::to_string(triangle_count) +
                    " triangles) needs " + mib(copy_bytes) + " for its arrays, more than the " + mib(left) +
                    " of memory left to this process"};
    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, uint32_t(vertex_count));
    allocate_triangles(*mesh, uint32_t(triangle_count));
    const uint64_t vertex_bytes = mesh_transfer::mesh_bytes(vertex_count, 0);
    const bool read = read_in_pieces(fd, mesh->vertices, vertex_bytes, mesh_transfer::header_bytes) &&
                      read_in_pieces(fd, mesh->triangles, mesh_transfer::mesh_bytes(0, triangle_count),
                                     mesh_transfer::header_bytes + vertex_bytes);
    if (!read) return none;
    return {MeshReaderOutcome::mesh, std::move(mesh), {}};
}

// tellus-mesh-reader in the folder of the file that holds this code, found from the real path
// of that file: symlinks resolved, and a relative path (a host may load the library by one)
// made absolute from the current folder, which is why this must run as the file is loaded.
std::string find_reader_beside_this_file() {
    Dl_info info{};
    link_map* object = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&find_reader_beside_this_file), &info, reinterpret_cast<void**>(&object),
                  RTLD_DL_LINKMAP) == 0)
        return {};
    // The executable itself has no name in its link map.
    const bool in_executable = !object || !object->l_name || !object->l_name[0];
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::canonical(in_executable ? "/proc/self/exe" : object->l_name, error);
    if (error) return {};
    return (file.parent_path() / "tellus-mesh-reader").string();
}

const std::string& reader_beside_this_file() {
    static const std::string path = find_reader_beside_this_file();
    return path;
}

// Fixed while the file is being loaded (the library's initialisers run within the host's
// dlopen, an executable's before main), before the host can change its folder.
[[maybe_unused]] const bool reader_path_fixed_at_load = !reader_beside_this_file().empty();

}  // namespace

std::optional<uint64_t> mesh_reader_memory_cap(uint64_t physical_bytes, std::optional<uint64_t> group_room) {
    if (group_room && *group_room < mesh_reader_memory_floor) return std::nullopt;
    const uint64_t machine = std::max(physical_bytes / 4 * 3, mesh_reader_memory_floor);
    return group_room ? std::min(machine, *group_room) : machine;
}

MeshReaderLimits default_mesh_reader_limits() {
    const uint64_t memory = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGE_SIZE));
    const std::optional<uint64_t> cap =
        mesh_reader_memory_cap(memory, platform::memory_cgroup_room(platform::read_whole_file));
    return {std::chrono::seconds(5), std::chrono::seconds(1), cap.value_or(0), platform::available_memory_bytes};
}

std::string mesh_reader_beside_library() { return reader_beside_this_file(); }

MeshReaderResult read_in_mesh_reader(const std::string& reader, const std::string& path, MeshFileParser parser,
                                     const MeshReaderLimits& limits) {
    if (limits.memory_bytes == 0)
        return {MeshReaderOutcome::no_memory, nullptr,
                "not starting the mesh reader: this process's memory cgroup has less than " +
                    mib(mesh_reader_memory_floor) + " left, the least a reader is given"};
    // One page that the reader may grow but nobody may shrink, so no mapping of it can fault.
    platform::UniqueFd fd(::memfd_create("tellus-mesh-transfer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.get(), off_t(mesh_transfer::header_bytes)) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int error = errno;
        return unavailable("cannot create the mesh reader's shared memory", error);
    }
    const HeaderPage page(fd.get());
    if (!page.mapped()) {
        const int error = errno;
        return unavailable("cannot map the mesh reader's shared memory", error);
    }
    mesh_transfer::Header& header = page.header();

    const uint64_t file_bytes = file_data_bytes(path.c_str());
    const platform::ChildClock::time_point start = platform::ChildClock::now();
    const auto deadline = [&] {
        const uint64_t bytes = std::max(file_bytes, load(header.bytes_on_disk, std::memory_order_relaxed));
        const double mib = std::min(double(bytes) / 1048576.0, 1e6);
        return start + limits.base_time +
               std::chrono::duration_cast<platform::ChildClock::duration>(limits.time_per_mib * mib);
    };
    if (reader.empty()) return unavailable("cannot find the folder of the library to start tellus-mesh-reader", ENOENT);
    const platform::ChildRequest request{
        reader,
        {std::to_string(limits.memory_bytes), parser == MeshFileParser::obj_reader ? "obj" : "scene", path},
        reader_environment(limits),
        {fd.get()}};
    const platform::ChildStatus status = platform::run_child(request, deadline);

    MeshReaderResult result{MeshReaderOutcome::unreadable, nullptr, {}};
    switch (status.end) {
        case platform::ChildEnd::not_started:
            return unavailable("cannot start the mesh reader " + reader, status.code);
        case platform::ChildEnd::timed_out:
            result.outcome = MeshReaderOutcome::over_time;
            return result;
        case platform::ChildEnd::exited:
            if (status.code != 0) return result;
            break;
        case platform::ChildEnd::ended:  // a host that reaps children took the status: the file tells
            break;
        case platform::ChildEnd::signalled:
            return result;
    }
    return take_mesh(fd.get(), header, limits.available_memory);
}
