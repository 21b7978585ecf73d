/*
 * Converts bytes to hexadecimal text and back, and adds up bytes. HexDigitsInto works in steps of
 * sixteen bytes where SSE2 is available, then eight, then one, each loop going on where the
 * previous one stopped, so all of them must produce the same upper-case digits.
 */
#include "text/hex_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>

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

namespace {

// Two upper-case hex characters per byte value, high half first, as they lie
// in memory when the 16-bit value is stored.
std::array<std::uint16_t, 256> MakeHexPairs() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned char pair[2] = {static_cast<unsigned char>(kDigits[i >> 4]),
                                       static_cast<unsigned char>(kDigits[i & 0xF])};
        // Copying the two characters as bytes keeps the high digit first in memory whatever the
        // byte order of the machine.
        std::memcpy(&t[i], pair, 2);
    }
    return t;
}

const std::array<std::uint16_t, 256> kHexPairs = MakeHexPairs();

}  // namespace

void HexDigitsInto(char* p, const unsigned char* data, std::size_t length) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the halves side by side, each digit value
    // moved to '0'..'9' or 'A'..'F'.
    const __m128i low = _mm_set1_epi8(0x0F), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9),
                  letters = _mm_set1_epi8('A' - '0' - 10);
    auto digits = [&](__m128i v) {
        // A digit value above 9 gets 7 more to skip the characters between '9' and 'A': 12 becomes
        // 12 + 48 + 7 = 67, which is 'C'.
        return _mm_add_epi8(_mm_add_epi8(v, zero), _mm_and_si128(_mm_cmpgt_epi8(v, nine), letters));
    };
    for (; i + 16 <= length; i += 16, p += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // The shift works on 16-bit units and pulls bits of the neighbouring byte into the upper
        // half; the mask removes them.
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
        const __m128i lo = _mm_and_si128(v, low);
        // Interleaving puts each high half before its low half; the first eight bytes fill this
        // store and the last eight the next one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), digits(_mm_unpacklo_epi8(hi, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), digits(_mm_unpackhi_epi8(hi, lo)));
    }
#endif
    // Eight bytes become sixteen characters in two stores.
    for (; i + 8 <= length; i += 8, p += 16) {
        std::uint16_t q[8];
        for (int k = 0; k < 8; ++k) q[k] = kHexPairs[data[i + k]];
        std::memcpy(p, q, 16);
    }
    for (; i < length; ++i, p += 2) std::memcpy(p, &kHexPairs[data[i]], 2);
}

void BytesToHexText(const unsigned char* bytes, std::size_t count, char* out) {
    if (count > 0) HexDigitsInto(out, bytes, count);
    out[2 * count] = '\0';
}

void HexToBytes(const char* text, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i + 1 < count; i += 2)
        out[i / 2] = HexByte(text[i], text[i + 1]);
    // A digit left without a partner becomes the high half of a last byte, so "ABC" gives AB C0
    // and out needs room for it.
    if (count % 2) out[count / 2] = static_cast<unsigned char>(16 * LooseHexDigit(text[count - 1]));
}

std::uint32_t ByteSum(const unsigned char* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

}  // namespace skp
