// The text conversion exports: they use no disk and no global state and
// return nothing.
#include <cstdint>
#include <cstring>

#include "interface/export_frame.h"
#include "kavro_skp.h"

namespace skp {

namespace {

constexpr char kLower[] = "0123456789abcdef";

// The conversion exports' digit rule: "0"-"9", "a"-"f", and every other
// character as if it were "A"-"F" (not rejected).
unsigned DigitValue(char ch) {
    const unsigned c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return c - 48;
    if (c >= 'a' && c <= 'f') return c - 87;
    return c - 55;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The widest TC_Int2Hex output: the 127 characters of its 128-byte buffer.
constexpr unsigned long kMaxInt2HexWidth = 127;

}  // namespace

extern "C" TC_API void TC_CALL TC_Asc2Hex(const char* text, unsigned long width, char* out) {
    Export([&] {
        if (text == nullptr || out == nullptr) return;
        const std::size_t n = std::strlen(text);
        unsigned long pos = 0;
        for (std::size_t i = 0; i < n && pos < width; ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            out[pos++] = kLower[b >> 4];
            if (pos < width) out[pos++] = kLower[b & 15];
        }
        // Blanks, in hex: "20" pairs.
        for (; pos < width; ++pos) out[pos] = (pos % 2 == 0) ? '2' : '0';
        out[width] = '\0';
    });
}

extern "C" TC_API void TC_CALL TC_Hex2Asc(const char* hex, char* out) {
    Export([&] {
        if (hex == nullptr || out == nullptr) return;
        const std::size_t n = std::strlen(hex);
        for (std::size_t i = 0; i + 1 < n; i += 2)
            out[i / 2] =
                static_cast<char>(static_cast<unsigned char>(16 * DigitValue(hex[i]) + DigitValue(hex[i + 1])));
        // An odd last digit is the low half of a byte whose high half is 0.
        if (n % 2) out[n / 2] = static_cast<char>(static_cast<unsigned char>(DigitValue(hex[n - 1])));
        out[(n + 1) / 2] = '\0';
    });
}

extern "C" TC_API void TC_CALL TC_Int2Hex(const char* text, unsigned long width, char* out) {
    Export([&] {
        if (text == nullptr || out == nullptr) return;
        // The standard decimal parse, but wrapping modulo 2^64 instead of
        // saturating; a negative value as its two's complement.
        const char* p = text;
        while (IsSpace(*p)) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        std::uint64_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
        if (negative) v = ~v + 1;

        char digits[17];
        int nd = 0;
        do {
            digits[nd++] = kLower[v & 15];
            v >>= 4;
        } while (v != 0);
        if (width > kMaxInt2HexWidth) width = kMaxInt2HexWidth;
        std::size_t pos = 0;
        for (unsigned long pad = static_cast<unsigned long>(nd); pad < width; ++pad) out[pos++] = '0';
        while (nd > 0) out[pos++] = digits[--nd];
        out[pos] = '\0';
    });
}

extern "C" TC_API void TC_CALL TC_Hex2Int(const char* hex, char* out) {
    Export([&] {
        if (hex == nullptr || out == nullptr) return;
        std::size_t zeros = 0;
        while (hex[zeros] == '0') ++zeros;
        // An even number of leading zeros is dropped.
        const char* digits = hex + (zeros - zeros % 2);
        const std::size_t n = std::strlen(digits);
        // Byte by byte, most significant first; an odd count reads as if one "0"
        // stood in front. Any number of digits is taken (the value keeps the
        // last 16 of them), so no work buffer can overflow.
        std::uint64_t v = 0;
        std::size_t i = 0;
        if (n % 2) v = DigitValue(digits[i++]) & 0xFF;
        for (; i < n; i += 2) {
            const unsigned byte = (16 * DigitValue(digits[i]) + DigitValue(digits[i + 1])) & 0xFF;
            v = (v << 8) | byte;
        }
        char text[24];
        int nd = 0;
        do {
            text[nd++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        std::size_t pos = 0;
        while (nd > 0) out[pos++] = text[--nd];
        out[pos] = '\0';
    });
}

}  // namespace skp
