// The tag-length-value record of the management and login data: the
// caller's text form (per item: 2 hexadecimal characters of tag, 4 of
// length L, 2 * L characters of value) and the binary form stored on the
// disk (per entry: tag byte, stored length big-endian, stored value).
//
//   tag        L (caller)        caller's value                 stored
//   1          0x2B              86 hex                         43 bytes
//   2, 17      0x22              12 hex, 20 taxpayer, 36 hex    6 + 13 (packed) + 18 bytes
//   3          0xFE              12 digits, 496 hex             5 (packed) + 248 bytes
//   4          multiple of 88    2L hex                         L bytes
//   6, 7, 19   at most 0x400     2L hex                         L bytes
//   18         0xA6              12 digits, 320 hex             5 (packed) + 160 bytes
//   others: refused
//
// Both functions are total: they read only inside their inputs and write
// only inside the capacity given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/byte_string.h"

namespace skp {

inline constexpr int kTlvOk = 0;
inline constexpr int kTlvBadGeneration = 1;  // generation byte not 0 or 1, or no output buffer
inline constexpr int kTlvBadLength = 2;      // a length (or a value's form) does not fit
inline constexpr int kTlvBadTag = 3;         // a tag that is refused

// The record buffer of the exports: 65,536 bytes.
inline constexpr std::size_t kTlvRecordCapacity = 65536;

// EncodeTlvRecord: the caller's text form -> binary record.
//   generation: must point to 0 or 1. out: room for `capacity` bytes.
//   Input of 6 characters or fewer: an empty record (0). Characters left
//   after the last whole item (six or fewer) are ignored. A record that
//   would exceed `capacity`, a non-hexadecimal character where hexadecimal
//   is due, or a non-digit in a 12-digit field give kTlvBadLength.
// Returns kTlvOk and the record length in outLength, or a code above.
int EncodeTlvRecord(const std::uint8_t* generation, const CByteString& input, unsigned char* out,
                    std::size_t capacity, std::uint32_t& outLength);

// DecodeTlvRecord: one stored entry (exactly tag, length and value) -> the
// caller's text form of that item (upper-case hexadecimal letters).
//   Tag 4 needs a stored length above 0 (and a multiple of 88).
// Returns kTlvOk, or a code above (output untouched then).
int DecodeTlvRecord(const std::uint8_t* generation, const unsigned char* record, std::uint32_t length,
                    CByteString& output);

}  // namespace skp
