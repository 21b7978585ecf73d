// Requests to the RTC module of a tax disk. A request is a lead byte (the
// first parameter byte of the RTC channel command) and a body (its data);
// the module's answer is fetched with the read answer command.
//
// The 64-byte frames: offset 0 is 0x80 (plain) or 0x81 (protected); a plain
// frame holds a five-letter command word at 1..5 and its data from offset 6,
// a protected frame the 61 bytes that the proxy produced at 1..61; offsets
// 62 and 63 hold the low 16 bits of the byte sum of bytes 0..61, high byte
// first. The module answers 'Y' for success, else a reason byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// Lead bytes.
inline constexpr unsigned char kRtcLeadRandom = 0x21;    // "GETRND" CR
inline constexpr unsigned char kRtcLeadKeyState = 0x22;  // 0x0D (state), 0x0D + 63 zeros (key check)
inline constexpr unsigned char kRtcLeadRead = 0x40;      // "GETTB" request, plain "GETIB" frame
inline constexpr unsigned char kRtcLeadWrite = 0x02;     // plain "SETTB"/"SETIB", protected frames

inline constexpr std::size_t kRtcFrameLength = 64;
inline constexpr unsigned char kRtcPlainMarker = 0x80;
inline constexpr unsigned char kRtcProtectedMarker = 0x81;
// Data bytes of a plain frame (offsets 6..61) and of a protected one (1..61).
inline constexpr std::size_t kRtcPlainRoom = 56;
inline constexpr std::size_t kRtcProtectedRoom = 61;
// The read answer buffer of the RTC channel.
inline constexpr std::size_t kRtcAnswerBuffer = 4096;
inline constexpr unsigned char kRtcYes = 'Y';
// g_lastError of a refusal: this plus the module's reason byte.
inline constexpr std::uint32_t kRtcRefusalBase = 0xFF00;

// The request bodies with a fixed form.
inline constexpr unsigned char kRtcRandomRequest[7] = {'G', 'E', 'T', 'R', 'N', 'D', 0x0D};
inline constexpr unsigned char kRtcKeyStateRequest[1] = {0x0D};
inline constexpr std::size_t kRtcTimeRequestLength = 22;

// Writes the byte sum of bytes 0..61 into offsets 62 (high) and 63 (low).
void RtcFrameSum(unsigned char frame[kRtcFrameLength]);

// A plain frame: 0x80, the five letters of word, data from offset 6
// (zero-filled), the sum. false (frame untouched) when word is not five
// characters or length is above 56.
bool BuildPlainFrame(const char* word, const unsigned char* data, std::size_t length,
                     unsigned char frame[kRtcFrameLength]);
// A protected frame: 0x81, data from offset 1 (zero-filled), the sum. false
// (frame untouched) when length is above 61.
bool BuildProtectedFrame(const unsigned char* data, std::size_t length,
                         unsigned char frame[kRtcFrameLength]);

// "GETTB", the 16 random bytes of the generation-1 module, 0x0D.
void BuildTimeRequest(const unsigned char random[16], unsigned char out[kRtcTimeRequestLength]);
// The key check request: 0x0D and 63 zero bytes.
void BuildKeyCheckRequest(unsigned char out[kRtcFrameLength]);

// true when a frame's sum bytes match its content.
bool RtcFrameSumOk(const unsigned char frame[kRtcFrameLength]);

}  // namespace skp
