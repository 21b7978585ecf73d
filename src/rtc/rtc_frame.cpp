/*
 * Fills the fixed-size request buffers for the RTC module. Both frame builders check their
 * arguments before touching the frame, clear it, place marker and data, and write the sum last
 * because it covers everything before it. The time and key check requests carry no sum.
 */
#include "rtc/rtc_frame.h"

#include <cstring>

#include "text/hex_text.h"

namespace skp {

namespace {
constexpr std::size_t kSumOffset = 62;
}

void RtcFrameSum(unsigned char frame[kRtcFrameLength]) {
    // Sixty-two bytes of 255 add up to 15810, so two bytes hold the sum without loss.
    const std::uint32_t sum = ByteSum(frame, kSumOffset);
    frame[kSumOffset] = static_cast<unsigned char>((sum >> 8) & 0xFF);
    frame[kSumOffset + 1] = static_cast<unsigned char>(sum & 0xFF);
}

bool RtcFrameSumOk(const unsigned char frame[kRtcFrameLength]) {
    const std::uint32_t sum = ByteSum(frame, kSumOffset);
    return frame[kSumOffset] == ((sum >> 8) & 0xFF) && frame[kSumOffset + 1] == (sum & 0xFF);
}

bool BuildPlainFrame(const char* word, const unsigned char* data, std::size_t length,
                     unsigned char frame[kRtcFrameLength]) {
    if (word == nullptr || std::strlen(word) != 5 || length > kRtcPlainRoom) return false;
    if (length > 0 && data == nullptr) return false;
    // Clearing first makes the unused data bytes zero, so they add nothing to the sum and no old
    // buffer content is sent.
    std::memset(frame, 0, kRtcFrameLength);
    frame[0] = kRtcPlainMarker;
    std::memcpy(frame + 1, word, 5);
    if (length > 0) std::memcpy(frame + 6, data, length);
    RtcFrameSum(frame);
    return true;
}

bool BuildProtectedFrame(const unsigned char* data, std::size_t length,
                         unsigned char frame[kRtcFrameLength]) {
    if (length > kRtcProtectedRoom) return false;
    if (length > 0 && data == nullptr) return false;
    std::memset(frame, 0, kRtcFrameLength);
    frame[0] = kRtcProtectedMarker;
    if (length > 0) std::memcpy(frame + 1, data, length);
    RtcFrameSum(frame);
    return true;
}

void BuildTimeRequest(const unsigned char random[16], unsigned char out[kRtcTimeRequestLength]) {
    std::memcpy(out, "GETTB", 5);
    std::memcpy(out + 5, random, 16);
    // Five letters and sixteen random bytes fill offsets 0 to 20.
    out[21] = 0x0D;
}

void BuildKeyCheckRequest(unsigned char out[kRtcFrameLength]) {
    std::memset(out, 0, kRtcFrameLength);
    out[0] = 0x0D;
}

}  // namespace skp
