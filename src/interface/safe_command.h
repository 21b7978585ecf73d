// Safe commands: a command that the security proxy wraps for the disk and
// the disk then executes (execute safe command 0x1B / 0x94). TC_ExeSafeCmd
// is the exported form; the record exports (invoices, management, control
// data, keys and PINs) that hand a DataPackage to the disk call these
// functions or the export itself - the behaviour is the same.
//
// The road of one safe command:
//   1. the disk's random F (get factor 0x07 / 0x87), status -> g_lastError;
//   2. the proxy's SafeCommand request with the selected disk's number, its
//      selected tax application as authentication type, F as the process
//      key dispersion factor and the command bytes as hexadecimal text; its
//      answer W replaces the command bytes one for one;
//   3. the device buffer = the bytes of W (n of them), then the extra bytes,
//      sent with the execute safe command (a long write above 65,536 bytes);
//      status -> g_lastError.
//
// Results: 0; -1 a device command failed (status in g_lastError); -2 the
// disk is not open; -3 a bad argument (bad DiskType, no command, a command
// longer than kMaxSafeCommandLength, extra bytes missing) or a factor answer
// too long for its 1,024-character working text (g_lastError 0xF101); -4 the
// proxy request failed or its answer was not hexadecimal. A proxy failure
// leaves g_lastError as the factor command left it (0): the proxy's code is
// not stored, the one export that behaves so.
#pragma once

#include <cstddef>

#include "device/bulk.h"

namespace skp {

// The longest command (in bytes) whose hexadecimal text fits the proxy's
// 17,000-byte safe-command request with its envelope. A DataPackage header is
// 512 bytes for up to 123,904 data bytes, so every package header fits.
inline constexpr std::size_t kMaxSafeCommandLength = 8192;

// The safe command of TC_ExeSafeCmd. command: n bytes (the part the proxy
// wraps, typically a DataPackage header); extra: m bytes sent after it
// unchanged (the package data; nullptr allowed when m is 0). Never throws.
int ExecuteSafeCommand(unsigned char diskType, const unsigned char* command, std::size_t commandLength,
                       const unsigned char* extra, std::size_t extraLength);

// Builds the DataPackage header of `data` with the 15-byte descriptor and
// runs it as a safe command with the data as the extra bytes. Checks
// DiskType and the open disk first (-3, -2). Never throws.
int ExecuteDataPackage(unsigned char diskType, const unsigned char descriptor[kDescriptorLength],
                       const unsigned char* data, std::size_t length);

}  // namespace skp
