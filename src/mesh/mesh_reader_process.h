// Reading a mesh file in tellus-mesh-reader, a helper process installed beside the library, so
// that a packaged parser that crashes, aborts, loops or takes all memory on a malformed file
// (or on a pipe or a device named like one) never does so in the host process.
#pragma once

#include "mesh/mesh_record.h"
#include "platform/available_memory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Which parser the reader runs on a file.
enum class MeshFileParser {
    obj_reader,    // the OBJ reader (tinyobjloader), reading no material library
    mesh_library,  // the mesh library (Assimp), with the buffers or materials the file names
};

struct MeshReaderLimits {
    // The reader is killed once base_time plus time_per_mib for every MiB of the files it has
    // opened (the file itself, and buffers or materials it names) has passed since its start.
    // A file counts the bytes of data it holds (file_data_bytes): a sparse file's holes,
    // ranges allocated but never written, a pipe or a device count nothing.
    std::chrono::milliseconds base_time;
    std::chrono::milliseconds time_per_mib;
    // Its address space (in AddressSanitizer builds, its resident memory). 0: the reader is
    // not started, as there is no room for it (mesh_reader_memory_cap).
    uint64_t memory_bytes;
    // What the copy of the mesh this process takes from the reader is checked against, called
    // once the reader has ended (its transfer file is charged to this process by then).
    std::function<uint64_t()> available_memory = platform::available_memory_bytes;
};

// The least address space a reader is started with. A reader needs 19 MiB (OBJ) or 20 MiB (the
// mesh library) of address space to load a two-triangle file and 24 or 26 MiB for a 100 x 100
// grid (a binary PLY); 64 MiB leaves room for the allocator and larger small files.
constexpr uint64_t mesh_reader_memory_floor = uint64_t{64} << 20;

// The reader's address space: three quarters of the machine's memory `physical_bytes`, but no
// more than `group_room`, what this process's memory cgroups leave (the reader runs in them, and
// a reader that filled them would have the kernel kill in the group, the host too where the
// group is killed as a whole); never below mesh_reader_memory_floor. nullopt when the group's
// room is below the floor: the reader would push the group to its limit even on a small file.
std::optional<uint64_t> mesh_reader_memory_cap(uint64_t physical_bytes, std::optional<uint64_t> group_room);

// What MeshPort_Load applies: 5 s plus 1 s per MiB, the memory cap of this machine and this
// process's groups as they are now (0 when nullopt), and the host's copy checked against
// platform::available_memory_bytes.
MeshReaderLimits default_mesh_reader_limits();

// tellus-mesh-reader in the folder of the file that holds this code: the shared library, or
// the executable that the mesh code is linked into. An absolute path, fixed when that file was
// loaded, from its real path (symlinks resolved); the current folder plays no part afterwards.
// Empty when that file could not be found.
std::string mesh_reader_beside_library();

enum class MeshReaderOutcome {
    mesh,         // the reader handed a mesh back
    unreadable,   // the reader found no scene, crashed, aborted or ran out of memory
    over_time,    // the reader was killed at its time limit
    unavailable,  // the reader could not be started
    no_memory,    // no room for the reader (memory_bytes 0), or for this process's copy of its mesh
};

struct MeshReaderResult {
    MeshReaderOutcome outcome;
    // For `mesh`: every vertex and triangle the reader gave, indices not yet checked; no
    // normals, grid (-1, -1).
    MeshRecord mesh;
    // For `unavailable` and `no_memory`: what failed, for the host.
    std::string reason;
};

// Runs `reader` on `path` with `parser` under `limits` and takes over the mesh it hands back.
// Whatever the reader does, it is gone and reaped when this returns, and every descriptor and
// mapping this opened is closed. `no_memory`, without starting the reader, when
// limits.memory_bytes is 0; `no_memory` also, allocating nothing, when the mesh's arrays
// (16 bytes per vertex and per triangle) exceed limits.available_memory() once the reader has
// ended. Throws std::bad_alloc when the arrays cannot be allocated here all the same.
MeshReaderResult read_in_mesh_reader(const std::string& reader, const std::string& path, MeshFileParser parser,
                                     const MeshReaderLimits& limits);
