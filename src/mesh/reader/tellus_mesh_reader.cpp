// tellus-mesh-reader: reads one mesh file and hands its positions and triangles back through
// the shared-memory file on descriptor 3 (mesh/reader/mesh_transfer.h).
//
//   tellus-mesh-reader MEMORY_LIMIT_BYTES obj|scene PATH
//
// "obj" reads the file with the OBJ reader, "scene" with the mesh library. The library runs it
// so that a parser that crashes, aborts, loops or eats memory on a malformed file takes only
// this process down. It limits its own address space to MEMORY_LIMIT_BYTES (in builds with
// AddressSanitizer, which reserves a huge address space, the library sets an RSS limit through
// ASAN_OPTIONS instead), writes no core file, dies with the thread that started it and is the
// first victim when memory runs out. Exit status 0: the mesh is in place; anything else: none.
#include "mesh/reader/obj_file.h"
#include "mesh/reader/scene_file.h"
#include "mesh/reader/transfer_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using mesh_transfer::Exit;

// Killed with the thread that started it, so a reader whose host died does not run on; the
// first process the kernel kills when memory runs out, before the host; no core file; its
// address space limited (never above a limit it inherited, which it could not raise).
bool limit_this_process([[maybe_unused]] const char* memory_limit) {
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
    if (end == memory_limit || *end != '\0') return false;
    rlimit address_space{};
    if (::getrlimit(RLIMIT_AS, &address_space) != 0) return false;
    address_space.rlim_cur = address_space.rlim_max = std::min<rlim_t>(limit, address_space.rlim_max);
    if (::setrlimit(RLIMIT_AS, &address_space) != 0) return false;
#endif
    return true;
}

Exit run(const char* memory_limit, const char* parser, const char* path) {
    const bool obj = std::strcmp(parser, "obj") == 0;
    if (!obj && std::strcmp(parser, "scene") != 0) return mesh_transfer::bad_setup;
    if (!limit_this_process(memory_limit)) return mesh_transfer::bad_setup;
    void* page = ::mmap(nullptr, mesh_transfer::header_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mesh_transfer::fd, 0);
    if (page == MAP_FAILED) return mesh_transfer::bad_setup;
    auto& header = *static_cast<mesh_transfer::Header*>(page);
    return obj ? read_obj_file(path, header) : read_scene_file(path, header);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return mesh_transfer::bad_setup;
    Exit result = mesh_transfer::no_mesh;
    try {
        result = run(argv[1], argv[2], argv[3]);
    } catch (...) {
        result = mesh_transfer::no_mesh;
    }
    // Straight out: freeing what was read would only cost time, and the library waits for it.
    std::_Exit(result);
}
