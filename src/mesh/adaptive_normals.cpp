#include "mesh/adaptive_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/normal_terms.h"
#include "mesh/smoothing_passes.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// A whole 16-byte entry as four lanes (x, y, z and the zero after them), for sums taken
// lane by lane: each lane rounds exactly as the float3 arithmetic does, and the fourth stays 0.
__m128 lanes(const interopmesh::Vec3& v) { return _mm_load_ps(&v.x); }
void store_lanes(interopmesh::Vec3& v, __m128 value) { _mm_store_ps(&v.x, value); }

// Which corners of a triangle of cell row r the band [first, end) owns; false when none.
bool band_owns(const AdaptiveLayout& layout, uint64_t first, uint64_t end, uint64_t r, const interopmesh::Face& f,
               bool owned[3]) {
    owned[0] = owned[1] = owned[2] = true;
    const bool before = r + 1 == first;  // the cell row before the band
    const bool last = r + 1 == end;      // its top grid row belongs to the next band
    if (!before && !last) return true;
    const uint64_t shared = before ? first : end;
    const uint32_t corner[3] = {f.a, f.b, f.c};
    for (int k = 0; k < 3; ++k) owned[k] = layout.on_grid_row(corner[k], shared) == before;
    return owned[0] || owned[1] || owned[2];
}

// True when two entries hold the same 12 value bytes.
bool same_value(const interopmesh::Vec3& a, const interopmesh::Vec3& b) { return std::memcmp(&a, &b, 12) == 0; }

// How many triangles ahead the smoothing asks for the normals of a triangle's corners: they
// jump between the rows of grid points and the columns of vertical-edge points.
constexpr uint64_t prefetch_distance = 16;

}  // namespace

void BandNormalSums::start() {
    interopmesh::Vec3* n = mesh_.normals;
    layout_.for_band_vertices(first_, end_, [&](uint64_t begin, uint64_t stop) {
        for (uint64_t k = begin; k < stop; ++k) {
            store_vec3(n[k], 0.0f, 0.0f, 0.0f);
            angles_[k] = 0.0f;
        }
    });
}

void BandNormalSums::add(uint64_t r, const interopmesh::Face* faces, uint64_t count) {
    const interopmesh::Vec3* v = mesh_.vertices;
    interopmesh::Vec3* n = mesh_.normals;
    for (uint64_t t = 0; t < count; ++t) {
        const interopmesh::Face f = faces[t];
        Pending& p = pending_[batch_.size()];
        if (!band_owns(layout_, first_, end_, r, f, p.owned)) continue;
        p.corner[0] = f.a;
        p.corner[1] = f.b;
        p.corner[2] = f.c;
        // The sums are added to when the batch is full: ask for them now.
        for (int k = 0; k < 3; ++k) {
            __builtin_prefetch(&n[p.corner[k]], 1);
            __builtin_prefetch(&angles_[p.corner[k]], 1);
        }
        batch_.add(position(v[f.a]), position(v[f.b]), position(v[f.c]));
        if (batch_.full()) flush();
    }
}

void BandNormalSums::flush() {
    const size_t count = batch_.size();
    batch_.compute(terms_);
    // Local copies, as the stores may alias anything.
    interopmesh::Vec3* const n = mesh_.normals;
    float* const angles = angles_;
    const Pending* const pending = pending_;
    const TriangleTerms* const terms = terms_;
    for (size_t i = 0; i < count; ++i) {
        const __m128 normal = _mm_setr_ps(terms[i].normal.x, terms[i].normal.y, terms[i].normal.z, 0.0f);
        for (int k = 0; k < 3; ++k) {
            if (!pending[i].owned[k]) continue;
            // As NormalSum::add: sum + angle * normal per component, angle sum + angle.
            const uint32_t corner = pending[i].corner[k];
            const float angle = terms[i].angle[k];
            store_lanes(n[corner], _mm_add_ps(lanes(n[corner]), _mm_mul_ps(_mm_set1_ps(angle), normal)));
            angles[corner] += angle;
        }
    }
}

void BandNormalSums::finish() {
    flush();
    interopmesh::Vec3* n = mesh_.normals;
    layout_.for_band_vertices(first_, end_, [&](uint64_t begin, uint64_t stop) {
        for (uint64_t k = begin; k < stop; ++k) {
            const float3 u = NormalSum{position(n[k]), angles_[k]}.normal();
            store_vec3(n[k], u.x, u.y, u.z);
        }
    });
}

