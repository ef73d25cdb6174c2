// Makes the terrain drain: breaches every pit with a gentle downhill gradient.
#include "demo.h"

namespace {

bool run(Demo& demo) {
    const HydroParameters params{demo.size, 0, -1.0f};
    const int status = HydrologicalCorrection(&params, demo.heights.data(), &demo.bridge);
    if (status != 0) say("  HydrologicalCorrection returned %d\n", status);
    return status == 0;
}

DemoStep step{20, "hydrological correction", &run};

}  // namespace
