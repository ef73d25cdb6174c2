// Processor level detection for the SIMD kernel sets, and the dispatch rule that maps a level
// to one of the kernel variants.
//
// The detection is a pure function of the CPUID / XGETBV register values, so every feature
// combination can be tested; read_cpu_registers() is the thin reader of the real registers.
// Each kernel set keeps its own cache (a SimdLevelCache holding -1 until the set's first
// call) and fills it through init_simd_level().
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// The widest instruction-set level the processor and the operating system support, 0 to 7;
// -1 in a cache means not yet detected.
using SimdLevel = int32_t;

// The register values the detection looks at. A leaf the processor does not report (leaf 7
// when leaf 0 gives a maximum below 7, sub-leaf 7.1 when leaf 7 gives a maximum below 1) and
// XCR0 when OSXSAVE is clear are never read; the reader leaves them 0.
struct CpuRegisters {
    uint32_t max_leaf = 0;  // leaf 0 EAX
    uint32_t ecx1 = 0;      // leaf 1
    uint32_t edx1 = 0;
    uint32_t eax7 = 0;      // leaf 7 sub-leaf 0; EAX is the highest sub-leaf
    uint32_t ebx7 = 0;
    uint32_t ecx7 = 0;
    uint32_t edx7 = 0;
    uint32_t eax7_1 = 0;    // leaf 7 sub-leaf 1
    uint64_t xcr0 = 0;      // XGETBV with ECX = 0
};

// The level the given register values describe. Values of leaves the processor does not
// report, and XCR0 without OSXSAVE, are ignored whatever they hold. A processor without
// SSE2, SSE4.1 and SSE4.2 (no x86-64 processor) gets 0.
SimdLevel detect_simd_level(const CpuRegisters& regs);

// Reads the real registers, querying each leaf only where the processor reports it and
// XGETBV only after OSXSAVE has been seen set.
CpuRegisters read_cpu_registers();

// The level of the running processor.
SimdLevel detect_simd_level();

// A kernel set's level cache: -1 from load (constant-initialised, no code runs at load),
// the detected level after the set's first call. Relaxed loads and stores suffice: racing
// first calls store the same value.
using SimdLevelCache = std::atomic<SimdLevel>;

// Stores detect() in the cache if it still holds -1; returns the cached level, read once.
SimdLevel init_simd_level(SimdLevelCache& cache, SimdLevel (*detect)() = &detect_simd_level);

// The kernel variants. Levels 0 and 1 run the 4-lane variant built for plain SSE2.
enum class SimdVariant : int32_t { sse2 = 0, sse42 = 1, avx2 = 2, avx512 = 3 };

// The dispatch rule: 16 lanes from level 6, 8 lanes from level 4, SSE4.2 from level 2, SSE2 below.
constexpr SimdVariant simd_variant(SimdLevel level) {
    return level >= 6 ? SimdVariant::avx512
         : level >= 4 ? SimdVariant::avx2
         : level >= 2 ? SimdVariant::sse42
                      : SimdVariant::sse2;
}

// Lane count of a variant, and of the variant a level selects.
constexpr int32_t simd_width(SimdVariant v) {
    return v == SimdVariant::avx512 ? 16 : v == SimdVariant::avx2 ? 8 : 4;
}
constexpr int32_t simd_width(SimdLevel level) { return simd_width(simd_variant(level)); }

// Whether the running processor can execute a variant (tests and benchmarks call variants
// directly and skip those it cannot run).
bool simd_variant_supported(SimdVariant v);

// "avx512", "avx2", "sse42" or "sse2".
const char* simd_variant_name(SimdVariant v);

}  // namespace platform
