// Normals of an adaptive heightfield mesh from its layout: the triangles of a vertex lie in the
// cell rows around its grid row (or in its own cell row, for a point on a vertical edge), so
// taking the triangles row by row in order reaches each vertex's triangles in triangle order,
// with no incidence lists. The work runs in bands of grid rows [first, end): a band owns the
// vertices of its grid rows and those on the vertical edges of its cell rows, and adds into
// them from the triangles of its cell rows and of the cell row before it (whose corners on
// grid row `first` it owns); the corners of its last cell row on grid row `end` belong to the
// next band. The normals are those of compute_vertex_normals; the smoothing is that of
// smoothing_passes.h.
#pragma once

#include "mesh/adaptive_layout.h"
#include "mesh/smoothing_passes.h"
#include "mesh/triangle_terms_batch.h"

#include <tellus/tellus.h>

#include <cstdint>

// The angle-weighted normal sums of the vertices one band owns, in the mesh's normals array
// (x, y, z) and an array of angle sums, then their unit normals.
class BandNormalSums {
public:
    BandNormalSums(interopmesh::Mesh& mesh, const AdaptiveLayout& layout, float* angles, uint64_t first, uint64_t end)
        : mesh_(mesh), layout_(layout), angles_(angles), first_(first), end_(end) {}

    // Sets the band's sums to zero.
    void start();
    // Adds the terms of `count` consecutive triangles of cell row r (first - 1 .. end - 1), in
    // order, to their corners that the band owns.
    void add(uint64_t r, const interopmesh::Face* faces, uint64_t count);
    // Turns the band's sums into unit normals.
    void finish();

private:
    void flush();

    struct Pending {
        uint32_t corner[3];
        bool owned[3];
    };

    interopmesh::Mesh& mesh_;
    const AdaptiveLayout& layout_;
    float* angles_;
    uint64_t first_, end_;
    TriangleTermsBatch batch_;
    Pending pending_[TriangleTermsBatch::capacity];
    TriangleTerms terms_[TriangleTermsBatch::capacity];
};

// One normal that the pass before changed, with its value before that pass.
struct SmoothingChange {
    uint32_t vertex;
    float x, y, z;
};

// The most changed normals a smoothing pass lists to find a cycle of two passes: a list of
// this many SmoothingChange entries is taken once the passes change no more than this many
// normals (the memory check counts it whenever normals are smoothed twice or more).
constexpr uint64_t smoothing_change_capacity = 65536;

// Smooths the mesh's normals `iterations` times (smoothing_passes.h: they stop once the normals
// settle, and end `unsettled` past `most` passes); layout.row_triangles places each cell row's
// triangles in the mesh.
SmoothingRun smooth_adaptive_normals(interopmesh::Mesh& mesh, const AdaptiveLayout& layout, uint32_t iterations,
                                     uint32_t most = max_unsettled_smoothing_passes);
