#include "crypto/idea.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace skp {

namespace {

// Multiplication modulo 65537, 0 standing for 65536.
inline std::uint16_t Mul(std::uint32_t a, std::uint32_t b) {
    if (a == 0) return static_cast<std::uint16_t>(65537 - b);
    if (b == 0) return static_cast<std::uint16_t>(65537 - a);
    const std::uint32_t p = a * b;
    const std::uint32_t lo = p & 0xFFFF;
    const std::uint32_t hi = p >> 16;
    return static_cast<std::uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

// Multiplicative inverse modulo 65537; 0 and 1 are their own inverses.
std::uint16_t MulInverse(std::uint16_t x) {
    if (x <= 1) return x;
    // Extended Euclid on 65537.
    std::int32_t t0 = 1, t1 = 0;
    std::int32_t r0 = x, r1 = 65537;
    while (r0 != 1) {
        const std::int32_t q = r1 / r0;
        const std::int32_t r = r1 % r0;
        r1 = r0;
        r0 = r;
        const std::int32_t t = t1 - q * t0;
        t1 = t0;
        t0 = t;
    }
    if (t0 < 0) t0 += 65537;
    return static_cast<std::uint16_t>(t0);
}

inline std::uint16_t AddInverse(std::uint16_t x) { return static_cast<std::uint16_t>(0x10000 - x); }

}  // namespace

namespace {

// The 52 encryption subkeys.
void ExpandEncryptKey(const unsigned char key[16], std::uint16_t ek[52]) {
    for (int i = 0; i < 8; ++i) ek[i] = static_cast<std::uint16_t>(key[2 * i] << 8 | key[2 * i + 1]);
    // Each further group of eight is the key rotated left by 25 bits more.
    for (int i = 8; i < 52; ++i) {
        const int base = (i / 8 - 1) * 8;  // start of the previous group
        const int j = i % 8;
        ek[i] = static_cast<std::uint16_t>(ek[base + ((j + 1) & 7)] << 9 | ek[base + ((j + 2) & 7)] >> 7);
    }
}

}  // namespace

void IdeaExpandKey(const unsigned char key[16], IdeaKeySchedule& s) {
    std::uint16_t* ek = s.encrypt;
    ExpandEncryptKey(key, ek);

    std::uint16_t* dk = s.decrypt;
    // Output transformation of encryption becomes the first round key set.
    dk[0] = MulInverse(ek[48]);
    dk[1] = AddInverse(ek[49]);
    dk[2] = AddInverse(ek[50]);
    dk[3] = MulInverse(ek[51]);
    dk[4] = ek[46];
    dk[5] = ek[47];
    for (int r = 1; r < 8; ++r) {
        const int e = 48 - 6 * r;  // encryption round 8-r's first subkey
        const int d = 6 * r;
        dk[d] = MulInverse(ek[e]);
        dk[d + 1] = AddInverse(ek[e + 2]);  // middle additions swap
        dk[d + 2] = AddInverse(ek[e + 1]);
        dk[d + 3] = MulInverse(ek[e + 3]);
        dk[d + 4] = ek[e - 2];
        dk[d + 5] = ek[e - 1];
    }
    dk[48] = MulInverse(ek[0]);
    dk[49] = AddInverse(ek[1]);
    dk[50] = AddInverse(ek[2]);
    dk[51] = MulInverse(ek[3]);
}

void IdeaBlock(const std::uint16_t k[52], unsigned char b[8]) {
    std::uint32_t x1 = static_cast<std::uint32_t>(b[0] << 8 | b[1]);
    std::uint32_t x2 = static_cast<std::uint32_t>(b[2] << 8 | b[3]);
    std::uint32_t x3 = static_cast<std::uint32_t>(b[4] << 8 | b[5]);
    std::uint32_t x4 = static_cast<std::uint32_t>(b[6] << 8 | b[7]);
    for (int r = 0; r < 8; ++r, k += 6) {
        x1 = Mul(x1, k[0]);
        x2 = (x2 + k[1]) & 0xFFFF;
        x3 = (x3 + k[2]) & 0xFFFF;
        x4 = Mul(x4, k[3]);
        const std::uint32_t t0 = Mul(x1 ^ x3, k[4]);
        const std::uint32_t t1 = Mul((t0 + (x2 ^ x4)) & 0xFFFF, k[5]);
        const std::uint32_t t2 = (t0 + t1) & 0xFFFF;
        x1 ^= t1;
        x4 ^= t2;
        const std::uint32_t a = x2 ^ t2;
        x2 = x3 ^ t1;
        x3 = a;
    }
    // Output transformation (undoes the last swap of the middle words).
    const std::uint32_t y1 = Mul(x1, k[0]);
    const std::uint32_t y2 = (x3 + k[1]) & 0xFFFF;
    const std::uint32_t y3 = (x2 + k[2]) & 0xFFFF;
    const std::uint32_t y4 = Mul(x4, k[3]);
    b[0] = static_cast<unsigned char>(y1 >> 8);
    b[1] = static_cast<unsigned char>(y1);
    b[2] = static_cast<unsigned char>(y2 >> 8);
    b[3] = static_cast<unsigned char>(y2);
    b[4] = static_cast<unsigned char>(y3 >> 8);
    b[5] = static_cast<unsigned char>(y3);
    b[6] = static_cast<unsigned char>(y4 >> 8);
    b[7] = static_cast<unsigned char>(y4);
}

#if defined(__SSE2__)

namespace {

// Eight blocks side by side: lane i of word j is word j of one block.

// a * b modulo 65537 in every lane, 0 standing for 65536.
inline __m128i MulLanes(__m128i a, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_mullo_epi16(a, b);
    const __m128i hi = _mm_mulhi_epu16(a, b);
    // lo - hi, plus 1 where lo < hi (the borrow of 2^16 + 1 = 65537).
    const __m128i noBorrow = _mm_cmpeq_epi16(_mm_subs_epu16(hi, lo), zero);
    const __m128i r = _mm_add_epi16(_mm_sub_epi16(lo, hi), _mm_andnot_si128(noBorrow, one));
    // A factor 0 (65536): the product is 1 - a - b. The 32-bit product is
    // 0 exactly then.
    const __m128i anyZero = _mm_cmpeq_epi16(_mm_or_si128(lo, hi), zero);
    const __m128i z = _mm_sub_epi16(_mm_sub_epi16(one, a), b);
    return _mm_or_si128(_mm_and_si128(anyZero, z), _mm_andnot_si128(anyZero, r));
}

// The 16-bit words from their big-endian byte order and back.
inline __m128i SwapBytes(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Four registers of two blocks each into four registers of one word of
// eight blocks each (lanes in block order 0, 2, 4, 6, 1, 3, 5, 7); applied
// to its own result it gives back the blocks.
inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i p = _mm_unpacklo_epi16(a, b), q = _mm_unpackhi_epi16(a, b);
    const __m128i r = _mm_unpacklo_epi16(c, d), s = _mm_unpackhi_epi16(c, d);
    const __m128i pr0 = _mm_unpacklo_epi32(p, r), pr1 = _mm_unpackhi_epi32(p, r);
    const __m128i qs0 = _mm_unpacklo_epi32(q, s), qs1 = _mm_unpackhi_epi32(q, s);
    a = _mm_unpacklo_epi64(pr0, qs0);
    b = _mm_unpackhi_epi64(pr0, qs0);
    c = _mm_unpacklo_epi64(pr1, qs1);
    d = _mm_unpackhi_epi64(pr1, qs1);
}

// Eight consecutive blocks (64 bytes) in place.
void IdeaEightBlocks(const std::uint16_t k[52], unsigned char* data) {
    __m128i* v = reinterpret_cast<__m128i*>(data);
    __m128i x1 = SwapBytes(_mm_loadu_si128(v)), x2 = SwapBytes(_mm_loadu_si128(v + 1));
    __m128i x3 = SwapBytes(_mm_loadu_si128(v + 2)), x4 = SwapBytes(_mm_loadu_si128(v + 3));
    Transpose(x1, x2, x3, x4);
    auto key = [](std::uint16_t w) { return _mm_set1_epi16(static_cast<short>(w)); };
    for (int r = 0; r < 8; ++r, k += 6) {
        x1 = MulLanes(x1, key(k[0]));
        x2 = _mm_add_epi16(x2, key(k[1]));
        x3 = _mm_add_epi16(x3, key(k[2]));
        x4 = MulLanes(x4, key(k[3]));
        const __m128i t0 = MulLanes(_mm_xor_si128(x1, x3), key(k[4]));
        const __m128i t1 = MulLanes(_mm_add_epi16(t0, _mm_xor_si128(x2, x4)), key(k[5]));
        const __m128i t2 = _mm_add_epi16(t0, t1);
        x1 = _mm_xor_si128(x1, t1);
        x4 = _mm_xor_si128(x4, t2);
        const __m128i a = _mm_xor_si128(x2, t2);
        x2 = _mm_xor_si128(x3, t1);
        x3 = a;
    }
    __m128i y1 = MulLanes(x1, key(k[0]));
    __m128i y2 = _mm_add_epi16(x3, key(k[1]));
    __m128i y3 = _mm_add_epi16(x2, key(k[2]));
    __m128i y4 = MulLanes(x4, key(k[3]));
    Transpose(y1, y2, y3, y4);
    _mm_storeu_si128(v, SwapBytes(y1));
    _mm_storeu_si128(v + 1, SwapBytes(y2));
    _mm_storeu_si128(v + 2, SwapBytes(y3));
    _mm_storeu_si128(v + 3, SwapBytes(y4));
}

}  // namespace

#endif

void IdeaEcb(unsigned char mode, const unsigned char key[16], unsigned char* data,
             std::size_t length) {
    if (length % 8 != 0 || length == 0) return;
    // Encryption needs no inverses: only its own subkeys are made.
    IdeaKeySchedule schedule;
    if (mode == 0)
        ExpandEncryptKey(key, schedule.encrypt);
    else
        IdeaExpandKey(key, schedule);
    const std::uint16_t* k = mode == 0 ? schedule.encrypt : schedule.decrypt;
    std::size_t off = 0;
#if defined(__SSE2__)
    // ECB blocks are independent: eight at a time in the vector lanes.
    for (; off + 64 <= length; off += 64) IdeaEightBlocks(k, data + off);
#endif
    for (; off < length; off += 8) IdeaBlock(k, data + off);
    std::memset(&schedule, 0, sizeof schedule);
}

}  // namespace skp
