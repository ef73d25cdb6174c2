// Blur step: blurs a copy of the terrain (four times at 0.35 x 12 cells) and writes it as an image.
#include "demo.h"

#include <vector>

namespace {

bool run(Demo& demo) {
    std::vector<float> copy = demo.heights;
    const fastblur::Parameters params{demo.size, demo.size, 12.0f, 0};
    if (!FastBlur4_Process(&params, copy.data())) return false;
    demo.save_grey("blurred.png", copy);
    return true;
}

DemoStep step{50, "blur", &run};

}  // namespace
