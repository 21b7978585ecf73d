// CRC-16/X-25 over long data with carry-less multiplication (PCLMULQDQ):
// sixteen-byte lanes folded together, four streams at a time (eight, two
// to a register, where the CPU has VPCLMULQDQ), then the last lane through
// the tables. Only GCC and Clang on x86 get it; the
// function carries its own target attribute and is used only where the CPU
// has the instruction.
#include "crypto/crc16.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SKP_CRC16_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace skp {

#if defined(SKP_CRC16_CLMUL)

namespace {

// The register is reflected: bit i of a lane loaded from sixteen bytes is
// the coefficient of x^(127 - i) of that piece of the message. A product of
// two 64-bit halves comes out one degree short in that order, which the
// constants make good: folding a lane A = Ahi x^64 + Alo forward by D bits
// multiplies Ahi by x^(D + 63) mod P and Alo by x^(D - 1) mod P.

// x^n mod P, P = x^16 + x^12 + x^5 + 1, bit d the coefficient of x^d.
std::uint32_t PowerMod(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
    }
    return r;
}

// The same polynomial as a reflected 64-bit half: x^d at bit 63 - d.
std::uint64_t Reflected(std::uint32_t r) {
    std::uint64_t v = 0;
    for (int d = 0; d < 16; ++d)
        if ((r >> d) & 1) v |= std::uint64_t(1) << (63 - d);
    return v;
}

struct FoldKeys {
    std::uint64_t by128[2];  // {x^191, x^127} mod P
    std::uint64_t by512[2];  // {x^575, x^511} mod P
    std::uint64_t by1024[2]; // {x^1087, x^1023} mod P
};

const FoldKeys& Keys() {
    static const FoldKeys keys = {{Reflected(PowerMod(191)), Reflected(PowerMod(127))},
                                  {Reflected(PowerMod(575)), Reflected(PowerMod(511))},
                                  {Reflected(PowerMod(1087)), Reflected(PowerMod(1023))}};
    return keys;
}

bool DetectClmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return ((c >> 1) & 1) && ((c >> 19) & 1);  // PCLMULQDQ, SSE4.1
}

// acc folded forward over the distance of keys, then next added: Ahi (the
// low half) times the first key, Alo (the high half) times the second. A
// macro, so that it takes the target of the one function that uses it.
#define SKP_CRC_FOLD(acc, keys, next)                                                        \
    _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128((acc), (keys), 0x00),                   \
                                _mm_clmulepi64_si128((acc), (keys), 0x11)),                  \
                  (next))
#define SKP_CRC_LANE(i) _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (i)))

// lanes >= 1 lanes of data folded into one, which goes to last.
__attribute__((target("pclmul,sse4.1"))) void FoldLanes(std::uint32_t reg, const unsigned char* data,
                                                        std::size_t lanes, unsigned char last[16]) {
    const FoldKeys& k = Keys();
    const __m128i by128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.by128));
    const __m128i by512 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.by512));
    // The register so far enters with the first two bytes.
    __m128i acc0 = _mm_xor_si128(SKP_CRC_LANE(0), _mm_cvtsi32_si128(static_cast<int>(reg & 0xFFFF)));
    std::size_t i = 1;
    if (lanes >= 8) {
        __m128i acc1 = SKP_CRC_LANE(1), acc2 = SKP_CRC_LANE(2), acc3 = SKP_CRC_LANE(3);
        for (i = 4; i + 4 <= lanes; i += 4) {
            acc0 = SKP_CRC_FOLD(acc0, by512, SKP_CRC_LANE(i));
            acc1 = SKP_CRC_FOLD(acc1, by512, SKP_CRC_LANE(i + 1));
            acc2 = SKP_CRC_FOLD(acc2, by512, SKP_CRC_LANE(i + 2));
            acc3 = SKP_CRC_FOLD(acc3, by512, SKP_CRC_LANE(i + 3));
        }
        acc0 = SKP_CRC_FOLD(acc0, by128, acc1);
        acc0 = SKP_CRC_FOLD(acc0, by128, acc2);
        acc0 = SKP_CRC_FOLD(acc0, by128, acc3);
    }
    for (; i < lanes; ++i) acc0 = SKP_CRC_FOLD(acc0, by128, SKP_CRC_LANE(i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), acc0);
}

