#include "interface/globals.h"

#include <cstring>
#include <string>

namespace skp {

// The log's own state (g_log, g_logFolder) lives with the log; nothing
// traces while module state is built or torn down.
CTaxDiskV1 g_diskV1;
CTaxDiskV2 g_diskV2;
CProxyClient g_proxy;
CLastStatus g_lastError;

namespace {
// The calling thread's last status, and whether it has stored one.
thread_local std::uint32_t t_lastStatus = 0;
thread_local bool t_lastStatusSet = false;
}  // namespace

void CLastStatus::Store(std::uint32_t status) noexcept {
    process_.store(status, std::memory_order_relaxed);
    t_lastStatus = status;
    t_lastStatusSet = true;
}

std::uint32_t CLastStatus::ForThisThread() const noexcept {
    return t_lastStatusSet ? t_lastStatus : OfProcess();
}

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
