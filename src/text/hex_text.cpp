#include "text/hex_text.h"

namespace {

// The digit value as the disk's texts use it: "0"-"9", then every other
// character as if it were "A"-"F"; the low four bits count.
unsigned Digit(char c) {
    const unsigned u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9' ? u - '0' : u - 55;
}

}  // namespace

std::string HexString(const unsigned char* bytes, std::size_t count, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

void BytesToHexText(const unsigned char* bytes, std::size_t count, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

void HexToBytes(const char* text, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i + 1 < count; i += 2)
        out[i / 2] = static_cast<unsigned char>(16 * Digit(text[i]) + (Digit(text[i + 1]) & 15));
    if (count % 2) out[count / 2] = static_cast<unsigned char>(16 * Digit(text[count - 1]));
}

std::uint32_t ByteSum(const unsigned char* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}
