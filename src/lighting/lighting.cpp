/*
 * Drives one shading call. The constructor copies the record and views the host grids. shade then
 * runs two set-up tasks side by side: normals with diffuse light, and the shadow samples with the
 * ambient-occlusion directions. After both finish, it runs the sweeps the flags ask for and
 * composes the colours row by row. The sample and direction vectors that prepare_samples fills,
 * and the normal maps that prepare_surface fills, are what the sweep methods read, so the set-up
 * must finish first.
 */
#include "lighting/lighting.h"

#include "lighting/ao_directions.h"
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/lighting_parameters.h"
#include "lighting/normals.h"
#include "lighting/ray_sweeps.h"
#include "lighting/shadow_samples.h"
#include "platform/parallel.h"

#include <oneapi/tbb/task_group.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace ispc_lighting {

namespace {

// The ray passes know one side length.
void require_square(const Parameters& p) {
    // Thrown before any sweep starts, so no output grid is touched on failure.
    if (p.width != p.height) throw std::invalid_argument("ray passes need a square grid");
}

}  // namespace

// copy_record turns every flag into 0 or 1 once, so later tests and the composition kernel see the
// same values; progress is built before params, in declaration order.
Lighting::Lighting(const Parameters& record, float* heights_, float* diffuse_, float* shadow_, float* ao_, float* red_,
                   float* green_, float* blue_, float* red_tint_, float* green_tint_, float* blue_tint_,
                   const InteropBridge& bridge)
    : progress(bridge), params(copy_record(record)) {
    // Every map shares the copied record's width and height.
    const Resolution r{params.width, params.height};
    heights = Map<float>(r, heights_);
    red = Map<float>(r, red_);
    green = Map<float>(r, green_);
    blue = Map<float>(r, blue_);
    red_tint = Map<float>(r, red_tint_);
    green_tint = Map<float>(r, green_tint_);
    blue_tint = Map<float>(r, blue_tint_);
    // The normal maps get no host pointer; they are the three maps this object allocates.
    normal_x = Map<float>(r);
    normal_y = Map<float>(r);
    normal_z = Map<float>(r);
    diffuse = Map<float>(r, diffuse_);
    shadow = Map<float>(r, shadow_);
    ao = Map<float>(r, ao_);
}

void Lighting::shade() {
    // The two set-ups write disjoint members and only read the record.
    oneapi::tbb::task_group setup;
    // prepare_surface writes normals and diffuse; prepare_samples writes the sample and direction
    // vectors and their counts.
    setup.run([this] { prepare_surface(); });
    setup.run([this] { prepare_samples(); });
    // The sweeps read the normals and the sample sets, so both tasks must end here.
    setup.wait();

    // Shadows need both the sun and the shadow flag.
    if (shadows_run(params)) raytrace_shadows();
    if (ao_runs(params)) {
        // setup_ao_directions picked its level by the same flag, so the directions match the pass
        // chosen here.
        if (params.use_hybrid_ao != 0) hybrid_ao();
        else raytrace_ao();
    }
    // Runs whatever passes ran; the flags handed to the kernel decide which terms enter.
    compose_light();
}

void Lighting::prepare_surface() {
    compute_normals();
    // Runs after the normals in the same task because the diffuse kernel reads them.
    if (params.sun_enabled) compute_diffuse_light();
}

void Lighting::prepare_samples() {
    if (shadows_run(params)) setup_shadow_samples();
    if (ao_runs(params)) setup_ao_directions();
}

void Lighting::compute_normals() {
    // Qualified so the call reaches the namespace function; unqualified lookup would find this
    // member first.
    ispc_lighting::compute_normals(params, heights.data, normal_x.data, normal_y.data, normal_z.data);
}

void Lighting::compute_diffuse_light() {
    platform::parallel_for(0, params.height, [&](int64_t row) {
        lighting_kernels::diffuse_row(params.width, params.light_x, params.light_y, params.light_z, normal_x.data,
                                      normal_y.data, normal_z.data, diffuse.data, static_cast<int32_t>(row));
    });
}

