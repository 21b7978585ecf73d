#include "virtual_disk.h"

namespace skp::emu {

void InstallDefaultHandlers(HandlerTable&) {}

std::string VirtualTaxDisk::Serialize() const { return {}; }
bool VirtualTaxDisk::Deserialize(const std::string&) { return true; }

}  // namespace skp::emu
