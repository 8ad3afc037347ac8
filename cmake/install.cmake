# Install rules: the library and the host platform library, their public
# headers (vsan.h, vsan_platform.h, vsan_host.h), a pkg-config file and a CMake package
# (find_package(vsan)).
include(CMakePackageConfigHelpers)

install(TARGETS vsan vsan_platform EXPORT vsanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vsan.h ${PROJECT_SOURCE_DIR}/include/vsan_platform.h
  ${PROJECT_SOURCE_DIR}/platform/host/vsan_host.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(VSAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vsan)
install(EXPORT vsanTargets NAMESPACE vsan:: DESTINATION ${VSAN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vsanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vsanConfig.cmake
  INSTALL_DESTINATION ${VSAN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vsanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vsanConfig.cmake ${PROJECT_BINARY_DIR}/vsanConfigVersion.cmake
  DESTINATION ${VSAN_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so an installed tree
# can be moved.
file(RELATIVE_PATH VSAN_PC_TO_PREFIX
  /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" VSAN_PC_TO_PREFIX "${VSAN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vsan.pc.in ${PROJECT_BINARY_DIR}/vsan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vsan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET vsan_sim_testing)
  configure_file(${PROJECT_SOURCE_DIR}/sim/testing/vsan-sim-testing.pc.in ${PROJECT_BINARY_DIR}/vsan-sim-testing.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vsan-sim-testing.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
