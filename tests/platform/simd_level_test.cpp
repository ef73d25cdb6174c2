/*
 * Tests detect_simd_level, which reads a CpuRegisters snapshot of CPUID leaves 1 and 7 and XCR0
 * and returns a level from 0 to 7. It also tests simd_variant and simd_width, which map a level to
 * a code variant and a lane width. One test compares detection on the real processor with the
 * compiler's __builtin_cpu_supports checks. The last test checks that init_simd_level fills each
 * SimdLevelCache through its detector function and leaves other caches alone.
 */
#include "platform/simd_level.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::CpuRegisters;
using platform::SimdLevel;
using platform::SimdVariant;

namespace {

// A mask with only bit n set.
constexpr uint32_t b(int n) { return 1u << n; }

// Leaf 1 ECX / EDX and leaf 7 bits by name.
constexpr uint32_t kSse2 = b(26);  // EDX1
constexpr uint32_t kSse41 = b(19), kSse42 = b(20), kFma = b(12), kOsxsave = b(27), kAvx = b(28),
                   kF16c = b(29), kRdrand = b(30);  // ECX1
constexpr uint32_t kAvx2 = b(5), kF = b(16), kDq = b(17), kPf = b(26), kEr = b(27), kCd = b(28),
                   kBw = b(30), kVl = b(31);  // EBX7
constexpr uint32_t kVbmi2 = b(6), kGfni = b(8), kVaes = b(9), kVpclmul = b(10), kVnni = b(11),
                   kBitalg = b(12), kVpopcnt = b(14);  // ECX7
constexpr uint32_t kAmxBf16 = b(22), kFp16 = b(23), kAmxTile = b(24), kAmxInt8 = b(25);  // EDX7
constexpr uint32_t kAvxVnni = b(4), kBf16 = b(5);  // EAX7.1

// max_leaf is 13, so leaf 7 is readable in every builder derived from this one.
CpuRegisters sse2_only() {
    CpuRegisters r;
    r.max_leaf = 13;
    r.edx1 = kSse2;
    return r;
}

// The default XCR0 of 0x7 is the value the AVX cases accept. Clearing bit 1 (0x5) or bit 2 (0x3)
// drops the level back to 2.
CpuRegisters with_avx(uint64_t xcr0 = 0x7) {
    CpuRegisters r = sse2_only();
    r.ecx1 = kSse41 | kSse42 | kOsxsave | kAvx;
    r.xcr0 = xcr0;
    return r;
}

// AVX, AVX2, F16C, RDRAND and FMA.
CpuRegisters with_avx2(uint64_t xcr0 = 0x7) {
    CpuRegisters r = with_avx(xcr0);
    r.ecx1 |= kF16c | kRdrand | kFma;
    r.ebx7 = kAvx2;
    return r;
}

// The default 0xE7 adds bits 5 to 7 to 0x7. The cases 0xC7, 0xA7 and 0x67 each clear one of them
// and fall back to level 4.
CpuRegisters with_avx512(uint32_t ebx7_extra, uint64_t xcr0 = 0xE7) {
    CpuRegisters r = with_avx2(xcr0);
    r.ebx7 |= kF | ebx7_extra;
    return r;
}

// eax7 = 1 reports sub-leaf 1, so eax7_1 is read. Each drop mask clears its bits from the full
// level-7 set.
CpuRegisters level7(uint32_t drop_ecx7 = 0, uint32_t drop_edx7 = 0, uint32_t drop_eax7_1 = 0) {
    CpuRegisters r = with_avx512(kCd | kDq | kBw | kVl);
    r.eax7 = 1;
    r.ecx7 = (kVnni | kVbmi2 | kGfni | kVaes | kVpclmul | kBitalg | kVpopcnt) & ~drop_ecx7;
    r.edx7 = (kAmxBf16 | kFp16 | kAmxTile | kAmxInt8) & ~drop_edx7;
    r.eax7_1 = (kAvxVnni | kBf16) & ~drop_eax7_1;
    return r;
}

// Takes the registers by value, so a builder's result can be changed in one expression without
// touching shared state.
template <class F>
CpuRegisters edit(CpuRegisters r, F f) {
    f(r);
    return r;
}

struct Case {
    const char* name;
    CpuRegisters regs;
    SimdLevel level;
};

}  // namespace

