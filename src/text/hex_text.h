// Binary data as hexadecimal text, and the byte sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skp {

// Two upper-case digits per byte, high half first, then a NUL (count 0: "").
// out must hold 2 * count + 1 characters.
void BytesToHexText(const unsigned char* bytes, std::size_t count, char* out);
// Two upper-case digits per byte into out (2 * count characters, no NUL):
// sixteen bytes at a time where the vector unit allows.
void HexDigitsInto(char* out, const unsigned char* bytes, std::size_t count);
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
// The value of hexadecimal digits (either case), high digit first, modulo
// 2^32; a character that is not a digit counts as 0. Callers that must refuse
// such characters check the text with IsHexDigits.
inline std::uint32_t HexNumber(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        value = value * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    return value;
}
// A digit as the disk's unchecked texts are read: "0"-"9", "a"-"f" and
// "A"-"F" by their value, any other character c as c - 55 modulo 256 (as if
// it followed "A"-"F"). Decoders that take a whole byte from two such digits
// keep the parts they define (HexToBytes: the low four bits of each).
inline unsigned char LooseHexDigit(char c) {
    const int d = HexDigitValue(c);
    return static_cast<unsigned char>(d >= 0 ? d : static_cast<unsigned char>(c) - 55);
}
// One byte from two digits, as HexToBytes reads each pair: 16 * high + the
// low four bits of low (loose digits, so any character gives some byte).
inline unsigned char HexByte(char high, char low) {
    return static_cast<unsigned char>(16 * LooseHexDigit(high) + (LooseHexDigit(low) & 15));
}

}  // namespace skp
