#include "crypto/sha1_x86.h"

// Only GCC and Clang on x86 get the accelerated path: the function carries its
// own target attribute, so the rest of the library keeps the baseline
// instruction set and still runs on CPUs without the SHA extensions.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SKP_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace skp {

#if defined(SKP_SHA1_X86)

namespace {

bool DetectShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1;
    const bool sse41 = (c >> 19) & 1;
    if (!ssse3 || !sse41) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 29) & 1;  // SHA
}

}  // namespace

bool Sha1HasShaExtensions() {
    static const bool has = DetectShaExtensions();
    return has;
}

// Four rounds per group, 20 groups. Group i takes message words 4i..4i+3
// from m[i & 3] and, at the same time, moves the schedule on: sha1msg1 starts
// the words of group i + 3, the xor adds group i + 1's part to the words of
// group i + 2, and sha1msg2 finishes the words of group i + 1.
#define SKP_SHA1_GROUP(i, eIn, eOut)                                                 \
    eIn = _mm_sha1nexte_epu32(eIn, m[(i) & 3]);                                      \
    eOut = abcd;                                                                     \
    if ((i) >= 3 && (i) <= 18) m[((i) + 1) & 3] = _mm_sha1msg2_epu32(m[((i) + 1) & 3], m[(i) & 3]); \
    abcd = _mm_sha1rnds4_epu32(abcd, eIn, (i) / 5);                                  \
    if ((i) >= 1 && (i) <= 16) m[((i) - 1) & 3] = _mm_sha1msg1_epu32(m[((i) - 1) & 3], m[(i) & 3]); \
    if ((i) >= 2 && (i) <= 17) m[((i) + 2) & 3] = _mm_xor_si128(m[((i) + 2) & 3], m[(i) & 3])

__attribute__((target("sha,sse4.1")))
#if defined(__i386__)
// 32-bit Windows only promises 4-byte stack alignment to callees.
__attribute__((force_align_arg_pointer))
#endif
void Sha1BlocksShaExt(std::uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    // Bytes of each 32-bit word reversed and the words put in the order the
    // instructions expect (first word in the top lane).
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    __m128i e1;
    __m128i m[4];
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), byteSwap);

        e0 = _mm_add_epi32(e0, m[0]);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        SKP_SHA1_GROUP(1, e1, e0);
        SKP_SHA1_GROUP(2, e0, e1);
        SKP_SHA1_GROUP(3, e1, e0);
        SKP_SHA1_GROUP(4, e0, e1);
        SKP_SHA1_GROUP(5, e1, e0);
        SKP_SHA1_GROUP(6, e0, e1);
        SKP_SHA1_GROUP(7, e1, e0);
        SKP_SHA1_GROUP(8, e0, e1);
        SKP_SHA1_GROUP(9, e1, e0);
        SKP_SHA1_GROUP(10, e0, e1);
        SKP_SHA1_GROUP(11, e1, e0);
        SKP_SHA1_GROUP(12, e0, e1);
        SKP_SHA1_GROUP(13, e1, e0);
        SKP_SHA1_GROUP(14, e0, e1);
        SKP_SHA1_GROUP(15, e1, e0);
        SKP_SHA1_GROUP(16, e0, e1);
        SKP_SHA1_GROUP(17, e1, e0);
        SKP_SHA1_GROUP(18, e0, e1);
        SKP_SHA1_GROUP(19, e1, e0);

        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SKP_SHA1_GROUP

#else  // no x86 or another compiler: the portable path only

bool Sha1HasShaExtensions() { return false; }

void Sha1BlocksShaExt(std::uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    Sha1BlocksPortable(state, data, blocks);
}

#endif

}  // namespace skp
