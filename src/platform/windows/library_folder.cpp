// The folder of the loaded library file, taken at process attach.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace skp::platform {

namespace {

char g_libraryFolder[MAX_PATH + 1] = {};
bool g_libraryFolderKnown = false;

// Drive and folder of the module that holds this code, ending in a backslash.
void ReadLibraryFolder(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return;  // failed or cut short: unknown
    DWORD cut = n;
    while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/') --cut;
    if (cut == 0) return;
    path[cut] = '\0';
    std::memcpy(g_libraryFolder, path, cut + 1);
    g_libraryFolderKnown = true;
}

}  // namespace

void RecordLibraryFolder(void* module);

std::string LibraryFolder() {
    if (!g_libraryFolderKnown) {
        // Before process attach has run (static initialisers) or when the
        // code is linked into a program: look the module up by address.
        HMODULE self = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(&g_libraryFolder), &self))
            ReadLibraryFolder(self);
    }
    return g_libraryFolderKnown ? std::string(g_libraryFolder) : std::string();
}

void RecordLibraryFolder(void* module) { ReadLibraryFolder(static_cast<HMODULE>(module)); }

}  // namespace skp::platform

// Only records the folder; nothing else happens at load.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Thread notifications stay on: the static runtime's thread-local data
    // relies on them.
    if (reason == DLL_PROCESS_ATTACH) skp::platform::RecordLibraryFolder(instance);
    return TRUE;
}
