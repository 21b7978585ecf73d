// The library's folder as the log sees it inside the test program: the
// program's own folder (the DLL's version reads it at process attach).
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace skp::platform {

std::string LibraryFolder() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return "";
    std::string file(path, n);
    const auto cut = file.find_last_of("\\/");
    return cut == std::string::npos ? "" : file.substr(0, cut + 1);
}

}  // namespace skp::platform
