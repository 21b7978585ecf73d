# The MinGW-w64 cross-build shared by mingw-x86_64.cmake and
# mingw-i686.cmake, which set CMAKE_SYSTEM_PROCESSOR and SKP_MINGW_TRIPLET
# (e.g. x86_64-w64-mingw32) and include this file.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${SKP_MINGW_TRIPLET}-gcc-posix ${SKP_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${SKP_MINGW_TRIPLET}-g++-posix ${SKP_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SKP_MINGW_TRIPLET}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${SKP_MINGW_TRIPLET}-gcc-ar-posix ${SKP_MINGW_TRIPLET}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${SKP_MINGW_TRIPLET}-gcc-ranlib-posix ${SKP_MINGW_TRIPLET}-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${SKP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's flow-based bounds warnings misfire on libstdc++ inlines for the
# 32-bit target (vector range insert); they stay warnings here and remain
# errors in the native builds, which compile the same code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-error=array-bounds -Wno-error=stringop-overflow")

# Test programs run under Wine.
find_program(SKP_WINE NAMES wine)
if(SKP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SKP_WINE})
endif()
