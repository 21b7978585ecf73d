// Outputs into a caller's buffer never exceed the largest output that
// kavro_skp.h states for the export (its KAVRO_SKP_MAX_..._OUT constant,
// characters with the NUL): a longer one is refused, the buffer untouched.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "device/scsi_device.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"

namespace skp {

// An output longer than its export's stated bound: 0xF101, -3.
inline int OutputTooLong() {
    KeepStatus(kNoDisk);
    return kErrArgument;
}

// Writes the text and its NUL when they fit `largest` characters; otherwise
// refuses (0xF101, -3) and leaves out as it was.
inline int WriteBounded(std::string_view text, char* out, std::size_t largest) {
    if (text.size() >= largest) return OutputTooLong();
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return kOk;
}

}  // namespace skp
