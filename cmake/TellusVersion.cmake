# The version is written twice: in project(VERSION) and as the TELLUS_VERSION_* macros of the
# public header, which hosts compile against. Configuring fails when the two differ, and the
# header is a configure dependency, so editing either one re-runs this check.
function(tellus_check_header_version header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} lines REGEX "^#define TELLUS_VERSION_(MAJOR|MINOR|PATCH) ")
  foreach(part MAJOR MINOR PATCH)
    set(found "")
    foreach(line ${lines})
      if(line MATCHES "^#define TELLUS_VERSION_${part} +([0-9]+)$")
        set(found ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT found STREQUAL PROJECT_VERSION_${part})
      message(FATAL_ERROR "${header}: TELLUS_VERSION_${part} is '${found}', "
                          "project(VERSION) says ${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
endfunction()
