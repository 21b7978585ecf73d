#include "text/hex_text.h"

namespace skp {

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
        out[i / 2] = HexByte(text[i], text[i + 1]);
    if (count % 2) out[count / 2] = static_cast<unsigned char>(16 * LooseHexDigit(text[count - 1]));
}

std::uint32_t ByteSum(const unsigned char* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

}  // namespace skp
