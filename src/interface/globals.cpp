#include "interface/globals.h"

// The log first: the disks trace through it until the very end.
CSkpLog g_log;
char g_logFolder[264] = {};
CTaxDiskV1 g_diskV1;
CTaxDiskV2 g_diskV2;
CProxyClient g_proxy;
std::uint32_t g_lastError = 0;

CTaxDisk* SelectDisk(unsigned char diskType) {
    if (diskType == 0) return &g_diskV1;
    if (diskType == 1) return &g_diskV2;
    return nullptr;
}