// From the cases, level 5 needs AVX-512 F, CD, PF and ER, and level 6 needs F, CD, DQ, BW and VL.
// Both need the AVX2 group and OS support for the opmask and zmm state. Level 7 adds the sub-leaf
// 1 and AMX-era bits on top of level 6.
TEST(SimdLevel, DetectsEveryLevelAndEdgeCase) {
    const uint32_t full512 = kCd | kDq | kBw | kVl;
    const Case cases[] = {
        {"sse2 only", sse2_only(), 0},
        {"nothing reported", CpuRegisters{}, 0},
        {"sse4.1", edit(sse2_only(), [](auto& r) { r.ecx1 = kSse41; }), 1},
        {"sse4.2", edit(sse2_only(), [](auto& r) { r.ecx1 = kSse41 | kSse42; }), 2},
        {"avx", with_avx(), 3},
        {"avx without OSXSAVE ignores xcr0", edit(with_avx(), [](auto& r) { r.ecx1 &= ~kOsxsave; }), 2},
        {"avx with the ymm state not saved", with_avx(0x3), 2},
        {"avx with only the ymm state bit", with_avx(0x5), 2},
        {"avx2, f16c, rdrand, fma", with_avx2(), 4},
        {"avx2 without f16c", edit(with_avx2(), [](auto& r) { r.ecx1 &= ~kF16c; }), 3},
        {"avx2 without rdrand", edit(with_avx2(), [](auto& r) { r.ecx1 &= ~kRdrand; }), 3},
        {"avx2 without fma", edit(with_avx2(), [](auto& r) { r.ecx1 &= ~kFma; }), 3},
        {"avx2 bit without the avx bit", edit(with_avx2(), [](auto& r) { r.ecx1 &= ~kAvx; }), 2},
        {"leaf 7 not reported", edit(with_avx512(full512), [](auto& r) { r.max_leaf = 6; }), 3},
        {"avx-512 f cd dq bw vl", with_avx512(full512), 6},
        {"avx-512 without opmask state", with_avx512(full512, 0xC7), 4},
        {"avx-512 without zmm0-15 upper state", with_avx512(full512, 0xA7), 4},
        {"avx-512 without zmm16-31 state", with_avx512(full512, 0x67), 4},
        {"avx-512 without OSXSAVE", edit(with_avx512(full512), [](auto& r) { r.ecx1 &= ~kOsxsave; }), 2},
        {"avx-512 f without avx2", edit(with_avx512(full512), [](auto& r) { r.ebx7 &= ~kAvx2; }), 3},
        {"avx-512 f cd pf er without dq", with_avx512(kCd | kPf | kEr), 5},
        {"avx-512 f cd dq pf er without bw vl", with_avx512(kCd | kDq | kPf | kEr), 5},
        {"avx-512 f cd dq bw pf er without vl", with_avx512(kCd | kDq | kBw | kPf | kEr), 5},
        {"avx-512 f cd dq only", with_avx512(kCd | kDq), 4},
        {"avx-512 f pf er without cd", with_avx512(kPf | kEr | kDq | kBw | kVl), 4},
        {"avx-512 f only", with_avx512(0), 4},
        {"avx-512 f only, no avx2 extras", edit(with_avx512(0), [](auto& r) { r.ecx1 &= ~kF16c; }), 3},
        {"level 7", level7(), 7},
        {"level 7 bits without sub-leaf 1", edit(level7(), [](auto& r) { r.eax7 = 0; }), 6},
        {"level 7 bits, sub-leaf count negative", edit(level7(), [](auto& r) { r.eax7 = 0x80000001u; }), 6},
        {"level 7 without amx-tile", level7(0, kAmxTile), 6},
        {"level 7 without fp16", level7(0, kFp16), 6},
        {"level 7 without bf16", level7(0, 0, kBf16), 6},
        {"level 7 without avx-vnni", level7(0, 0, kAvxVnni), 6},
        {"level 7 without bitalg", level7(kBitalg), 6},
        {"level 7 without vpopcntdq", level7(kVpopcnt), 6},
        {"level 7 without vbmi2", level7(kVbmi2), 6},
        {"level 7 extras without bw", edit(level7(), [](auto& r) { r.ebx7 &= ~kBw; }), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::detect_simd_level(c.regs), c.level) << c.name;
    }
}

