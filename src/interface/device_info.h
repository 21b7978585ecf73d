// Internal forms of device information exports that the invoice exports
// share (not exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interface/export_frame.h"
#include "records/field_codec.h"

namespace skp {

// A disk answer that does not have the expected form: 0xF101 in
// g_lastError, -3.
int MalformedAnswer();

// The invoice template cached by the last invoice-type selection.
InvoTemplate CachedTemplate();

// The 6 bytes of the generation-1 disk number.
void DiskNumberBytes(unsigned char out[6]);

// TC_GetExeResult on an open disk: the whole answer of the last executed
// command as upper-case hexadecimal. Returns 0, or -1 with the status kept.
int FetchExeResult(CTaxDiskV1& disk, std::string& hex);
int FetchExeResult(CTaxDiskV2& disk, std::string& hex);

// TC_QueryCurInvoTemp on the open generation-1 disk into a string; fills
// the cached template state.
int QueryCurrentTemplate(CTaxDiskV1& disk, std::string& hex);

}  // namespace skp
