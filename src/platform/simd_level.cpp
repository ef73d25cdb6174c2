/*
 * Turns CPUID and XGETBV register values into a SIMD level from 0 to 7 by testing the widest
 * levels first and returning the first whose feature bits hold. read_cpu_registers fills those
 * values from the running processor, and it queries a leaf only when leaf 0 reports it.
 * init_simd_level keeps each kernel set's detected level in that set's atomic cache.
 * simd_variant_supported and the name helper build on detect_simd_level and the header's
 * level-to-variant rule.
 */
#include "platform/simd_level.h"

#include <cpuid.h>

namespace platform {
namespace {

constexpr bool bit(uint32_t reg, int n) { return (reg >> n) & 1u; }
constexpr bool all_bits(uint64_t reg, uint64_t mask) { return (reg & mask) == mask; }

constexpr int kOsxsave = 27;       // leaf 1 ECX
constexpr uint32_t kPfErCd = 0x1C000000u;  // leaf 7 EBX bits 26, 27, 28

}  // namespace

SimdLevel detect_simd_level(const CpuRegisters& r) {
    // Unreported leaves read as zero. For example, max_leaf 6 with ebx7 bit 5 set still tops out
    // at level 3, because ebx7 counts as 0.
    const uint32_t ecx1 = r.max_leaf >= 1 ? r.ecx1 : 0;
    const bool leaf7 = r.max_leaf >= 7;
    const uint32_t eax7 = leaf7 ? r.eax7 : 0;
    const uint32_t ebx7 = leaf7 ? r.ebx7 : 0;
    const uint32_t ecx7 = leaf7 ? r.ecx7 : 0;
    const uint32_t edx7 = leaf7 ? r.edx7 : 0;
    const bool osxsave = bit(ecx1, kOsxsave);
    // XCR0 counts only under OSXSAVE, so whatever the field holds without it cannot raise the
    // level.
    const uint64_t xcr0 = osxsave ? r.xcr0 : 0;

    // AVX-512: OSXSAVE, AVX2 and AVX-512 F, then the ZMM and opmask states saved by the OS.
    if (osxsave && bit(ebx7, 5) && bit(ebx7, 16) && all_bits(xcr0, 0xE6)) {
        // Leaf 7's EAX is read as signed. A value with the top bit set counts as negative and
        // leaves sub-leaf 1 at 0, the same test the reader uses.
        const uint32_t eax7_1 = static_cast<int32_t>(eax7) >= 1 ? r.eax7_1 : 0;
        const bool cd = bit(ebx7, 28);
        const bool dq = bit(ebx7, 17);
        const bool bw_vl = bit(ebx7, 30) && bit(ebx7, 31);
        const bool pf_er_cd = (ebx7 & kPfErCd) == kPfErCd;
        // When cd and dq hold but neither bw_vl nor pf_er_cd does, no AVX-512 level is returned,
        // and the AVX checks below decide between 3 and 4.
        if (cd && dq) {
            const bool level6_extras = bit(ecx7, 11) && bit(ecx7, 6) && bit(ecx7, 8) && bit(ecx7, 9) &&
                                 bit(ecx7, 10) && bw_vl;
            if (level6_extras) {
                const bool level7_extras = bit(eax7_1, 4) && bit(eax7_1, 5) && bit(edx7, 22) &&
                                      bit(edx7, 23) && bit(edx7, 24) && bit(edx7, 25) &&
                                      bit(ecx7, 12) && bit(ecx7, 14);
                return level7_extras ? 7 : 6;
            }
            if (bw_vl) return 6;
            if (pf_er_cd) return 5;
        } else if (pf_er_cd) {
            return 5;
        }
    }
    // AVX with the YMM state saved; level 4 also needs AVX2, F16C, RDRAND and FMA.
    if (osxsave && bit(ecx1, 28) && all_bits(xcr0, 0x6)) {
        // For example, AVX with the YMM state saved but without AVX2 gives level 3.
        const bool avx2_set = bit(ebx7, 5) && bit(ecx1, 29) && bit(ecx1, 30) && bit(ecx1, 12);
        return avx2_set ? 4 : 3;
    }
    // Levels 2 and 1 rest on leaf 1 ECX bits 20 and 19 alone, with no operating-system state
    // check.
    if (bit(ecx1, 20)) return 2;
    if (bit(ecx1, 19)) return 1;
    return 0;  // SSE2 (leaf 1 EDX bit 26), which every x86-64 processor has
}

CpuRegisters read_cpu_registers() {
    CpuRegisters r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 EAX is the highest basic leaf, and every later query is gated on it.
    __cpuid(0, a, b, c, d);
    r.max_leaf = a;
    if (r.max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        r.ecx1 = c;
        r.edx1 = d;
    }
    if (r.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.eax7 = a;
        r.ebx7 = b;
        r.ecx7 = c;
        r.edx7 = d;
        if (static_cast<int32_t>(r.eax7) >= 1) {
            __cpuid_count(7, 1, a, b, c, d);
            r.eax7_1 = a;
        }
    }
    // XGETBV runs only after OSXSAVE is seen set, since the instruction faults when the OS has not
    // enabled it.
    if ((r.ecx1 >> kOsxsave) & 1u) {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // XGETBV returns XCR0 split across EDX (high half) and EAX (low half).
        r.xcr0 = (uint64_t{hi} << 32) | lo;
    }
    return r;
}

SimdLevel detect_simd_level() { return detect_simd_level(read_cpu_registers()); }

SimdLevel init_simd_level(SimdLevelCache& cache, SimdLevel (*detect)()) {
    SimdLevel level = cache.load(std::memory_order_relaxed);
    // Threads racing on first use each detect and store the same level. The value loaded or
    // detected here is returned without reading the cache again.
    if (level == -1) {
        level = detect();
        cache.store(level, std::memory_order_relaxed);
    }
    return level;
}

bool simd_variant_supported(SimdVariant v) {
    // Runs detection anew on every call instead of using a cache.
    return simd_variant(detect_simd_level()) >= v;
}

const char* simd_variant_name(SimdVariant v) {
    switch (v) {
        case SimdVariant::avx512: return "avx512";
        case SimdVariant::avx2: return "avx2";
        case SimdVariant::sse42: return "sse42";
        // sse2 shares the final return, so a value outside the enum also gets "sse2".
        case SimdVariant::sse2: break;
    }
    return "sse2";
}

}  // namespace platform
