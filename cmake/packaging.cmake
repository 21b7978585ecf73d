# CPack: `cpack` in a Windows build folder (presets win64, win32) makes the
# zip of that architecture. The Debian packages are built from debian/ with
# debhelper (dpkg-buildpackage; scripts/stages/debian.sh), not with CPack.
set(CPACK_PACKAGE_NAME kavro-skp)
set(CPACK_PACKAGE_VENDOR KAVRO)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tax control disk interface library, skptool and skp-emulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The packages carry no debugging symbols (the build folders keep them).
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(SKP_WINDOWS_ARCH win64)
  else()
    set(SKP_WINDOWS_ARCH win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME KAVRO_SKP-${PROJECT_VERSION}-${SKP_WINDOWS_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()
