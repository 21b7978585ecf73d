// The RTC channel: one request to the disk's RTC module and its answer, the
// module's random and key state, and the time block handed from the
// generation-2 module to the generation-1 module.
#include <cstring>
#include <vector>

#include "text/hex_text.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "records/number_base.h"
#include "rtc/rtc_frame.h"

namespace skp {

namespace {

// A time block is 32 bytes, the data of a "SETTB" frame at most 56 bytes.
constexpr std::size_t kTimeBlockBytes = 32;
constexpr std::size_t kRandomBytes = 16;
static_assert(2 * kRandomBytes + 1 == KAVRO_SKP_MAX_GET_RTC_RAND_OUT);
static_assert(2 * kTimeBlockBytes + 1 == KAVRO_SKP_MAX_GET_RTC_TIME_OUT);
// The answer's length comes back in one byte.
static_assert(KAVRO_SKP_MAX_RTC_OPERATE_ANSWER == 255 && 2 * 255 + 1 == KAVRO_SKP_MAX_QUERY_RTC_KEY_STATE_OUT);

// One request to the module of an open disk and its answer; the lead byte
// goes out with the request and carries the answer's length back.
template <class Disk>
int RtcOperate(Disk& disk, unsigned char length, const unsigned char* request, unsigned char* lead,
               unsigned char* answer) {
    if (StoreResult(disk.RtcChannel(*lead, request, length)) != kOk) return kErrDevice;

    std::vector<unsigned char> buffer(kRtcAnswerBuffer, 0);
    std::size_t received = buffer.size();
    if (StoreResult(disk.ReadAnswer(0, buffer.data(), received)) != kOk) return kErrDevice;

    // The lead byte carries the length back, so only its low byte counts.
    const std::size_t kept = received % 256;
    *lead = static_cast<unsigned char>(kept);
    std::memcpy(answer, buffer.data(), kept);
    return kOk;
}

// The module's random of an open disk as 32 upper-case hexadecimal characters.
template <class Disk>
int ModuleRandom(Disk& disk, char* out) {
    unsigned char request[sizeof kRtcRandomRequest];
    std::memcpy(request, kRtcRandomRequest, sizeof request);
    unsigned char lead = kRtcLeadRandom;
    unsigned char answer[256] = {};
    const int rc = RtcOperate(disk, sizeof request, request, &lead, answer);
    if (rc != kOk) return rc;
    // 32 characters even for a shorter answer: the rest of the buffer is zero.
    BytesToHexText(answer, kRandomBytes, out);
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_RTCOperate(unsigned char DiskType, unsigned char length,
                                            const unsigned char* request, unsigned char* lead,
                                            unsigned char* answer) {
    return ExportOnDisk(
        DiskType, [&] { return request == nullptr || lead == nullptr || answer == nullptr ? kErrArgument : kOk; },
        [&](auto& disk) { return RtcOperate(disk, length, request, lead, answer); });
}

extern "C" TC_API int TC_CALL TC_GetRTCRand(unsigned char DiskType, char* out) {
    return ExportOnDisk(
        DiskType, [&] { return out == nullptr ? kErrArgument : kOk; },
        [&](auto& disk) { return ModuleRandom(disk, out); });
}

extern "C" TC_API int TC_CALL TC_QueryRTCKeyState(unsigned char DiskType, char* out) {
    const auto checks = [&] {
        if (out == nullptr) return kErrArgument;
        out[0] = '\0';
        return kOk;
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) {
        unsigned char request[sizeof kRtcKeyStateRequest];
        std::memcpy(request, kRtcKeyStateRequest, sizeof request);
        unsigned char lead = kRtcLeadKeyState;
        unsigned char answer[256] = {};
        const int rc = RtcOperate(disk, sizeof request, request, &lead, answer);
        if (rc != kOk) return rc;
        BytesToHexText(answer, lead, out);
        return kOk;
    });
}

// Both disks must be open: the block comes from the generation-2 module and
// is bound to the random of the generation-1 module that will take it.
extern "C" TC_API int TC_CALL TC_GetRTCTime(char* out) {
    return ExportOnV1([&] { return out == nullptr ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& taker) {
                          return ExportOnV2([&](CTaxDiskV2& giver) {
                              char random[2 * kRandomBytes + 1] = {};
                              int rc = ModuleRandom(taker, random);
                              if (rc != kOk) return rc;
                              unsigned char randomBytes[kRandomBytes] = {};
                              std::uint32_t count = 0;
                              ParseHexText(random, count, randomBytes);

                              unsigned char request[kRtcTimeRequestLength];
                              BuildTimeRequest(randomBytes, request);
                              unsigned char lead = kRtcLeadRead;
                              unsigned char answer[256] = {};
                              rc = RtcOperate(giver, sizeof request, request, &lead, answer);
                              if (rc != kOk) return rc;
                              std::uint32_t length = kTimeBlockBytes;
                              HexTextLower(length, answer, out);
                              return kOk;
                          });
                      });
}

extern "C" TC_API int TC_CALL TC_SetRTCTime(const char* data) {
    const auto checks = [&] {
        if (data == nullptr) return kErrArgument;
        const std::size_t n = std::strlen(data);
        // More than 56 bytes would run over the sum bytes of the frame.
        return n == 0 || n > 2 * kRtcPlainRoom ? kErrArgument : kOk;
    };
    return ExportOnV1(checks, [&](CTaxDiskV1& disk) {
        const std::size_t n = std::strlen(data);
        unsigned char bytes[kRtcPlainRoom] = {};
        HexToBytes(data, n, bytes);
        unsigned char frame[kRtcFrameLength];
        if (!BuildPlainFrame("SETTB", bytes, (n + 1) / 2, frame)) return kErrArgument;
        unsigned char lead = kRtcLeadWrite;
        unsigned char answer[256] = {};
        const int rc = RtcOperate(disk, sizeof frame, frame, &lead, answer);
        if (rc != kOk) return rc;
        if (answer[0] == kRtcYes) return kOk;
        KeepStatus(kRtcRefusalBase + answer[1]);
        return kErrDevice;
    });
}

}  // namespace skp
