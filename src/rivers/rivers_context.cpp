#include "rivers/rivers_context.h"

#include "platform/runtime_random.h"
#include "rivers/pyramid_level.h"

#include <algorithm>
#include <cmath>

namespace rivers {

RiversContext::RiversContext(const InteropBridge& table) : progress(table) { random_directions(*this, 1); }

RiversContext::~RiversContext() {
    // A run that failed part-way leaves the coarsest level here with the finer ones chained
    // behind it; none of them is owned by anything else.
    while (level) {
        PyramidLevel* finer = level->finer;
        delete level;
        level = finer;
    }
}

void random_directions(RiversContext& context, int32_t seed) {
    platform::runtime_srand(static_cast<uint32_t>(seed));
    for (float2& d : context.directions) {
        const int r1 = platform::runtime_rand();
        const int r2 = platform::runtime_rand();
        float y = static_cast<float>(r1 % 256) / 255.0f * 2.0f - 1.0f;
        float x = static_cast<float>(r2 % 256) / 255.0f * 2.0f - 1.0f;
        if (x * x + y * y > 0.0f) {
            const float m = std::max(std::fabs(x), std::fabs(y));
            x = x / m;
            y = y / m;
        }
        d = float2(x, y);
    }
}

}  // namespace rivers
