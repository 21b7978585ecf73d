// Multi-precision unsigned arithmetic for the RSA public operation: numbers
// are arrays of 32-bit digits, least significant digit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// 1,056 bits of room: a 1024-bit operand and a spare digit.
inline constexpr int kBigDigits = 33;

struct BigNum {
    std::uint32_t d[kBigDigits];
};

// Big-endian bytes to digits (the last byte is the lowest byte of digit 0).
// false when the value needs more than kBigDigits digits.
bool BigFromBytes(const unsigned char* bytes, std::size_t length, BigNum& out);
// Digits to length big-endian bytes, leading zero bytes as needed; false
// when the value does not fit.
bool BigToBytes(const BigNum& value, unsigned char* out, std::size_t length);
// Number of significant digits (0 for zero).
int BigDigitCount(const BigNum& value);
// -1, 0 or 1.
int BigCompare(const BigNum& a, const BigNum& b);

// out = base ^ exponent mod modulus, for base < modulus and modulus > 0;
// exponent as big-endian bytes. false for a zero modulus or base >= modulus.
bool BigModExp(const BigNum& base, const unsigned char* exponent, std::size_t exponentLength,
               const BigNum& modulus, BigNum& out);

}  // namespace skp
