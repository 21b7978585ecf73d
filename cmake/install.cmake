# What `cmake --install` puts in place. On Linux: the library with its soname
# links, the header, skptool and skp-emulator, their man pages, kavro_skp.pc,
# the CMake package KAVRO_SKP (target KAVRO_SKP::KAVRO_SKP) and the udev rule
# for the disk's sg node. On Windows everything lies in one folder, as the
# zip holds it: the DLL, its import libraries (MinGW and MSVC) and .def, the
# header, the tools, the README and LICENSE, and a CMake package in cmake/.
include(CMakePackageConfigHelpers)

# The header for consumers of the target; installed, INCLUDES DESTINATION
# below names its folder.
target_include_directories(KAVRO_SKP INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

if(WIN32)
  # The import libraries are the ones made from the .def (cmake/windows_import.cmake),
  # not the linker's: on x86 only those bind the decorated names.
  install(TARGETS KAVRO_SKP RUNTIME DESTINATION .)
  install(FILES ${SKP_MINGW_IMPLIB} ${SKP_MSVC_IMPLIB} DESTINATION .)
  install(FILES ${SKP_IMPORT_DEF} DESTINATION . RENAME KAVRO_SKP.def)
  install(FILES ${PROJECT_SOURCE_DIR}/include/kavro_skp.h ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(TARGETS skptool skp-emulator RUNTIME DESTINATION .)
  # find_package(KAVRO_SKP) with the unpacked zip on CMAKE_PREFIX_PATH (its
  # cmake/ folder): MinGW and MSVC-style consumers.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/KAVRO_SKPConfig.cmake.in
    ${PROJECT_BINARY_DIR}/windows/KAVRO_SKPConfig.cmake @ONLY)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/windows/KAVRO_SKPConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/windows/KAVRO_SKPConfig.cmake
    ${PROJECT_BINARY_DIR}/windows/KAVRO_SKPConfigVersion.cmake DESTINATION cmake)
  return()
endif()

install(TARGETS KAVRO_SKP EXPORT KAVRO_SKPTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kavro_skp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS skptool skp-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/skptool.1 ${PROJECT_SOURCE_DIR}/docs/man/skp-emulator.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config, relocatable: the prefix is found from the .pc file's folder,
# so an install with --prefix or DESTDIR, and the Debian package, are right.
file(RELATIVE_PATH SKP_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" SKP_PC_PREFIX_FROM_PCDIR "${SKP_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/kavro_skp.pc.in ${PROJECT_BINARY_DIR}/kavro_skp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavro_skp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package: find_package(KAVRO_SKP) gives KAVRO_SKP::KAVRO_SKP.
set(SKP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KAVRO_SKP)
install(EXPORT KAVRO_SKPTargets NAMESPACE KAVRO_SKP:: DESTINATION ${SKP_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/KAVRO_SKPConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KAVRO_SKPConfig.cmake INSTALL_DESTINATION ${SKP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KAVRO_SKPConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KAVRO_SKPConfig.cmake ${PROJECT_BINARY_DIR}/KAVRO_SKPConfigVersion.cmake
  DESTINATION ${SKP_CMAKE_DIR})

# The udev rule: udev reads /usr/lib/udev/rules.d (the Debian package's
# place) and /etc/udev/rules.d, not /usr/local.
set(SKP_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rule is installed (relative to the prefix, or absolute)")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-kavro-skp.rules DESTINATION ${SKP_UDEV_RULES_DIR})
