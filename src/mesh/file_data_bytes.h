// How much a file counts towards the time limit of tellus-mesh-reader: the bytes of data it
// holds. Shared by the library, which counts the file it asks the reader to read, and the
// reader, which counts every further file the mesh library opens.
#pragma once

#include <cstdint>

// The bytes of data of the regular file at `path`, as the filesystem reports its data and its
// holes (lseek SEEK_DATA and SEEK_HOLE): holes, and ranges that are allocated but never written
// (fallocate), count nothing, as they cost nothing to make; on a filesystem that cannot tell
// them apart, the file's size. A pipe, a device, a folder or a missing file counts 0. Never
// blocks: nothing but a regular file is opened, and it is opened without waiting. Unlike the
// blocks a file holds, this does not lag behind data just written (some filesystems allocate
// them only when they commit) and is not shrunk by compression.
uint64_t file_data_bytes(const char* path);
