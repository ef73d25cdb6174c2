# One static library per subsystem folder. Every .cpp directly in the folder (and in its
# kernels/ subfolder, when the caller adds it) belongs to the library.
function(tellus_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND sources ${ARG_EXTRA_SOURCES})
  if(NOT sources)
    # A folder whose code has not landed yet, or that holds only headers.
    add_library(tellus_${name} INTERFACE)
    target_include_directories(tellus_${name} INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tellus_${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(tellus_${name} STATIC ${sources})
  target_include_directories(tellus_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tellus_${name} PUBLIC ${ARG_LIBS})
endfunction()

# A GoogleTest executable from every .cpp in the current test folder.
function(tellus_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE tellus_test_support ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Runs a test executable once more on emulated processors: without AVX-512 (Haswell), without
# AVX (Nehalem) and without SSE4.2 (Core 2), so the narrower kernel variants are chosen by real
# detection and any instruction they may not use kills the run. Only in builds without
# sanitizers.
function(tellus_add_emulated_cpu_tests target)
  cmake_parse_arguments(ARG "" "FILTER" "" ${ARGN})
  if(TELLUS_SANITIZE)
    return()
  endif()
  find_program(QEMU_X86_64 qemu-x86_64)
  if(NOT QEMU_X86_64)
    return()
  endif()
  set(filter_arg)
  if(ARG_FILTER)
    set(filter_arg --gtest_filter=${ARG_FILTER})
  endif()
  foreach(cpu Haswell Nehalem core2duo)
    add_test(NAME ${target}.emulated_${cpu}
             COMMAND ${QEMU_X86_64} -cpu ${cpu} $<TARGET_FILE:${target}> ${filter_arg})
    set_tests_properties(${target}.emulated_${cpu} PROPERTIES TIMEOUT 1200 LABELS emulated)
  endforeach()
endfunction()
