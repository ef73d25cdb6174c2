// The box-blur kernel variants as the tests see them: each with the processor support it
// needs, so a test runs only the variants the machine (or emulated processor) can execute.
#pragma once

#include "blur/kernels/box_blur.h"

#include <cstdint>
#include <vector>

using BoxBlurKernel = void (*)(const float*, float*, int32_t, int32_t, float, int32_t, int32_t);

struct KernelVariant {
    const char* name;
    int lanes;
    BoxBlurKernel run;
    bool supported;
};

inline std::vector<KernelVariant> kernel_variants() {
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool sse42 = __builtin_cpu_supports("sse4.2");
    return {{"avx512", 16, &fastblur::kernels::avx512::box_blur_transposed, avx512},
            {"avx2", 8, &fastblur::kernels::avx2::box_blur_transposed, avx2},
            {"sse42", 4, &fastblur::kernels::sse42::box_blur_transposed, sse42},
            {"sse2", 4, &fastblur::kernels::sse2::box_blur_transposed, true}};
}

// The variants this processor runs.
inline std::vector<KernelVariant> runnable_variants() {
    std::vector<KernelVariant> out;
    for (const KernelVariant& v : kernel_variants())
        if (v.supported) out.push_back(v);
    return out;
}
