// The memory a lighting operation allocates, with the host's grids, stays within the estimate
// both lighting exports announce: 72 bytes per cell. A program of its own, since it counts
// every allocation through a replaced operator new.
#include "lighting_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<int64_t> in_use{0}, peak{0};

// Each block carries its size and the offset back to the start of the allocation.
void* allocate(size_t bytes, size_t alignment) {
    const size_t head = alignment < 16 ? 16 : alignment;
    const size_t total = (bytes + 2 * head - 1) / head * head;
    char* block = static_cast<char*>(std::aligned_alloc(head, total));
    if (!block) throw std::bad_alloc();
    char* user = block + head;
    reinterpret_cast<size_t*>(user)[-2] = bytes;
    reinterpret_cast<size_t*>(user)[-1] = head;
    const int64_t now = in_use += static_cast<int64_t>(bytes);
    for (int64_t p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    return user;
}

void release(void* p) noexcept {
    if (!p) return;
    char* user = static_cast<char*>(p);
    in_use -= static_cast<int64_t>(reinterpret_cast<size_t*>(user)[-2]);
    std::free(user - reinterpret_cast<size_t*>(user)[-1]);
}

}  // namespace

void* operator new(size_t n) { return allocate(n, 16); }
void* operator new[](size_t n) { return allocate(n, 16); }
void* operator new(size_t n, std::align_val_t a) { return allocate(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return allocate(n, static_cast<size_t>(a)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

TEST(LightingMemory, PeakWithTheHostGridsStaysWithinTheEstimate) {
    constexpr int64_t estimate_per_cell = 72;  // what ShadeIspc and SunLightIntegralIspc announce
    const int side = 512;
    const int64_t cells = int64_t(side) * side;
    struct Run {
        const char* name;
        bool sun, sky, hybrid, integral;
    };
    const Run runs[] = {{"shadows", true, false, false, false},
                        {"plain ao", false, true, false, false},
                        {"shadows and plain ao", true, true, false, false},
                        {"shadows and hybrid ao", true, true, true, false},
                        {"sun light over a year", false, false, false, true}};
    for (const Run& run : runs) {
        ispc_lighting::Parameters p = lighting_test::record(side);
        p.sun_enabled = p.shadows_enabled = run.sun;
        p.sky_enabled = p.ao_enabled = run.sky;
        p.use_hybrid_ao = run.hybrid;
        p.shadow_samples = 4;
        p.sun_size = 0.5f;
        p.ao_level = p.hybrid_ao_level = 3;
        p.hybrid_layers = 3;
        p.last_day = 364;
        p.latitude = 45.0f;
        lighting_test::Grids g(side);
        g.heights = lighting_test::hills(side);
        std::vector<float> tints(size_t(cells) * 3, 1.0f);
        std::vector<float> out(static_cast<size_t>(cells));
        int64_t host = 0;
        peak = in_use.load();
        const int64_t before = in_use.load();
        if (run.integral) {
            host = 2 * cells * 4;
            ispc_lighting::Lighting::SunLightIntegral(p, g.heights.data(), out.data(), default_bridge);
        } else {
            host = 10 * cells * 4;
            g.shade(p, tints.data(), tints.data() + cells, tints.data() + 2 * cells);
        }
        const int64_t used = peak.load() - before;
        std::printf("%-22s %.2f bytes per cell allocated, %.2f with the host grids\n", run.name,
                    double(used) / double(cells), double(used + host) / double(cells));
        EXPECT_LE(used + host, estimate_per_cell * cells) << run.name;
    }
}
