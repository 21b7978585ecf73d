// Placeholder bodies; discovery and opening are built here.
#include "device/tax_disk.h"

std::uint32_t CTaxDisk::OpenMatching(const char*, const char*, std::size_t) { return kNoDisk; }

void CTaxDisk::Close() { handle_ = skp::platform::kInvalidDisk; }

bool CTaxDisk::IsOpen() const { return handle_ != skp::platform::kInvalidDisk; }
