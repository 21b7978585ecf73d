// All module state, in one place so that the order of construction (top to
// bottom in globals.cpp) and destruction (reverse) is visible.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/tax_disk_v1.h"
#include "device/tax_disk_v2.h"
#include "log/skp_log.h"
#include "proxy/proxy_client.h"

namespace skp {

extern CTaxDiskV1 g_diskV1;
extern CTaxDiskV2 g_diskV2;
extern CProxyClient g_proxy;
// The last status, kept per thread as the systems' own last-error values
// are: a store sets the calling thread's value and the process's (the last
// store of any thread wins there); a read gives the calling thread's value,
// or the process's when the thread has stored none. No lock.
class CLastStatus {
public:
    CLastStatus() = default;
    CLastStatus(const CLastStatus&) = delete;
    CLastStatus& operator=(const CLastStatus&) = delete;
    CLastStatus& operator=(std::uint32_t status) noexcept {
        Store(status);
        return *this;
    }
    operator std::uint32_t() const noexcept { return ForThisThread(); }
    void Store(std::uint32_t status) noexcept;
    std::uint32_t ForThisThread() const noexcept;
    std::uint32_t OfProcess() const noexcept { return process_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> process_{0};
};
extern CLastStatus g_lastError;

// Result codes of the exports.
inline constexpr int kOk = 0;
inline constexpr int kErrDevice = -1;
inline constexpr int kErrNotOpen = -2;
inline constexpr int kErrArgument = -3;
inline constexpr int kErrProxy = -4;

}  // namespace skp
