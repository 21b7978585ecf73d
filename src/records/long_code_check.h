// Offline check of a printed long tax control code.
#pragma once

#include <cstdint>

#include "crypto/reed_solomon.h"

namespace skp {

// CheckLongCode: checks a long code whose symbols are already mapped to
// hexadecimal digits ("*+<->/" -> "abcdef").
//   version 1: each block of B characters ends in the four hex digits of the
//     Crc16X25 of its first B - 4 characters;
//   versions 2, 3: each block (B / 2 bytes) is a Reed-Solomon block;
//   invoice types other than 5 also carry a whole-code CRC: the last four of
//   the concatenated block data characters are the Crc16X25 of the rest.
// `code`: NUL-terminated; blocks = length / B (a shorter tail is ignored).
// `out`: room for 9 bytes; set to "" and, when a block fails, to 8
// characters: "%02x" of the block number (from 1), then "000002" (a bad
// version-1 CRC, or an uncorrectable block) or the correction of
// RsCheckBlock as "%06x" with its right-byte digits shown in the symbol
// alphabet ("0123456789*+<->/").
// Returns 0 sound; 1 a block failed; 2 the whole-code CRC differs; -3 for a
// null argument, a block length below 5 or above 254, or a version other
// than 1, 2, 3 (out untouched).
// `located` (if not null) receives the error positions the Reed-Solomon check
// of the failing block computed, for the caller's diagnostic log; it stays
// not computed when no block was searched for errors.
int CheckLongCode(std::uint8_t version, std::uint8_t invoiceType, std::uint8_t blockLength,
                  const char* code, char* out, RsErrorLocations* located = nullptr);

// The printed length and block length for an invoice type: 2, 9: 144/36;
// 3: 180/36; 4, 7: 112/28; 5: 190/38. Returns false for any other type.
bool LongCodeShape(std::uint8_t invoiceType, unsigned& codeLength, unsigned& blockLength);

}  // namespace skp
