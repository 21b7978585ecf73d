#include "interface/globals.h"

#include <cstring>
#include <string>

namespace skp {

// The log's own state (g_log, g_logFolder) lives with the log; nothing
// traces while module state is built or torn down.
CTaxDiskV1 g_diskV1;
CTaxDiskV2 g_diskV2;
CProxyClient g_proxy;
std::atomic<std::uint32_t> g_lastError{0};

// Right after the disk objects: both learn the library's own folder at load
// (nothing else happens; no device is touched). A folder that does not fit
// the 260-character field is left empty, which sends the log to the fallback.
namespace {
struct ModuleFolderAtLoad {
    ModuleFolderAtLoad() {
        const std::string folder = skp::platform::LibraryFolder();
        if (folder.size() >= sizeof g_diskV1.moduleFolder) return;
        std::memcpy(g_diskV1.moduleFolder, folder.c_str(), folder.size() + 1);
        std::memcpy(g_diskV2.moduleFolder, folder.c_str(), folder.size() + 1);
    }
};
const ModuleFolderAtLoad g_moduleFolderAtLoad;
}  // namespace

}  // namespace skp
