# Cross-build for Windows with MinGW-w64 (x86_64-w64-mingw32, Debian's
# g++-mingw-w64-x86-64 / mingw-w64). The posix thread model is used so
# that std::thread and std::mutex exist; the shipped DLL links its runtime
# statically and so depends on system DLLs only.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SKP_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
