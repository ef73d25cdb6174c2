// The sun positions of the sun-light integral: instants spread over a range of days, the
// sun's elevation and azimuth at each, and the attenuation weight of each kept position.
#pragma once

#include "lighting/sample_set.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <vector>

namespace ispc_lighting {

// Number of days of the record's range; a last day below the first runs over the year end.
float day_count(const Parameters& p);

// Number of instants for a range of g days: g * 2000 / (g + 2), truncated.
int32_t instant_count(float days);

struct SunPosition {
    float elevation;  // degrees above the horizon
    float azimuth;    // degrees; 180 at noon
};

// The sun at `time` (days since the start of the year, the fraction being the time of day)
// at the given latitude in degrees.
SunPosition sun_position(float time, float latitude);

// Weight of a sun at elevation (degrees) under attenuation factor k: exp(-k / (sin e + ...)),
// 1 for k = 0, falling towards the horizon.
float sun_weight(float elevation, float k);

struct SunSamples {
    SampleSet set;               // the kept directions, offsets (0.5, 0.5)
    std::vector<float> weights;  // one per kept direction
    int32_t instants = 0;        // every instant, kept or dropped: the normaliser
};

// The instants of the record's day range at its latitude and azimuth offset, drawn from the
// generator's fixed seed; instants whose sun lies more than 0.15 below the horizon (in the
// z of the unit direction) are dropped.
SunSamples build_sun_samples(const Parameters& p);

}  // namespace ispc_lighting
