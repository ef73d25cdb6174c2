# Install rules: the shared library, its header, a CMake package (find_package(tellus), target
# tellus::tellus) and a pkg-config file (tellus.pc). Both package files find everything
# relative to where they are installed, so an installed tree may be moved or copied whole.
include(CMakePackageConfigHelpers)

set(TELLUS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tellus)

install(TARGETS tellus EXPORT tellusTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
# The helper process that reads mesh files: the library looks for it in its own folder.
install(TARGETS tellus-mesh-reader RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/tellus/tellus.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tellus COMPONENT Development)

# CMake package. The targets file names only tellus::tellus: the libraries the installed
# library needs at run time are its own dependencies, so the package finds none of them.
install(EXPORT tellusTargets NAMESPACE tellus:: FILE tellusTargets.cmake
        DESTINATION ${TELLUS_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tellusConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tellusConfig.cmake
                              INSTALL_DESTINATION ${TELLUS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tellusConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tellusConfig.cmake ${PROJECT_BINARY_DIR}/tellusConfigVersion.cmake
        DESTINATION ${TELLUS_CMAKE_DIR} COMPONENT Development)

# pkg-config file. Its prefix is found from its own folder (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TELLUS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TELLUS_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TELLUS_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  # From <prefix>/<libdir>/pkgconfig back up to <prefix>: one ".." per folder.
  string(REGEX REPLACE "[^/]+" ".." pc_to_prefix "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(TELLUS_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(TELLUS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TELLUS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tellus.pc.in ${PROJECT_BINARY_DIR}/tellus.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tellus.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
