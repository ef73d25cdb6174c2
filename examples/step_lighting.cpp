// Shading step: sun with soft shadows and ambient occlusion over the demo terrain, written as
// PNG images of the composed colour, the shadow and the ambient occlusion.
#include "demo.h"
#include "png_image.h"

#include <tellus/tellus.h>

#include <algorithm>
#include <vector>

namespace {

bool shade(Demo& demo) {
    const size_t cells = size_t(demo.size) * size_t(demo.size);
    ispc_lighting::Parameters p{};
    p.width = p.height = demo.size;
    p.extent = 2000.0f;          // world units across the terrain
    p.height_scale = 150.0f;     // heights 0..1 span 150 units
    p.light_x = 0.55f;
    p.light_y = -0.35f;
    p.light_z = 0.45f;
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
    const int32_t status = ShadeIspc(&p, demo.heights.data(), diffuse.data(), shadow.data(), ao.data(), red.data(),
                                     green.data(), blue.data(), tint_r.data(), tint_g.data(), tint_b.data(),
                                     &demo.bridge);
    if (status != 0) {
        say("  ShadeIspc returned %d\n", status);
        return false;
    }
    const bool ok = write_rgb_png(demo.path("lighting_colour.png"), red, green, blue, demo.size, demo.size);
    say("  %s %s\n", ok ? "wrote" : "could not write", demo.path("lighting_colour.png").c_str());
    demo.save_grey("lighting_shadow.png", shadow);
    demo.save_grey("lighting_ao.png", ao);
    return ok;
}

DemoStep step{60, "lighting", &shade};

}  // namespace
