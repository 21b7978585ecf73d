// CRC-16/X-25, the check of command data fields and of the printed long code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// CRC-16/X-25: low half the complemented register, high half all ones.
std::uint32_t Crc16X25(const unsigned char* data, std::size_t length);
// The CRC register (reflected, not complemented) after length bytes from reg,
// in its two forms: byte tables, and carry-less multiplication folding
// sixteen bytes at a time (call it only when Crc16HasClmul() is true).
// Crc16X25 picks one; tests compare them.
std::uint32_t Crc16X25Register(std::uint32_t reg, const unsigned char* data, std::size_t length);
std::uint32_t Crc16X25RegisterClmul(std::uint32_t reg, const unsigned char* data, std::size_t length);
// true when this build has the folding form and the CPU runs it (PCLMULQDQ
// and SSE4.1). Asked once; the answer is kept.
bool Crc16HasClmul();
// XOR of the four nibbles of the low 16 bits of Crc16X25.
unsigned CrcNibble(const unsigned char* data, std::size_t length);

}  // namespace skp
