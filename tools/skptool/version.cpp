/*
 * Prints the tool's version and then the build of the library it loads. The tool's line comes
 * before the load, so it appears even when that fails. The build is found by searching the loaded
 * library's file for a marker, not by calling the library.
 */
#include "version.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "version/build_info.h"

#ifndef SKP_PROJECT_VERSION
#define SKP_PROJECT_VERSION "0.0.0"
#endif

namespace skptool {

const char* ToolVersion() { return SKP_PROJECT_VERSION; }

std::string LibraryBuild(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    if (!f) return "";
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const std::string marker = skp::kBuildIdentMarker;
    const std::size_t at = bytes.find(marker);
    if (at == std::string::npos) return "";
    // The marker must end in KAVRO_SKP and a space: stepping back 10 characters keeps them in the
    // ident, which runs to the next zero byte and may have at most 128 characters.
    const std::size_t begin = at + marker.size() - std::string("KAVRO_SKP ").size();
    const std::size_t end = bytes.find('\0', begin);
    if (end == std::string::npos || end - begin > 128) return "";
    return bytes.substr(begin, end - begin);
}

int PrintVersion(const std::string& explicitLibrary, const std::string& argv0) {
    std::printf("skptool %s\n", ToolVersion());
    Library lib;
    std::string error;
    if (!lib.Load(explicitLibrary, argv0, error)) {
        std::printf("library      not loaded: %s\n", error.c_str());
        return kExitNoLibrary;
    }
    const std::string build = LibraryBuild(lib.Path());
    std::printf("library      %s\n", lib.Path().c_str());
    std::printf("build        %s\n", build.empty() ? "unknown (the file holds no build ident)" : build.c_str());
    return kExitOk;
}

}  // namespace skptool
