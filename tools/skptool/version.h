// `skptool --version`: the tool's version and the build of the library it
// loads, read from the library's file (the exports carry no version).
#pragma once

#include <string>

namespace skptool {

class Library;

// "1.0.0": the version this skptool was built as.
const char* ToolVersion();

// The build ident kept in a library file ("KAVRO_SKP 1.0.0 built Mmm dd yyyy
// hh:mm:ss"), or "" when the file holds none or cannot be read.
std::string LibraryBuild(const std::string& file);

// Prints the versions; the exit code (the library could not be loaded: 3).
int PrintVersion(const std::string& explicitLibrary, const std::string& argv0);

}  // namespace skptool
