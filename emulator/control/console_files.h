// The web console's files and the OpenAPI document, built into the binary
// (console_files.cpp is generated from emulator/console/ at build time by
// emulator/control/embed_files.cmake): the console needs nothing but the
// emulator itself.
#pragma once

#include <cstddef>
#include <string>

namespace skp::emu::control {

struct EmbeddedFile {
    const char* name;  // "index.html", "console.js", "openapi.json", ...
    const char* type;  // its Content-Type
    const char* data;
    std::size_t size;
};

// nullptr when there is no file of that name.
const EmbeddedFile* FindConsoleFile(const std::string& name);

}  // namespace skp::emu::control
