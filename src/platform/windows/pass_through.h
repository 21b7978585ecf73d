// Carrying the pass-through request buffer to the Windows storage driver.
//
// The portable code builds every request in one buffer laid out as the 32-bit
// SCSI_PASS_THROUGH (44-byte header, command block at 28, sense at 44, data
// at 140). A 32-bit process hands that buffer to the driver as it is; a
// 64-bit process must use the native structure (56 bytes, 64-bit data
// offset), so the request is copied into one and the driver's answer
// (ScsiStatus, SenseInfoLength, sense area, DataTransferLength, received
// data) written back into the caller's buffer.
#pragma once

#include <cstddef>

namespace skp::platform::windows {

// Issues one native request in place (DeviceIoControl in the product, a fake
// in tests); false: the control request failed.
using IssueRequest = bool (*)(void* context, void* native, unsigned long size);

// false: the request buffer is malformed or issuing it failed.
bool CarryRequest(unsigned char* request, std::size_t size, IssueRequest issue, void* context);

}  // namespace skp::platform::windows
