// The RTC channel: one request to the disk's RTC module and its answer, the
// module's random and key state, and the time block handed from the
// generation-2 module to the generation-1 module.
#include <cstring>
#include <vector>

#include "text/hex_text.h"
#include "interface/device_info.h"
#include "interface/globals.h"
#include "kavro_skp.h"
#include "records/number_base.h"
#include "rtc/rtc_frame.h"

namespace {

// A time block is 32 bytes, the data of a "SETTB" frame at most 56 bytes.
constexpr std::size_t kTimeBlockBytes = 32;
constexpr std::size_t kRandomBytes = 16;

int RtcOperate(unsigned char diskType, unsigned char length, const unsigned char* request,
               unsigned char* lead, unsigned char* answer) {
    if (diskType > 1 || request == nullptr || lead == nullptr || answer == nullptr) return kErrArgument;
    CTaxDisk* disk = SelectDisk(diskType);
    if (disk == nullptr) return kErrArgument;
    if (!disk->IsOpen()) return kErrNotOpen;

    std::uint32_t result = diskType == 0 ? g_diskV1.RtcChannel(*lead, request, length)
                                         : g_diskV2.RtcChannel(*lead, request, length);
    if (StoreResult(result) != kOk) return kErrDevice;

    std::vector<unsigned char> buffer(kRtcAnswerBuffer, 0);
    std::size_t received = buffer.size();
    result = diskType == 0 ? g_diskV1.ReadAnswer(0, buffer.data(), received)
                           : g_diskV2.ReadAnswer(0, buffer.data(), received);
    if (StoreResult(result) != kOk) return kErrDevice;

    // The lead byte carries the length back, so only its low byte counts.
    const std::size_t kept = received % 256;
    *lead = static_cast<unsigned char>(kept);
    std::memcpy(answer, buffer.data(), kept);
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_RTCOperate(unsigned char DiskType, unsigned char length,
                                            unsigned char* request, unsigned char* lead,
                                            unsigned char* answer) {
    return GuardedExport([&] { return RtcOperate(DiskType, length, request, lead, answer); });
}

extern "C" TC_API int TC_CALL TC_GetRTCRand(unsigned char DiskType, char* out) {
    return GuardedExport([&] {
        if (DiskType > 1 || out == nullptr) return kErrArgument;
        unsigned char request[sizeof kRtcRandomRequest];
        std::memcpy(request, kRtcRandomRequest, sizeof request);
        unsigned char lead = kRtcLeadRandom;
        unsigned char answer[256] = {};
        const int rc = RtcOperate(DiskType, sizeof request, request, &lead, answer);
        if (rc != kOk) return rc;
        // 32 characters even for a shorter answer: the rest of the buffer is zero.
        BytesToHexText(answer, kRandomBytes, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_QueryRTCKeyState(unsigned char DiskType, char* out) {
    return GuardedExport([&] {
        if (out == nullptr) return kErrArgument;
        out[0] = '\0';
        if (DiskType > 1) return kErrArgument;
        unsigned char request[sizeof kRtcKeyStateRequest];
        std::memcpy(request, kRtcKeyStateRequest, sizeof request);
        unsigned char lead = kRtcLeadKeyState;
        unsigned char answer[256] = {};
        const int rc = RtcOperate(DiskType, sizeof request, request, &lead, answer);
        if (rc != kOk) return rc;
        BytesToHexText(answer, lead, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetRTCTime(char* out) {
    return GuardedExport([&] {
        if (out == nullptr) return kErrArgument;
        if (!g_diskV1.IsOpen() || !g_diskV2.IsOpen()) return kErrNotOpen;

        // The block is bound to the random of the module that will take it.
        char random[2 * kRandomBytes + 1] = {};
        int rc = TC_GetRTCRand(0, random);
        if (rc != kOk) return rc;
        unsigned char randomBytes[kRandomBytes] = {};
        std::uint32_t count = 0;
        ParseHexText(random, count, randomBytes);

        unsigned char request[kRtcTimeRequestLength];
        BuildTimeRequest(randomBytes, request);
        unsigned char lead = kRtcLeadRead;
        unsigned char answer[256] = {};
        rc = RtcOperate(1, sizeof request, request, &lead, answer);
        if (rc != kOk) return rc;
        std::uint32_t length = kTimeBlockBytes;
        HexTextLower(length, answer, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_SetRTCTime(char* data) {
    return GuardedExport([&] {
        if (data == nullptr) return kErrArgument;
        const std::size_t n = std::strlen(data);
        // More than 56 bytes would run over the sum bytes of the frame.
        if (n == 0 || n > 2 * kRtcPlainRoom) return kErrArgument;
        if (!g_diskV1.IsOpen()) return kErrNotOpen;

        unsigned char bytes[kRtcPlainRoom] = {};
        HexToBytes(data, n, bytes);
        unsigned char frame[kRtcFrameLength];
        if (!BuildPlainFrame("SETTB", bytes, (n + 1) / 2, frame)) return kErrArgument;
        unsigned char lead = kRtcLeadWrite;
        unsigned char answer[256] = {};
        const int rc = RtcOperate(0, sizeof frame, frame, &lead, answer);
        if (rc != kOk) return rc;
        if (answer[0] == kRtcYes) return kOk;
        g_lastError = kRtcRefusalBase + answer[1];
        return kErrDevice;
    });
}
