// Generation-1 disk: its command methods and its cached invoice state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/tax_disk.h"

class CTaxDiskV1 : public CTaxDisk {
public:
    CTaxDiskV1() = default;
    ~CTaxDiskV1() override = default;

    // open 0x01: answer into the caller's buffer (length: capacity in, received out)
    std::uint32_t OpenDisk(unsigned char* answer, std::size_t& length);
    // close 0x02
    std::uint32_t CloseDisk();

    // The first 6 bytes of the open answer.
    std::uint32_t diskNumberHigh = 0;   // bytes 0-3 in the answer's order
    std::uint16_t diskNumberLow = 0;    // bytes 4-5 in the answer's order
    char diskNumberText[16] = {};
    unsigned char selectedApp = 0xFF;
};
