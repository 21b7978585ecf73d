// The validators with which the exports check their text arguments.
#pragma once

#include <cstddef>

namespace skp {

// Only the digits 0-9; exactLength != 0: exactly that many characters
// (exactLength 0 accepts the empty text). false for a null text.
bool IsDecimalText(const char* text, std::size_t exactLength);
// At most 20 characters, each 0x20-0x7F; the empty text is accepted.
bool IsShortPrintable(const char* text);
// Exactly 9, 11 or 12 digits.
bool IsDigitId(const char* text);
// At least one digit, a length that is a multiple of 3 (and exactLength if
// that is not 0), digits only.
bool IsTripletDigits(const char* text, std::size_t exactLength);

}  // namespace skp