SmoothingRun smooth_adaptive_normals(interopmesh::Mesh& mesh, const AdaptiveLayout& layout, uint32_t iterations,
                                     uint32_t most) {
    // A pass sums the neighbours into `out` before it normalises them there, so the normals of
    // two passes before (what `out` held) are gone before the new ones are known. When the pass
    // before changed at most smoothing_change_capacity normals, those are exactly the normals
    // in which the two passes before differ from the pass before: each band lists them, with
    // their values two passes before, as it clears its sums. The new normals then equal those
    // of two passes before when each listed one does and no other changed, that is, when the
    // listed ones do and as many changed as are listed.
    std::unique_ptr<SmoothingChange[]> listed;
    uint64_t changed_before = UINT64_MAX;  // normals the pass before changed; unknown at first
    auto pass = [&](const interopmesh::Vec3* current, interopmesh::Vec3* out, PassChecks checks) {
        // A comparing pass, and the pass before it, count the normals they change.
        const bool count_changes = checks.compare || checks.next_compares;
        const bool list = checks.compare && changed_before <= smoothing_change_capacity;
        if (list && !listed) listed.reset(new SmoothingChange[smoothing_change_capacity]);
        std::atomic<uint64_t> listed_count{0}, changed_count{0};
        // Each pass sums the neighbours into `out` and finishes there.
        mesh_port::for_row_bands(layout.height, [&](uint64_t first, uint64_t end) {
            layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
                if (list)
                    for (uint64_t k = begin; k < stop; ++k) {
                        if (same_value(out[k], current[k])) continue;
                        const uint64_t slot = listed_count.fetch_add(1, std::memory_order_relaxed);
                        if (slot < smoothing_change_capacity)
                            listed[slot] = {uint32_t(k), out[k].x, out[k].y, out[k].z};
                    }
                for (uint64_t k = begin; k < stop; ++k) store_vec3(out[k], 0.0f, 0.0f, 0.0f);
            });
            // Local copies: the stores below may alias anything, which would otherwise make
            // every pointer be read again from memory.
            const interopmesh::Face* const faces = mesh.triangles;
            const interopmesh::Vec3* const from = current;
            interopmesh::Vec3* const to = out;
            const uint64_t count = mesh.triangle_count;
            // Each owned corner gathers the other two, in corner order.
            auto gather = [to, from](uint32_t v, uint32_t first_neighbour, uint32_t second_neighbour) {
                const __m128 s = _mm_add_ps(lanes(to[v]), lanes(from[first_neighbour]));
                store_lanes(to[v], _mm_add_ps(s, lanes(from[second_neighbour])));
            };
            for (uint64_t r = first > 0 ? first - 1 : 0; r < end && r + 1 < layout.height; ++r) {
                const uint64_t row_end = layout.row_triangles[r + 1];
                const bool edge_row = r + 1 == first || r + 1 == end;
                for (uint64_t t = layout.row_triangles[r]; t < row_end; ++t) {
                    if (t + prefetch_distance < count) {
                        const interopmesh::Face ahead = faces[t + prefetch_distance];
                        for (uint32_t k : {ahead.a, ahead.b, ahead.c}) {
                            __builtin_prefetch(&from[k]);
                            __builtin_prefetch(&to[k], 1);
                        }
                    }
                    const interopmesh::Face f = faces[t];
                    if (!edge_row) {
                        gather(f.a, f.b, f.c);
                        gather(f.b, f.a, f.c);
                        gather(f.c, f.a, f.b);
                        continue;
                    }
                    bool owned[3];
                    if (!band_owns(layout, first, end, r, f, owned)) continue;
                    if (owned[0]) gather(f.a, f.b, f.c);
                    if (owned[1]) gather(f.b, f.a, f.c);
                    if (owned[2]) gather(f.c, f.a, f.b);
                }
            }
            uint64_t changed = 0;
            layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
                for (uint64_t k = begin; k < stop; ++k) {
                    const float3 u = smoothed_normal(position(current[k]), position(out[k]));
                    store_vec3(out[k], u.x, u.y, u.z);
                    if (count_changes) changed += !same_value(out[k], current[k]);
                }
            });
            if (changed) changed_count.fetch_add(changed, std::memory_order_relaxed);
        });
        const uint64_t changes = changed_count.load();
        bool from_two = true;
        if (list && changes == listed_count.load() && changes <= smoothing_change_capacity) {
            from_two = false;
            for (uint64_t i = 0; i < changes && !from_two; ++i) {
                const SmoothingChange& c = listed[i];
                const float before[3] = {c.x, c.y, c.z};
                from_two = std::memcmp(&out[c.vertex], before, sizeof before) != 0;
            }
        }
        changed_before = count_changes ? changes : UINT64_MAX;
        return PassComparison{changes != 0, from_two};
    };
    return smoothen_normals_gather(mesh, iterations, pass, most);
}
