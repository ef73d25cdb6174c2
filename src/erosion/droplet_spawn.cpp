// Droplet batches and spawning.
#include "erosion/droplet.h"
#include "erosion/parallel_erosion.h"
#include "erosion/wave_loop.h"
#include "platform/parallel.h"
#include "platform/xorshift32.h"

#include <cstring>

namespace parallel_erosion {

namespace {

// A hash state from the seed and a spawn slot; a zero state (which xorshift never leaves)
// becomes the generator's default seed.
uint32_t slot_state(uint32_t seed, uint32_t multiplier, uint32_t s) {
    const uint32_t z = seed * multiplier + s;
    return z == 0 ? xorshift32::default_seed : z;
}

// Droplets in a block are cleared together; each block is one parallel index.
constexpr int64_t clear_block = 1024;

Droplet fresh_droplet(float2 position, int32_t direction_index) {
    Droplet d;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.position = position;
    d.direction_index = direction_index;
    d.level = unset_level;
    return d;
}

}  // namespace

DropletBatch::DropletBatch(int32_t n)
    : capacity(n), droplets(new Droplet[size_t(n)]), current(new int32_t[size_t(n)]), next(new int32_t[size_t(n)]) {
    // Cleared in parallel: a large fresh allocation is bound by its first-touch page faults.
    platform::parallel_for(0, (int64_t(n) + clear_block - 1) / clear_block, [this, n](int64_t b) {
        const int64_t begin = b * clear_block;
        const int64_t count = std::min<int64_t>(clear_block, n - begin);
        std::memset(static_cast<void*>(droplets.get() + begin), 0, size_t(count) * sizeof(Droplet));
        std::memset(current.get() + begin, 0, size_t(count) * sizeof(int32_t));
        std::memset(next.get() + begin, 0, size_t(count) * sizeof(int32_t));
    });
}

float2 spawn_numbers(uint32_t seed, uint32_t s) {
    uint32_t z = slot_state(seed, 111143u, s);
    z = xorshift32::step(z);
    const float u1 = xorshift32::to_unit(z);
    z = xorshift32::step(z);
    const float u2 = xorshift32::to_unit(z);
    return float2(u1, u2);
}

float acceptance_number(uint32_t seed, uint32_t s) {
    return xorshift32::to_unit(xorshift32::step(slot_state(seed, 111187u, s)));
}

void spawn_droplets(const ParallelErosion& engine, uint32_t counter, SpectralLayer& layer, DropletBatch& batch) {
    const uint32_t seed = engine.params.seed;
    const float w = static_cast<float>(layer.resolution.width);
    const float h = static_cast<float>(layer.resolution.height);
    const int32_t start_direction = static_cast<int32_t>(counter & static_cast<uint32_t>(engine.direction_mask));
    Droplet* droplets = batch.droplets.get();
    int32_t* current = batch.current.get();

    if (!engine.has_mask) {
        platform::parallel_for(0, batch.capacity, [&](int64_t i) {
            const float2 u = spawn_numbers(seed, counter + static_cast<uint32_t>(i));
            droplets[i] = fresh_droplet(float2(u.x * w, u.y * h), start_direction);
            current[i] = static_cast<int32_t>(i);
        });
        batch.active.exchange(batch.capacity);
        return;
    }

    batch.active.exchange(0);
    const Map<float>& mask = *layer.mask;
    for_wave_chunks(batch.capacity, [&](int32_t begin, int32_t end) {
        // The droplets a chunk keeps take their slots together: one update of the shared
        // count per chunk rather than one per droplet.
        float2 kept[wave_chunk];
        int32_t count = 0;
        auto place = [&] {
            const int32_t at = batch.active.fetch_add(count);
            for (int32_t i = 0; i < count; ++i) {
                droplets[at + i] = fresh_droplet(kept[i], start_direction);
                current[at + i] = at + i;
            }
            count = 0;
        };
        for (int32_t i = begin; i < end; ++i) {
            const uint32_t s = counter + static_cast<uint32_t>(i);
            const float2 u = spawn_numbers(seed, s);
            const float2 p(u.x * w, u.y * h);
            // A position number of exactly 1 lies on the far edge, outside the mask; such a
            // droplet would die in its first walk anyway.
            if (!(p.x < w) || !(p.y < h)) continue;
            const float m = mask.at(static_cast<int>(p.x), static_cast<int>(p.y));
            if (!(m > acceptance_number(seed, s))) continue;
            kept[count++] = p;
            if (count == wave_chunk) place();
        }
        if (count > 0) place();
    });
}

}  // namespace parallel_erosion
