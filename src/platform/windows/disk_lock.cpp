// The cross-process lock of a disk on Windows: a named mutex whose name is
// made from the disk's interface path (hashed, as a name may hold no
// backslash and is limited in length). The system's disks use the global
// namespace, so that a service and a desktop session exclude each other;
// the bridge's disks, named from the server's port and the disk's path, use
// the session's own. A mutex whose holder died is handed over as abandoned,
// which counts as taken: the holder's process is gone. The mutex is made (or
// opened) for each command sequence and closed after it, so that a mutex
// that another user's process made, whose default security shuts this user
// out, counts as held only while that process drives the disk.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace skp::platform {

namespace {

std::uint64_t PathHash(const std::string& path) {
    // FNV-1a of the path in lower case: two spellings of a path are one disk.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        h ^= (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
        h *= 0x100000001b3ull;
    }
    return h;
}

class NamedMutexLock final : public DiskLock {
public:
    explicit NamedMutexLock(std::string name) : name_(std::move(name)) {}
    ~NamedMutexLock() override { Release(); }

    bool Acquire(int waitMs) override {
        if (held_ != nullptr) return true;
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
        for (;;) {
            HANDLE h = CreateMutexA(nullptr, FALSE, name_.c_str());
            if (h == nullptr) {
                // Another user's process made it and holds the disk now.
                if (GetLastError() != ERROR_ACCESS_DENIED) return false;
                if (Clock::now() >= deadline) return false;
                Sleep(1);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const DWORD r = WaitForSingleObject(h, left > 0 ? static_cast<DWORD>(left) : 0);
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
                held_ = h;
                return true;
            }
            CloseHandle(h);
            return false;
        }
    }

    void Release() override {
        if (held_ == nullptr) return;
        ReleaseMutex(held_);
        CloseHandle(held_);
        held_ = nullptr;
    }

private:
    std::string name_;
    HANDLE held_ = nullptr;
};

std::string MutexName(const char* space, const char* kind, const std::string& path) {
    char name[96];
    std::snprintf(name, sizeof name, "%s\\KAVRO_SKP-%s-%016llx", space, kind,
                  static_cast<unsigned long long>(PathHash(path)));
    return name;
}

}  // namespace

std::unique_ptr<DiskLock> SystemDiskLock(DiskHandle, const std::string& path) {
    return std::make_unique<NamedMutexLock>(MutexName("Global", "disk", path));
}

std::unique_ptr<DiskLock> BridgeDiskLock(int port, const std::string& path) {
    return std::make_unique<NamedMutexLock>(MutexName("Local", ("bridge-" + std::to_string(port)).c_str(), path));
}

}  // namespace skp::platform
