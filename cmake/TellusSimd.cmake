# SIMD kernel variants. A kernel is written once as a template over its lane count; one
# translation unit per variant instantiates it inside a namespace of that variant. Each
# variant unit is compiled with its own instruction-set flags and the macros
# TELLUS_SIMD_LANES (16, 8, 4) and TELLUS_SIMD_NS (the variant namespace). The 4-lane source
# is built twice: for SSE4.2 and for plain SSE2 (processors below SSE4.2).

# Script mode: `cmake -DTELLUS_CHECK_VARIANT_SYMBOLS=1 -DNM=.. -DOBJECTS=a.o|b.o
# -DKERNEL_NAMESPACE=ns -DVARIANT=v -P TellusSimd.cmake` fails when an object defines a weak
# or vague-linkage symbol (inline function, template instance, guard, vtable...) outside
# ns::v. The linker keeps one copy of such a symbol for the whole program, so a copy built
# for a wide instruction set could end up called by a narrower variant.
if(CMAKE_SCRIPT_MODE_FILE AND TELLUS_CHECK_VARIANT_SYMBOLS)
  string(LENGTH "${KERNEL_NAMESPACE}" ns_len)
  string(LENGTH "${VARIANT}" variant_len)
  # Itanium mangling: _Z, an optional special-name prefix (TV, TI, GV, Z for local
  # entities...), then the nested name N<len>ns<len>variant.
  set(own "^_Z[A-Z]*N${ns_len}${KERNEL_NAMESPACE}${variant_len}${VARIANT}")
  string(REPLACE "|" ";" objects "${OBJECTS}")
  set(bad "")
  set(weak_count 0)
  foreach(obj ${objects})
    execute_process(COMMAND ${NM} --defined-only -P ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm failed on ${obj}")
    endif()
    string(REPLACE "\n" ";" lines "${out}")
    foreach(line ${lines})
      if(line MATCHES "^([^ ]+) ([WwVvu]) ")
        set(symbol "${CMAKE_MATCH_1}")
        set(kind "${CMAKE_MATCH_2}")
        math(EXPR weak_count "${weak_count} + 1")
        # The one shared datum the compiler adds for unwinding: a pointer to the C++
        # personality routine, the same in every object, holding no code of the variant.
        if(NOT symbol MATCHES "${own}" AND NOT symbol STREQUAL "DW.ref.__gxx_personality_v0")
          string(APPEND bad "  ${symbol} (${kind}) in ${obj}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  if(bad)
    message(FATAL_ERROR "shared symbols outside ${KERNEL_NAMESPACE}::${VARIANT}:\n${bad}")
  endif()
  message(STATUS "${weak_count} shared symbols, all inside ${KERNEL_NAMESPACE}::${VARIANT}")
  return()
endif()

set(TELLUS_SIMD_VARIANTS avx512 avx2 sse42 sse2)
set(TELLUS_SIMD_LANES_avx512 16)
set(TELLUS_SIMD_LANES_avx2 8)
set(TELLUS_SIMD_LANES_sse42 4)
set(TELLUS_SIMD_LANES_sse2 4)
set(TELLUS_SIMD_FLAGS_avx512 -mavx512f -mavx512cd -mavx512dq -mavx512bw -mavx512vl -mavx2 -mfma -mf16c -msse4.2)
set(TELLUS_SIMD_FLAGS_avx2 -mavx2 -mfma -mf16c -msse4.2)
set(TELLUS_SIMD_FLAGS_sse42 -msse4.2)
set(TELLUS_SIMD_FLAGS_sse2 -mno-sse3)

# tellus_simd_variants(<target> <variant-source>...): compiles each source once per variant
# (object library <target>_<variant>) and adds the objects to <target>.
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

set(TELLUS_SIMD_MODULE_FILE ${CMAKE_CURRENT_LIST_FILE})

# tellus_simd_symbol_check(NAME <test> OBJLIB <object-library> NAMESPACE <ns> VARIANT <v>):
# a test that runs the symbol check above over the objects of one object library.
function(tellus_simd_symbol_check)
  cmake_parse_arguments(ARG "" "NAME;OBJLIB;NAMESPACE;VARIANT" "" ${ARGN})
  add_test(NAME ${ARG_NAME}
           COMMAND ${CMAKE_COMMAND} -DTELLUS_CHECK_VARIANT_SYMBOLS=1 -DNM=${CMAKE_NM}
                   "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${ARG_OBJLIB}>,|>"
                   -DKERNEL_NAMESPACE=${ARG_NAMESPACE} -DVARIANT=${ARG_VARIANT}
                   -P ${TELLUS_SIMD_MODULE_FILE})
endfunction()

# tellus_simd_symbol_tests(<target> NAMESPACE <ns>): one such test per variant built by
# tellus_simd_variants(<target> ...), each requiring the namespace <ns>::<variant>.
function(tellus_simd_symbol_tests target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "" ${ARGN})
  foreach(variant ${TELLUS_SIMD_VARIANTS})
    tellus_simd_symbol_check(NAME ${target}.variant_symbols_${variant} OBJLIB ${target}_${variant}
                             NAMESPACE ${ARG_NAMESPACE} VARIANT ${variant})
  endforeach()
endfunction()
