// Binary data as hexadecimal text, and the byte sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case digits per byte, high half first, then a NUL (count 0: "").
// out must hold 2 * count + 1 characters.
void BytesToHexText(const unsigned char* bytes, std::size_t count, char* out);
// The same as a std::string, upper case unless lower is set.
std::string HexString(const unsigned char* bytes, std::size_t count, bool lower = false);
// Fills (count + 1) / 2 bytes from count characters; no NUL. Either case. An
// odd count takes the high half of the last byte from the last character and
// leaves its low half 0.
void HexToBytes(const char* text, std::size_t count, unsigned char* out);
// The sum of the byte values, modulo 2^32.
std::uint32_t ByteSum(const unsigned char* bytes, std::size_t count);

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// Every character is a hexadecimal digit (the empty text is).
inline bool IsHexDigits(std::string_view text) {
    for (char c : text)
        if (HexDigitValue(c) < 0) return false;
    return true;
}
