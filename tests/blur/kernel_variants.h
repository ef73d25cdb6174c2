// The box-blur kernel variants as the tests see them: each with its name and lane count, and
// only those the processor (or emulated processor) can execute.
#pragma once

#include "blur/kernels/box_blur.h"
#include "platform/simd_level.h"

#include <vector>

struct KernelVariant {
    const char* name;
    int lanes;
    blur_kernels::BoxBlurKernel run;
};

inline std::vector<KernelVariant> runnable_variants() {
    using platform::SimdVariant;
    std::vector<KernelVariant> out;
    for (SimdVariant v : {SimdVariant::avx512, SimdVariant::avx2, SimdVariant::sse42, SimdVariant::sse2})
        if (platform::simd_variant_supported(v))
            out.push_back({platform::simd_variant_name(v), platform::simd_width(v), blur_kernels::box_blur_variant(v)});
    return out;
}
