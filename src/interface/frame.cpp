// Opening and closing a disk, and the last status code as text.
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/hex_text.h"
#include "interface/bounded_output.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"

namespace skp {

namespace {

constexpr std::size_t kOpenAnswerSize = 65536;
constexpr std::size_t kDiskNumberBytes = 6;
static_assert(2 * kOpenAnswerSize + 1 == KAVRO_SKP_MAX_OPEN_DISK_OUT);

// The six bytes are split into 4 and 2 and copied raw, so a number read from them follows the
// machine's byte order: 12 34 56 78 reads as 0x78563412 on a little-endian one.
void KeepDiskNumber(CTaxDiskV1& disk, const unsigned char* answer) {
    // Held in the answer's byte order.
    std::memcpy(&disk.diskNumberHigh, answer, 4);
    std::memcpy(&disk.diskNumberLow, answer + 4, 2);
}
// Keeps nothing, so that OpenDisk can be one template for both generations.
void KeepDiskNumber(CTaxDiskV2&, const unsigned char*) {}

const char* ProductName(const CTaxDiskV1&) { return "DVQ-01"; }
const char* ProductName(const CTaxDiskV2&) { return "DVQ-02"; }

template <class Disk>
int OpenDisk(Disk& disk, char* out) {
    if (disk.OpenMatching("KAVRO", ProductName(disk), 0) != 0) return kErrDevice;
    // Zero-filled, so a short answer gives a disk number padded with zeros.
    std::vector<unsigned char> answer(kOpenAnswerSize, 0);
    std::size_t length = answer.size();
    if (StoreResult(disk.OpenDisk(answer.data(), length)) != kOk) return kErrDevice;
    // Refused before the disk number and selected application below are replaced, so the earlier
    // ones stay.
    if (length > answer.size()) return OutputTooLong();
    BytesToHexText(answer.data(), kDiskNumberBytes, disk.diskNumberText);
    KeepDiskNumber(disk, answer.data());
    disk.selectedApp = 0;
    BytesToHexText(answer.data(), length, out);
    g_proxy.Disconnect();  // the next proxy request starts a connection for this disk
    return kOk;
}

template <class Disk>
int CloseDisk(Disk& disk) {
    // The command goes to the disk before Close ends the object's use of it. If the command fails,
    // Close is not called and selectedApp is unchanged.
    if (StoreResult(disk.CloseDisk()) != kOk) return kErrDevice;
    disk.selectedApp = 0xFF;
    disk.Close();
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_OpenDisk(unsigned char DiskType, char* out) {
    return ExportOnDiskAnyState(
        DiskType, [&] { return out == nullptr ? kErrArgument : kOk; },
        [&](auto& disk) { return OpenDisk(disk, out); });
}

extern "C" TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType) {
    return ExportOnDiskAnyState(DiskType, [&](auto& disk) { return CloseDisk(disk); });
}

extern "C" TC_API void TC_CALL TC_GetLastErr(char* out) {
    Export([&] {
        if (out == nullptr) return;
        // Read once so that every test sees the same value. It has three forms: 0 gives 00, a
        // value with any of its top eight bits set gives eight digits, and others give 09 and four
        // digits, as 0xF101 gives 09f101.
        const std::uint32_t e = g_lastError;
        if (e == 0)
            std::snprintf(out, 3, "%.2x", 0u);
        else if (e & 0xFF000000u)
            std::snprintf(out, 9, "%.8x", static_cast<unsigned>(e));
        else
            std::snprintf(out, 9, "09%.4x", static_cast<unsigned>(e % 65535u));
    });
}

}  // namespace skp
