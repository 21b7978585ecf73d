#include "device/tax_disk_v1.h"

std::uint32_t CTaxDiskV1::OpenDisk(unsigned char* answer, std::size_t& length) {
    const unsigned char op = 0x01, a = 0, b = 0;
    return ReceiveCommand(&op, &a, &b, answer, length);
}

std::uint32_t CTaxDiskV1::CloseDisk() {
    const unsigned char op = 0x02, a = 0, b = 0;
    return SendCommand(&op, &a, &b, nullptr, 0);
}
