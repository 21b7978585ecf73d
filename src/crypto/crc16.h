// CRC-16/X-25, the check of command data fields and of the printed long code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// CRC-16/X-25: low half the complemented register, high half all ones.
std::uint32_t Crc16X25(const unsigned char* data, std::size_t length);
// XOR of the four nibbles of the low 16 bits of Crc16X25.
unsigned CrcNibble(const unsigned char* data, std::size_t length);

}  // namespace skp
