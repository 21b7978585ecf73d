// Opening and closing a disk, and the last status code as text.
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/hex_text.h"
#include "interface/globals.h"
#include "kavro_skp.h"

namespace {

constexpr std::size_t kOpenAnswerSize = 65536;
constexpr std::size_t kDiskNumberBytes = 6;

void KeepDiskNumber(CTaxDiskV1& disk, const unsigned char* answer) {
    // Held in the answer's byte order.
    std::memcpy(&disk.diskNumberHigh, answer, 4);
    std::memcpy(&disk.diskNumberLow, answer + 4, 2);
}
void KeepDiskNumber(CTaxDiskV2&, const unsigned char*) {}

template <class Disk>
int OpenDisk(Disk& disk, const char* product, char* out) {
    if (disk.OpenMatching("KAVRO", product, 0) != 0) return kErrDevice;
    // Zero-filled, so a short answer gives a disk number padded with zeros.
    std::vector<unsigned char> answer(kOpenAnswerSize, 0);
    std::size_t length = answer.size();
    g_lastError = disk.OpenDisk(answer.data(), length);
    if (g_lastError != 0) return kErrDevice;
    BytesToHexText(answer.data(), kDiskNumberBytes, disk.diskNumberText);
    KeepDiskNumber(disk, answer.data());
    disk.selectedApp = 0;
    BytesToHexText(answer.data(), length, out);
    g_proxy.Disconnect();  // the next proxy request starts a connection for this disk
    return kOk;
}

template <class Disk>
int CloseDisk(Disk& disk) {
    g_lastError = disk.CloseDisk();
    if (g_lastError != 0) return kErrDevice;
    disk.selectedApp = 0xFF;
    disk.Close();
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_OpenDisk(unsigned char DiskType, char* out) {
    try {
        if (out == nullptr) return kErrArgument;
        if (DiskType == 0) return OpenDisk(g_diskV1, "DVQ-01", out);
        if (DiskType == 1) return OpenDisk(g_diskV2, "DVQ-02", out);
        return kErrArgument;
    } catch (...) {
        return kErrDevice;
    }
}

extern "C" TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType) {
    try {
        if (DiskType == 0) return CloseDisk(g_diskV1);
        if (DiskType == 1) return CloseDisk(g_diskV2);
        return kErrArgument;
    } catch (...) {
        return kErrDevice;
    }
}

extern "C" TC_API void TC_CALL TC_GetLastErr(char* out) {
    if (out == nullptr) return;
    const std::uint32_t e = g_lastError;
    if (e == 0)
        std::snprintf(out, 3, "%.2x", 0u);
    else if (e & 0xFF000000u)
        std::snprintf(out, 9, "%.8x", static_cast<unsigned>(e));
    else
        std::snprintf(out, 9, "09%.4x", static_cast<unsigned>(e % 65535u));
}
