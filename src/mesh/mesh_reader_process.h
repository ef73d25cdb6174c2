// Reading a mesh file in tellus-mesh-reader, a helper process installed beside the library, so
// that a packaged parser that crashes, aborts, loops or takes all memory on a malformed file
// (or on a pipe or a device named like one) never does so in the host process.
#pragma once

#include "mesh/mesh_record.h"

#include <chrono>
#include <cstdint>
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
    // Its address space (in AddressSanitizer builds, its resident memory).
    uint64_t memory_bytes;
};

// What MeshPort_Load applies: 5 s plus 1 s per MiB, and three quarters of the machine's memory.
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
};

struct MeshReaderResult {
    MeshReaderOutcome outcome;
    // For `mesh`: every vertex and triangle the reader gave, indices not yet checked; no
    // normals, grid (-1, -1).
    MeshRecord mesh;
    // For `unavailable`: what failed, for the host.
    std::string reason;
};

// Runs `reader` on `path` with `parser` under `limits` and takes over the mesh it hands back.
// Whatever the reader does, it is gone and reaped when this returns, and every descriptor and
// mapping this opened is closed. Throws std::bad_alloc when the mesh's arrays cannot be
// allocated here.
MeshReaderResult read_in_mesh_reader(const std::string& reader, const std::string& path, MeshFileParser parser,
                                     const MeshReaderLimits& limits);
