// The RTC module of a virtual tax disk, reached through the RTC channel
// command (0x3B / 0xBB): lead byte and body in, the answer that read answer
// returns out.
#pragma once

#include "virtual_disk.h"

namespace skp::emu {

// Reason bytes of a refusal ('N', reason).
inline constexpr unsigned char kRtcBadSum = 0x01;
inline constexpr unsigned char kRtcBadFrame = 0x02;
inline constexpr unsigned char kRtcNoRandom = 0x03;
inline constexpr unsigned char kRtcNotFound = 0x04;
inline constexpr unsigned char kRtcBadCheck = 0x05;
inline constexpr unsigned char kRtcUnknown = 0x06;
inline constexpr unsigned char kRtcBadTime = 0x07;

Bytes RtcModuleRequest(DiskState& s, unsigned char lead, const Bytes& body);

// The 32-byte time block that GETTB hands out for the module random r:
// 7 clock bytes, 9 zero bytes, 16 bytes of check bound to r.
Bytes RtcTimeBlock(const Bytes& clock7, const Bytes& random16);

}  // namespace skp::emu