void Lighting::compose_light() {
    float sun_colour[3], sky_colour[3];
    for (int c = 0; c < 3; ++c) {
        // The two intensities multiply first, e.g. colour 0.8 with intensity 2 and sun_intensity
        // 0.5 gives 0.8 * 1.0 = 0.8.
        sun_colour[c] = params.sun_color[c] * (params.intensity * params.sun_intensity);
        sky_colour[c] = params.sky_color[c] * (params.intensity * params.sky_intensity);
    }
    platform::parallel_for(0, params.height, [&](int64_t row) {
        lighting_kernels::compose_row(params.width, diffuse.data, shadow.data, ao.data, red_tint.data, green_tint.data,
                                      blue_tint.data, red.data, green.data, blue.data, sun_colour, sky_colour,
                                      params.tint_fallback, params.sun_enabled, params.sky_enabled,
                                      params.shadows_enabled, params.ao_enabled, static_cast<int32_t>(row));
    });
}

void Lighting::setup_shadow_samples() {
    SampleSet s = build_shadow_samples(params.shadow_samples, params.sun_size, params.light_x, params.light_y,
                                       params.light_z);
    // The count is read before the vectors are moved out of s.
    shadow_sample_count = s.size();
    shadow_dir_x = std::move(s.dir_x);
    shadow_dir_y = std::move(s.dir_y);
    shadow_dir_z = std::move(s.dir_z);
    shadow_offset_x = std::move(s.offset_x);
    shadow_offset_y = std::move(s.offset_y);
}

void Lighting::setup_ao_directions() {
    const int32_t level = params.use_hybrid_ao != 0 ? params.hybrid_ao_level : params.ao_level;
    AoDirections d = build_ao_directions(level);
    // raytrace_ao normalises by ao_total, which is kept apart from the direction count.
    ao_total = d.total;
    ao_direction_count = d.set.size();
    ao_dir_x = std::move(d.set.dir_x);
    ao_dir_y = std::move(d.set.dir_y);
    ao_dir_z = std::move(d.set.dir_z);
    ao_offset_x = std::move(d.set.offset_x);
    ao_offset_y = std::move(d.set.offset_y);
}

void Lighting::raytrace_shadows() {
    require_square(params);
    // S counts every sample, skipped ones included, so each weighs 1 / S whether it is marched,
    // counted as overhead or dropped.
    const int32_t S = shadow_sample_count;
    // A sample straight up (no horizontal part) lights every cell and one straight down none;
    // the sweeps cannot march either, so they are counted here and left out of the sweep.
    // A sample with a non-finite component lights nothing.
    SampleSet traced;
    int32_t overhead = 0;
    for (int32_t i = 0; i < S; ++i) {
        const float x = shadow_dir_x[i], y = shadow_dir_y[i], z = shadow_dir_z[i];
        // NaN or infinite components fail here, so such a sample lights no cell.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        if (x == 0.0f && y == 0.0f) {
            // Only an upward vertical sample counts; straight down, or an all-zero vector, lights
            // nothing.
            overhead += z > 0.0f ? 1 : 0;
            continue;
        }
        const size_t k = traced.dir_x.size();
        // Each kept sample grows traced by one, keeping its offsets paired with its direction.
        traced.resize(k + 1);
        traced.set(k, x, y, z, shadow_offset_x[i], shadow_offset_y[i]);
    }
    // With S = 16, every sample weighs 0.0625.
    sweep_lit_fraction(heights.data, params.width, sweep_directions(traced), ray_scale(params), overhead,
                       1.0f / float(S), shadow.data);
}

void Lighting::raytrace_ao() {
    require_square(params);
    // A null weight table: plan_front then gives every direction weight 1.
    const SweepDirections dirs{ao_dir_x.data(),      ao_dir_y.data(),    ao_dir_z.data(), ao_offset_x.data(),
                               ao_offset_y.data(),   nullptr,            ao_direction_count};
    // ao_total << 16 is ao_total * 65536, e.g. 64 directions give a factor 1 / 4194304.
    sweep_irradiance_resolved(heights.data, normal_x.data, normal_y.data, normal_z.data, params.width, dirs,
                              ray_scale(params), 1.0f / float(ao_total << 16), ao.data);
}

}  // namespace ispc_lighting
