// The bridge's disks are locked across processes by the system's means
// (disk_lock.cpp), named from the server's port and the disk's path.
#include "platform/bridge_disk_bus.h"

namespace skp::platform {

std::unique_ptr<DiskLock> BridgeDiskBus::MakeLock(DiskHandle, const std::string& path) {
    int port = 0;
    {
        MutexGuard g(lock_);
        port = port_;
    }
    // The port alone, not the host: 127.0.0.1, localhost and [::1] may name
    // one server, and two servers sharing a lock only wait for each other.
    return BridgeDiskLock(port, path);
}

}  // namespace skp::platform
