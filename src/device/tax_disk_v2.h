// Generation-2 disk: its command methods.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/tax_disk.h"

class CTaxDiskV2 : public CTaxDisk {
public:
    CTaxDiskV2() = default;
    ~CTaxDiskV2() override = default;

    // open 0x81
    std::uint32_t OpenDisk(unsigned char* answer, std::size_t& length);
    // close 0x82
    std::uint32_t CloseDisk();

    char diskNumberText[16] = {};
    unsigned char selectedApp = 0xFF;
};