// Levels 0-1 use the sse2 variant, 2-3 sse42 and 4-5 avx2, and 6-7 use avx512. The lane widths are
// 4, 8 and 16.
TEST(SimdLevel, DispatchRuleAndWidth) {
    const struct {
        SimdLevel level;
        SimdVariant variant;
        int32_t width;
    } rules[] = {{0, SimdVariant::sse2, 4},  {1, SimdVariant::sse2, 4},   {2, SimdVariant::sse42, 4},
                 {3, SimdVariant::sse42, 4}, {4, SimdVariant::avx2, 8},   {5, SimdVariant::avx2, 8},
                 {6, SimdVariant::avx512, 16}, {7, SimdVariant::avx512, 16}};
    for (const auto& r : rules) {
        EXPECT_EQ(platform::simd_variant(r.level), r.variant) << r.level;
        EXPECT_EQ(platform::simd_width(r.level), r.width) << r.level;
    }
}

// The real registers agree with the compiler runtime's own feature checks, so the reader
// reads the right leaves (under emulation this picks the narrower levels for real).
TEST(SimdLevel, RealProcessorMatchesRuntimeFeatureChecks) {
    const SimdLevel level = platform::detect_simd_level();
    ASSERT_GE(level, 0);
    ASSERT_LE(level, 7);
    // Readies the compiler runtime's feature data before any __builtin_cpu_supports call.
    __builtin_cpu_init();
    EXPECT_EQ(level >= 2, __builtin_cpu_supports("sse4.2") != 0);
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    // Level 6 or above must match exactly the five AVX-512 subsets level 6 requires.
    EXPECT_EQ(level >= 6, avx512);
    if (level >= 4) {
        EXPECT_TRUE(__builtin_cpu_supports("avx2"));
        EXPECT_TRUE(__builtin_cpu_supports("fma"));
    }
    if (level >= 3) {
        EXPECT_TRUE(__builtin_cpu_supports("avx"));
    }
    EXPECT_EQ(level >= 2, bool(__builtin_cpu_supports("sse4.2")));
    EXPECT_EQ(platform::detect_simd_level(), level) << "detection is repeatable";
    // This depends on SimdVariant comparing in ladder order: a variant is supported exactly when
    // the detected level's variant is at least that one.
    for (SimdVariant v : {SimdVariant::sse2, SimdVariant::sse42, SimdVariant::avx2, SimdVariant::avx512}) {
        EXPECT_EQ(platform::simd_variant_supported(v), platform::simd_variant(level) >= v);
    }
}

namespace {
// These count detector calls across the whole test, so the expected counts hold only if it runs
// once per process.
std::atomic<int> detections_a{0};
std::atomic<int> detections_b{0};
SimdLevel detect_a() {
    ++detections_a;
    return 4;
}
SimdLevel detect_b() {
    ++detections_b;
    return 6;
}
}  // namespace

TEST(SimdLevel, EachCacheDetectsOnceAndIndependently) {
    // -1 marks a cache that has not been filled.
    platform::SimdLevelCache a{-1};
    platform::SimdLevelCache b{-1};
    EXPECT_EQ(platform::init_simd_level(a, &detect_a), 4);
    EXPECT_EQ(platform::init_simd_level(a, &detect_a), 4);
    EXPECT_EQ(detections_a.load(), 1);
    EXPECT_EQ(detections_b.load(), 0) << "the first set's detection filled only its own cache";
    EXPECT_EQ(b.load(), -1);

    std::vector<std::thread> threads;
    // Four threads race on the empty cache. The detector may run more than once, but every caller
    // must get 6.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_EQ(platform::init_simd_level(b, &detect_b), 6); });
    for (auto& t : threads) t.join();
    EXPECT_GE(detections_b.load(), 1);
    EXPECT_EQ(b.load(), 6);
    const int after = detections_b.load();
    EXPECT_EQ(platform::init_simd_level(b, &detect_b), 6);
    // Once the cache holds a level, init_simd_level returns it without calling the detector.
    EXPECT_EQ(detections_b.load(), after) << "a filled cache never detects again";
    EXPECT_EQ(detections_a.load(), 1);
}