// The same with two lanes in each of four 256-bit registers (VPCLMULQDQ):
// eight streams, 128 bytes a step; lanes >= 16. The eight are then folded
// into one in their order.
#define SKP_CRC_FOLD2(acc, keys, next)                                                       \
    _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128((acc), (keys), 0x00),         \
                                      _mm256_clmulepi64_epi128((acc), (keys), 0x11)),        \
                     (next))
#define SKP_CRC_PAIR(i) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 16 * (i)))

__attribute__((target("vpclmulqdq,pclmul,avx2"))) void FoldLanesWide(std::uint32_t reg, const unsigned char* data,
                                                                      std::size_t lanes, unsigned char last[16]) {
    const FoldKeys& k = Keys();
    const __m128i by128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.by128));
    const __m256i by1024 =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.by1024)));
    // The register so far enters with the first two bytes (the upper lane
    // gets nothing).
    __m256i a0 = _mm256_xor_si256(
        SKP_CRC_PAIR(0),
        _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_cvtsi32_si128(static_cast<int>(reg & 0xFFFF)), 0));
    __m256i a1 = SKP_CRC_PAIR(2), a2 = SKP_CRC_PAIR(4), a3 = SKP_CRC_PAIR(6);
    std::size_t i = 8;
    for (; i + 8 <= lanes; i += 8) {
        a0 = SKP_CRC_FOLD2(a0, by1024, SKP_CRC_PAIR(i));
        a1 = SKP_CRC_FOLD2(a1, by1024, SKP_CRC_PAIR(i + 2));
        a2 = SKP_CRC_FOLD2(a2, by1024, SKP_CRC_PAIR(i + 4));
        a3 = SKP_CRC_FOLD2(a3, by1024, SKP_CRC_PAIR(i + 6));
    }
    const __m128i l[8] = {_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1),
                          _mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1),
                          _mm256_castsi256_si128(a2), _mm256_extracti128_si256(a2, 1),
                          _mm256_castsi256_si128(a3), _mm256_extracti128_si256(a3, 1)};
    __m128i acc = l[0];
    for (int j = 1; j < 8; ++j) acc = SKP_CRC_FOLD(acc, by128, l[j]);
    for (; i < lanes; ++i) acc = SKP_CRC_FOLD(acc, by128, SKP_CRC_LANE(i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), acc);
}

#undef SKP_CRC_PAIR
#undef SKP_CRC_FOLD2
#undef SKP_CRC_LANE
#undef SKP_CRC_FOLD

bool DetectWideClmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}

}  // namespace

bool Crc16HasClmul() {
    static const bool has = DetectClmul();
    return has;
}

std::uint32_t Crc16X25RegisterClmul(std::uint32_t reg, const unsigned char* data, std::size_t length) {
    const std::size_t lanes = length / 16;
    if (lanes == 0) return Crc16X25Register(reg, data, length);
    unsigned char last[16];
    static const bool wide = DetectWideClmul();
    if (wide && lanes >= 16)
        FoldLanesWide(reg, data, lanes, last);
    else
        FoldLanes(reg, data, lanes, last);
    // The folded lane is congruent to the message so far modulo P: its CRC
    // from a clear register is the register after the lanes; the rest of
    // the bytes follow from there.
    return Crc16X25Register(Crc16X25Register(0, last, 16), data + 16 * lanes, length - 16 * lanes);
}

#else

bool Crc16HasClmul() { return false; }

std::uint32_t Crc16X25RegisterClmul(std::uint32_t reg, const unsigned char* data, std::size_t length) {
    return Crc16X25Register(reg, data, length);
}

#endif

}  // namespace skp
