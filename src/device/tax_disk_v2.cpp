#include "device/tax_disk_v2.h"

std::uint32_t CTaxDiskV2::OpenDisk(unsigned char* answer, std::size_t& length) {
    const unsigned char op = 0x81, a = 0, b = 0;
    return ReceiveCommand(&op, &a, &b, answer, length);
}

std::uint32_t CTaxDiskV2::CloseDisk() {
    const unsigned char op = 0x82, a = 0, b = 0;
    return SendCommand(&op, &a, &b, nullptr, 0);
}
