// The passes of normal smoothing: each pass sets every normal to the normalised 0.5 * its own
// plus the sum of its neighbours' normals (smoothed_normal), the neighbours being the other two
// corners of every triangle the vertex belongs to, in triangle order. The heightfield meshers
// gather those neighbours straight from their layouts (the grid, the rows of an adaptive mesh)
// rather than from adjacency lists; this runs their passes.
//
// A pass is a function of the bits of the normals before it, so once a pass leaves every normal
// bit for bit as it was (a fixed point), every further pass does too, and once a pass gives back
// the normals of two passes before (a cycle of two), the passes alternate between the last two
// states for good: the normals after any count are then known without running the rest. The
// passes stop there, giving the bytes the full count would give, whatever the count.
//
// Normals that settle neither way are refused past max_unsettled_smoothing_passes: a count up
// to it runs in full (stopping early only where the normals settle), a larger one runs until
// they settle or that many passes have run, and is refused then. The passes carry change across
// the grid like diffusion, so settling takes some 6 x side^2 passes and more. Measured with
// bench/smoothing_settling on value-noise terrains (tests/support/value_noise_terrain.h,
// height multipliers 0.1 and 1), passes until the normals settled (F fixed point, C two-pass
// cycle, - still changing after 65536):
//   side       regular 0.1   regular 1   adaptive 0.1   adaptive 1
//   2          12 F          11 F        32 F           54 F
//   8          -             414 C       411 F          383 F
//   16         1857 F        1756 F      1466 C         -
//   32         8532 F        -           5495 F         5888 F
//   64         23939 F       -           18434 C        -
//   128        -             -           -              -
//   256        -  (regular 0.1 only run)
// So 65536 keeps every count exact on the terrains up to 64 x 64 that settle (with room to
// spare), while larger terrains, which would need hundreds of thousands of passes and more,
// are bounded by it: 65536 passes take about 80 s on a 1024 x 1024 grid (1.25 ms a pass), where
// the largest count ran for 62 days.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// What one pass found, comparing each new normal's 12 value bytes with those of the same
// normal one pass before (the pass's input) and two passes before.
struct PassComparison {
    bool changed;           // some normal differs from the pass before
    bool changed_from_two;  // some normal differs from two passes before, or that is unknown
};

// Which passes compare: every settle_check_interval-th (passes 16, 32, ...). Once the normals
// have settled every later pass finds it, so comparing on some passes only delays the stop by
// fewer passes than this and changes no result; ordinary counts, below it, compare nothing.
constexpr uint64_t settle_check_interval = 16;

// What a pass is asked to do beside its work.
struct PassChecks {
    bool compare;       // compare the new normals (otherwise the PassComparison is ignored)
    bool next_compares; // the next pass compares
};

// The most passes run on normals that have not settled when more are asked for (a multiple of
// settle_check_interval).
constexpr uint32_t max_unsettled_smoothing_passes = 65536;
static_assert(max_unsettled_smoothing_passes % settle_check_interval == 0);

// How a run of passes ended.
struct SmoothingRun {
    enum class End {
        counted,      // every pass asked for ran (or none was asked for)
        fixed_point,  // a pass changed nothing: the rest would repeat it
        two_cycle,    // a pass gave back the normals of two passes before: the rest alternate
        unsettled,    // more than the most passes were asked for, and the normals still change
    };
    End end = End::counted;
    uint64_t passes = 0;  // the passes that ran
};

// The text sent through on_message when a mesher refuses `asked` passes on normals that still
// change after `most`.
inline std::string unsettled_smoothing_message(uint64_t asked, uint64_t most = max_unsettled_smoothing_passes) {
    return "Normal smoothing refused: the normals still change after " + std::to_string(most) + " passes, and " +
           std::to_string(asked) + " were asked for (more than " + std::to_string(most) + " run only until the normals settle)";
}

// Runs `iterations` passes: pass(current, out, checks) reads the normals of the pass before
// from `current` (the mesh's normals as they stand), writes every vertex's new normal to `out`
// and, when checks.compare, returns its PassComparison (`out` then holds the normals of two
// passes before: no pass before the 16th compares). The two arrays then swap: both come from
// array new, so whichever holds the last pass stays in the mesh and the other is freed. Zero
// iterations change nothing and allocate nothing. With more than `most` iterations asked for
// and the normals still changing on the first comparing pass from `most` on (pass `most` for a
// multiple of the interval), ends `unsettled`, the mesh's normals then being those of the last
// pass run.
template <class Pass>
SmoothingRun smoothen_normals_gather(interopmesh::Mesh& mesh, uint32_t iterations, const Pass& pass,
                                     uint32_t most = max_unsettled_smoothing_passes) {
    SmoothingRun run;
    if (iterations == 0) return run;
    std::unique_ptr<interopmesh::Vec3[]> scratch(new interopmesh::Vec3[mesh.vertex_count]);
    auto swap = [&] {
        interopmesh::Vec3* previous = mesh.normals;
        mesh.normals = scratch.release();
        scratch.reset(previous);
    };
    for (uint64_t k = 0; k < iterations; ++k) {
        const PassChecks checks{(k + 1) % settle_check_interval == 0, (k + 2) % settle_check_interval == 0};
        const PassComparison found = pass(static_cast<const interopmesh::Vec3*>(mesh.normals), scratch.get(), checks);
        swap();
        run.passes = k + 1;
        const uint64_t left = iterations - run.passes;
        if (left == 0) break;
        if (!checks.compare) continue;
        if (!found.changed) {
            run.end = SmoothingRun::End::fixed_point;
            break;
        }
        if (!found.changed_from_two) {
            // An even number left ends where the last pass did, an odd one on the pass before.
            if (left % 2 == 1) swap();
            run.end = SmoothingRun::End::two_cycle;
            break;
        }
        if (run.passes >= most) {
            run.end = SmoothingRun::End::unsettled;
            break;
        }
    }
    return run;
}
