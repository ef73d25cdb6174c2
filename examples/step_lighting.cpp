// Shading step: a low sun with soft shadows and ambient occlusion over the demo terrain,
// written as PNG images of the composed colour, the shadow and the ambient occlusion.
#include "demo.h"
#include "png_image.h"

#include <tellus/tellus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

bool shade(Demo& demo) {
    const size_t cells = size_t(demo.size) * size_t(demo.size);
    ispc_lighting::Parameters p{};
    p.width = p.height = demo.size;
    p.extent = 2000.0f;          // world units across the terrain
    p.height_scale = 150.0f;     // heights 0..1 span 150 units
    // Direction towards the sun: x along increasing columns, y along increasing rows, z up. The
    // library uses it as given; a unit vector gives diffuse light in [0, 1]. The sun stands 15
    // degrees above the horizon, towards the last column and the first row, low enough for
    // the ridges to cast shadows.
    const float degree = 0.017453292f;
    const float elevation = 15.0f * degree, bearing = 57.5f * degree;  // bearing from -y towards +x
    p.light_x = std::sin(bearing) * std::cos(elevation);
    p.light_y = -std::cos(bearing) * std::cos(elevation);
    p.light_z = std::sin(elevation);
    p.shadow_samples = 2;  // 19 samples over the sun disk
    p.sun_size = 1.5f;
    p.use_hybrid_ao = 1;
    p.ao_level = 2;
    p.hybrid_ao_level = 2;
    p.hybrid_layers = 2;
    p.intensity = 1.0f;
    p.sun_intensity = 1.2f;
    p.sky_intensity = 0.5f;
    const float sun[3] = {1.0f, 0.93f, 0.8f}, sky[3] = {0.55f, 0.7f, 1.0f};
    std::copy(sun, sun + 3, p.sun_color);
    std::copy(sky, sky + 3, p.sky_color);
    p.tint_fallback = 1.0f;
    p.sun_enabled = p.sky_enabled = p.shadows_enabled = p.ao_enabled = 1;

    std::vector<float> diffuse(cells), shadow(cells), ao(cells), red(cells), green(cells), blue(cells);
    // A grass-to-rock tint by height.
    std::vector<float> tint_r(cells), tint_g(cells), tint_b(cells);
    for (size_t i = 0; i < cells; ++i) {
        const float h = std::clamp(demo.heights[i], 0.0f, 1.0f);
        tint_r[i] = 0.35f + 0.4f * h;
        tint_g[i] = 0.5f + 0.2f * h;
        tint_b[i] = 0.25f + 0.45f * h;
    }
    // ShadeIspc reports progress only once, at its start: no bar, its time instead.
    InteropBridge bridge = demo.bridge;
    bridge.on_progress = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = ShadeIspc(&p, demo.heights.data(), diffuse.data(), shadow.data(), ao.data(), red.data(),
                                     green.data(), blue.data(), tint_r.data(), tint_g.data(), tint_b.data(), &bridge);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        say("  ShadeIspc returned %d after %.0f ms\n", status, ms);
        return false;
    }
    say("  shaded in %.0f ms\n", ms);
    // The shadow grid holds the lit fraction of each cell: below 1 is full or partial shade.
    const auto shaded = std::count_if(shadow.begin(), shadow.end(), [](float lit) { return lit < 1.0f; });
    say("  shadow: %.1f %% of the cells in full or partial shade\n", 100.0 * double(shaded) / double(cells));
    const bool ok = write_rgb_png(demo.path("lighting_colour.png"), red, green, blue, demo.size, demo.size);
    say("  %s %s\n", ok ? "wrote" : "could not write", demo.path("lighting_colour.png").c_str());
    demo.save_grey("lighting_shadow.png", shadow);
    demo.save_grey("lighting_ao.png", ao);
    return ok;
}

DemoStep step{60, "lighting", &shade};

}  // namespace
