# SIMD kernel variants. A kernel is written once as a template over its lane count; one
# translation unit per variant instantiates it inside a namespace of that variant. Each
# variant unit is compiled with its own instruction-set flags and the macros
# TELLUS_SIMD_LANES (16, 8, 4) and TELLUS_SIMD_NS (the variant namespace).
set(TELLUS_SIMD_VARIANTS avx512 avx2 sse42 sse2)
set(TELLUS_SIMD_LANES_avx512 16)
set(TELLUS_SIMD_LANES_avx2 8)
set(TELLUS_SIMD_LANES_sse42 4)
set(TELLUS_SIMD_LANES_sse2 4)
set(TELLUS_SIMD_FLAGS_avx512 -mavx512f -mavx512cd -mavx512dq -mavx512bw -mavx512vl -mavx2 -mfma -mf16c -mpopcnt -msse4.2)
set(TELLUS_SIMD_FLAGS_avx2 -mavx2 -mfma -mf16c -mpopcnt -msse4.2)
set(TELLUS_SIMD_FLAGS_sse42 -msse4.2 -mpopcnt)
set(TELLUS_SIMD_FLAGS_sse2 -mno-sse3)

# tellus_simd_variants(<target> <variant-source>...): compiles each source once per variant
# and adds the objects to <target>.
function(tellus_simd_variants target)
  foreach(variant ${TELLUS_SIMD_VARIANTS})
    set(objlib ${target}_${variant})
    add_library(${objlib} OBJECT ${ARGN})
    target_include_directories(${objlib} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${objlib} PRIVATE ${TELLUS_SIMD_FLAGS_${variant}})
    target_compile_definitions(${objlib} PRIVATE
      TELLUS_SIMD_LANES=${TELLUS_SIMD_LANES_${variant}} TELLUS_SIMD_NS=${variant})
    target_link_libraries(${objlib} PRIVATE TBB::tbb)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objlib}>)
  endforeach()
endfunction()
