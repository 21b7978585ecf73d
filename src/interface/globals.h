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
// The last status: one value for the process, the last store wins (threads
// store and read it without a lock).
extern std::atomic<std::uint32_t> g_lastError;

// Result codes of the exports.
inline constexpr int kOk = 0;
inline constexpr int kErrDevice = -1;
inline constexpr int kErrNotOpen = -2;
inline constexpr int kErrArgument = -3;
inline constexpr int kErrProxy = -4;

}  // namespace skp
