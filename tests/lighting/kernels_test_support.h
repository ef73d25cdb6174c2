// Shared by the lighting kernel tests: the kernel variants as a test parameter, each skipped
// on a processor that cannot run it.
#pragma once

#include "lighting/kernels/lighting_variants.h"
#include "platform/simd_level.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace platform {
inline void PrintTo(SimdVariant v, std::ostream* os) { *os << simd_variant_name(v); }
}  // namespace platform

using platform::SimdVariant;

inline const SimdVariant kAllVariants[] = {SimdVariant::sse2, SimdVariant::sse42, SimdVariant::avx2,
                                           SimdVariant::avx512};

inline std::string variant_param_name(const testing::TestParamInfo<SimdVariant>& info) {
    return platform::simd_variant_name(info.param);
}

// A fixture parameterised by variant; `kernels` is that variant's table.
class KernelVariantTest : public testing::TestWithParam<SimdVariant> {
protected:
    void SetUp() override {
        if (!platform::simd_variant_supported(GetParam()))
            GTEST_SKIP() << platform::simd_variant_name(GetParam()) << " not supported here";
    }
    const lighting_kernels::KernelTable& kernels = lighting_kernels::kernel_table(GetParam());
};

#define INSTANTIATE_FOR_EVERY_VARIANT(suite) \
    INSTANTIATE_TEST_SUITE_P(Variants, suite, testing::ValuesIn(kAllVariants), variant_param_name)
