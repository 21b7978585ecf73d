#include "crypto/bignum.h"

#include <cstring>

namespace skp {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// a >= b over n digits.
bool GreaterEqual(const u32* a, const u32* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

// a -= b over n digits; returns the borrow.
u32 SubInPlace(u32* a, const u32* b, int n) {
    u64 borrow = 0;
    for (int i = 0; i < n; ++i) {
        const u64 t = static_cast<u64>(a[i]) - b[i] - borrow;
        a[i] = static_cast<u32>(t);
        borrow = (t >> 32) & 1;
    }
    return static_cast<u32>(borrow);
}

// a = 2a mod m, for a < m, over n digits.
void DoubleMod(u32* a, const u32* m, int n) {
    u32 carry = 0;
    for (int i = 0; i < n; ++i) {
        const u32 next = a[i] >> 31;
        a[i] = a[i] << 1 | carry;
        carry = next;
    }
    if (carry || GreaterEqual(a, m, n)) SubInPlace(a, m, n);
}

// a = a + b mod m, for a, b < m.
void AddMod(u32* a, const u32* b, const u32* m, int n) {
    u64 carry = 0;
    for (int i = 0; i < n; ++i) {
        const u64 t = static_cast<u64>(a[i]) + b[i] + carry;
        a[i] = static_cast<u32>(t);
        carry = t >> 32;
    }
    if (carry || GreaterEqual(a, m, n)) SubInPlace(a, m, n);
}

// Plain modular multiplication by shift and add, for an even modulus (never
// a real RSA key, but still a well-defined result).
void SlowMulMod(const u32* a, const u32* b, const u32* m, int n, u32* out) {
    u32 acc[kBigDigits] = {};
    for (int i = n * 32 - 1; i >= 0; --i) {
        DoubleMod(acc, m, n);
        if ((b[i / 32] >> (i % 32)) & 1) AddMod(acc, a, m, n);
    }
    std::memcpy(out, acc, sizeof(u32) * static_cast<std::size_t>(n));
}

// 64-bit limbs for the Montgomery path: half as many limbs, a quarter of
// the multiplications of the 32-bit form. Every modulus of up to 32 digits
// is worked on in 16 limbs (R = 2^1024), a 33-digit one in 17, so that all
// loops have fixed bounds and unroll completely.
constexpr int kLimbs = (kBigDigits + 1) / 2;

// a * b as two 64-bit halves.
inline void Mul64(u64 a, u64 b, u64& lo, u64& hi) {
#if defined(__SIZEOF_INT128__) && !defined(SKP_BIGNUM_NO_INT128)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    lo = static_cast<u64>(p);
    hi = static_cast<u64>(p >> 64);
#else
    // 32-bit targets (MinGW on x86) have no 128-bit integer.
    const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(SKP_BIGNUM_NO_ASM) && \
    !defined(SKP_BIGNUM_NO_INT128)
#define SKP_BIGNUM_X64_ASM 1
#endif

// The three-limb column sum of product scanning: every column of a product
// is added up here, its lowest limb taken, and the rest carried on.
struct Column {
    u64 lo = 0, mid = 0, hi = 0;
};

// column += a * b
inline void MulAdd(Column& c, u64 a, u64 b) {
#if defined(SKP_BIGNUM_X64_ASM)
    __asm__("mulq %[b]\n\t"
            "addq %%rax, %[lo]\n\t"
            "adcq %%rdx, %[mid]\n\t"
            "adcq $0, %[hi]"
            : [lo] "+r"(c.lo), [mid] "+r"(c.mid), [hi] "+r"(c.hi), "+a"(a)
            : [b] "rm"(b)
            : "rdx", "cc");
#else
    u64 lo, hi;
    Mul64(a, b, lo, hi);
    c.lo += lo;
    hi += c.lo < lo ? 1 : 0;  // the high half of a product is at most 2^64 - 2
    c.mid += hi;
    c.hi += c.mid < hi ? 1 : 0;
#endif
}

// column += 2 * x, for x < 2^191
inline void AddTwice(Column& c, const Column& x) {
    const u64 lo = x.lo << 1, mid = x.mid << 1 | x.lo >> 63, hi = x.hi << 1 | x.mid >> 63;
#if defined(SKP_BIGNUM_X64_ASM)
    __asm__("addq %[xl], %[lo]\n\t"
            "adcq %[xm], %[mid]\n\t"
            "adcq %[xh], %[hi]"
            : [lo] "+r"(c.lo), [mid] "+r"(c.mid), [hi] "+r"(c.hi)
            : [xl] "r"(lo), [xm] "r"(mid), [xh] "r"(hi)
            : "cc");
#else
    c.lo += lo;
    const u64 k1 = c.lo < lo ? 1 : 0;
    c.mid += mid;
    const u64 k2 = c.mid < mid ? 1 : 0;
    c.mid += k1;
    const u64 k3 = c.mid < k1 ? 1 : 0;
    c.hi += hi + k2 + k3;
#endif
}

// column += v
inline void Add(Column& c, u64 v) {
    c.lo += v;
    const u64 k = c.lo < v ? 1 : 0;
    c.mid += k;
    c.hi += c.mid < k ? 1 : 0;
}

// The lowest limb leaves; the rest is the next column's carry.
inline void Next(Column& c) {
    c.lo = c.mid;
    c.mid = c.hi;
    c.hi = 0;
}

struct Mont64 {
    u64 m[kLimbs];
    int n;           // 16 or 17
    u64 m0inv;       // -m^-1 mod 2^64
    u64 r2[kLimbs];  // R^2 mod m, R = 2^(64n)
};

bool Ge64(const u64* a, const u64* b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

void Sub64(u64* a, const u64* b, int n) {
    u64 borrow = 0;
    for (int i = 0; i < n; ++i) {
        const u64 d = a[i] - b[i];
        const u64 out = d - borrow;
        borrow = (a[i] < b[i] ? 1 : 0) | (d < borrow ? 1 : 0);
        a[i] = out;
    }
}

void Double64(u64* a, const u64* m, int n) {
    u64 carry = 0;
    for (int i = 0; i < n; ++i) {
        const u64 next = a[i] >> 63;
        a[i] = a[i] << 1 | carry;
        carry = next;
    }
    if (carry || Ge64(a, m, n)) Sub64(a, m, n);
}

// out = top * 2^(64N) + r, less m when that is not below m; the value is
// below 2m. The same instructions run either way.
template <int N>
inline void FinalSubtract(const u64* r, u64 top, const u64* m, u64* out) {
    u64 d[N];
    u64 borrow = 0;
#pragma GCC unroll 17
    for (int i = 0; i < N; ++i) {
        const u64 x = r[i] - m[i];
        d[i] = x - borrow;
        borrow = (r[i] < m[i] ? 1 : 0) | (x < borrow ? 1 : 0);
    }
    const u64 takeDifference = 0 - (top | (borrow ^ 1));
#pragma GCC unroll 17
    for (int i = 0; i < N; ++i) out[i] = (d[i] & takeDifference) | (r[i] & ~takeDifference);
}

// Montgomery multiplication a * b / R mod m for a, b < m, product and
// reduction interleaved column by column: column k adds a[i] * b[k - i] and
// q[i] * m[k - i]; in the low N columns q[k] is chosen to clear the column.
template <int N>
void MontMulFixed(const Mont64& c, const u64* a, const u64* b, u64* out) {
    const u64* m = c.m;
    u64 q[N], r[N];
    Column acc;
#pragma GCC unroll 17
    for (int k = 0; k < N; ++k) {
#pragma GCC unroll 17
        for (int i = 0; i <= k; ++i) MulAdd(acc, a[i], b[k - i]);
#pragma GCC unroll 17
        for (int i = 0; i < k; ++i) MulAdd(acc, q[i], m[k - i]);
        q[k] = acc.lo * c.m0inv;
        MulAdd(acc, q[k], m[0]);
        Next(acc);
    }
#pragma GCC unroll 17
    for (int k = N; k < 2 * N; ++k) {
#pragma GCC unroll 17
        for (int i = k - N + 1; i < N; ++i) {
            MulAdd(acc, a[i], b[k - i]);
            MulAdd(acc, q[i], m[k - i]);
        }
        r[k - N] = acc.lo;
        Next(acc);
    }
    FinalSubtract<N>(r, acc.lo, m, out);
}

// Squaring: each cross product a[i] * a[j], i < j, once and doubled, the
// squares a[i]^2 once; the reduction as in MontMulFixed.
template <int N>
void MontSqrFixed(const Mont64& c, const u64* a, u64* out) {
    const u64* m = c.m;
    u64 q[N], r[N];
    Column acc;
#pragma GCC unroll 34
    for (int k = 0; k < 2 * N; ++k) {
        Column cross;
#pragma GCC unroll 17
        for (int i = k < N ? 0 : k - N + 1; i < k - i; ++i) MulAdd(cross, a[i], a[k - i]);
        AddTwice(acc, cross);
        if (k % 2 == 0) MulAdd(acc, a[k / 2], a[k / 2]);
        if (k < N) {
#pragma GCC unroll 17
            for (int i = 0; i < k; ++i) MulAdd(acc, q[i], m[k - i]);
            q[k] = acc.lo * c.m0inv;
            MulAdd(acc, q[k], m[0]);
        } else {
#pragma GCC unroll 17
            for (int i = k - N + 1; i < N; ++i) MulAdd(acc, q[i], m[k - i]);
            r[k - N] = acc.lo;
        }
        Next(acc);
    }
    FinalSubtract<N>(r, acc.lo, m, out);
}

// a / R mod m: out of the Montgomery form.
template <int N>
void MontReduceFixed(const Mont64& c, const u64* a, u64* out) {
    const u64* m = c.m;
    u64 q[N], r[N];
    Column acc;
#pragma GCC unroll 17
    for (int k = 0; k < N; ++k) {
        Add(acc, a[k]);
#pragma GCC unroll 17
        for (int i = 0; i < k; ++i) MulAdd(acc, q[i], m[k - i]);
        q[k] = acc.lo * c.m0inv;
        MulAdd(acc, q[k], m[0]);
        Next(acc);
    }
#pragma GCC unroll 17
    for (int k = N; k < 2 * N; ++k) {
#pragma GCC unroll 17
        for (int i = k - N + 1; i < N; ++i) MulAdd(acc, q[i], m[k - i]);
        r[k - N] = acc.lo;
        Next(acc);
    }
    FinalSubtract<N>(r, acc.lo, m, out);
}

void MontMul64(const Mont64& c, const u64* a, const u64* b, u64* out) {
    if (c.n == 16) return MontMulFixed<16>(c, a, b, out);
    MontMulFixed<kLimbs>(c, a, b, out);
}

void MontSqr64(const Mont64& c, const u64* a, u64* out) {
    if (c.n == 16) return MontSqrFixed<16>(c, a, out);
    MontSqrFixed<kLimbs>(c, a, out);
}

void MontReduce64(const Mont64& c, const u64* a, u64* out) {
    if (c.n == 16) return MontReduceFixed<16>(c, a, out);
    MontReduceFixed<kLimbs>(c, a, out);
}

void ToLimbs(const u32* d, int digits, u64* out, int n) {
    for (int i = 0; i < n; ++i) {
        const u64 lo = 2 * i < digits ? d[2 * i] : 0;
        const u64 hi = 2 * i + 1 < digits ? d[2 * i + 1] : 0;
        out[i] = hi << 32 | lo;
    }
}

// Builds (or reuses) the context of an odd modulus: a caller checking many
// blocks against one key pays for R^2 once.
const Mont64& Context(const BigNum& modulus) {
    thread_local BigNum cachedModulus{};
    thread_local Mont64 c{};
    thread_local bool valid = false;
    if (valid && BigCompare(cachedModulus, modulus) == 0) return c;
    const int digits = BigDigitCount(modulus);
    c.n = digits <= 32 ? 16 : kLimbs;
    std::memset(c.m, 0, sizeof c.m);
    ToLimbs(modulus.d, digits, c.m, c.n);
    u64 inv = c.m[0];  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) inv *= 2 - c.m[0] * inv;
    c.m0inv = 0 - inv;

    // R mod m from the modulus' top bit upwards, then R^2 by squarings
    // (x = R * 2^k: squaring doubles k, a doubling adds 1).
    const int n = c.n;
    int top = (digits - 1) * 32 + 31;
    while (!((modulus.d[top / 32] >> (top % 32)) & 1)) --top;
    const int mBits = top + 1;
    u64 r[kLimbs] = {};
    r[(mBits - 1) / 64] = u64{1} << ((mBits - 1) % 64);
    for (int i = mBits - 1; i < n * 64; ++i) Double64(r, c.m, n);
    const int target = n * 64;
    int hb = 31;
    while (!((target >> hb) & 1)) --hb;
    Double64(r, c.m, n);
    for (int i = hb - 1; i >= 0; --i) {
        MontSqr64(c, r, r);
        if ((target >> i) & 1) Double64(r, c.m, n);
    }
    std::memcpy(c.r2, r, sizeof r);
    cachedModulus = modulus;
    valid = true;
    return c;
}

}  // namespace

bool BigFromBytes(const unsigned char* bytes, std::size_t length, BigNum& out) {
    std::memset(&out, 0, sizeof out);
    // Four bytes a digit from the end; what is left over above the room
    // must be zero.
    std::size_t n = length;
    for (int d = 0; d < kBigDigits && n > 0; ++d) {
        u32 v = 0;
        if (n >= 4) {
            n -= 4;
            v = static_cast<u32>(bytes[n]) << 24 | static_cast<u32>(bytes[n + 1]) << 16 |
                static_cast<u32>(bytes[n + 2]) << 8 | static_cast<u32>(bytes[n + 3]);
        } else {
            for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes[i];
            n = 0;
        }
        out.d[d] = v;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

bool BigToBytes(const BigNum& value, unsigned char* out, std::size_t length) {
    constexpr std::size_t kRoom = static_cast<std::size_t>(kBigDigits) * 4;
    for (std::size_t i = length; i < kRoom; ++i) {
        if ((value.d[i / 4] >> (8 * (i % 4))) & 0xFF) return false;
    }
    const std::size_t used = length < kRoom ? length : kRoom;
    std::size_t i = 0;  // byte i from the end
    for (; i + 4 <= used; i += 4) {
        const u32 v = value.d[i / 4];
        unsigned char* p = out + length - 4 - i;
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }
    for (; i < used; ++i) out[length - 1 - i] = static_cast<unsigned char>(value.d[i / 4] >> (8 * (i % 4)));
    if (length > used) std::memset(out, 0, length - used);
    return true;
}

int BigDigitCount(const BigNum& value) {
    int n = kBigDigits;
    while (n > 0 && value.d[n - 1] == 0) --n;
    return n;
}

int BigCompare(const BigNum& a, const BigNum& b) {
    for (int i = kBigDigits - 1; i >= 0; --i) {
        if (a.d[i] != b.d[i]) return a.d[i] > b.d[i] ? 1 : -1;
    }
    return 0;
}

bool BigModExp(const BigNum& base, const unsigned char* exponent, std::size_t exponentLength,
               const BigNum& modulus, BigNum& out) {
    const int n = BigDigitCount(modulus);
    if (n == 0 || BigCompare(base, modulus) >= 0) return false;
    const u32* m = modulus.d;

    // Skip the exponent's leading zero bits.
    std::size_t bit = 0;
    const std::size_t bits = exponentLength * 8;
    while (bit < bits && !((exponent[bit / 8] >> (7 - bit % 8)) & 1)) ++bit;

    BigNum result{};
    if (bit == bits) {  // x^0 = 1 (mod 1 gives 0)
        result.d[0] = 1;
        if (n == 1 && m[0] == 1) result.d[0] = 0;
        out = result;
        return true;
    }

    if ((m[0] & 1) == 0) {
        u32 acc[kBigDigits] = {};
        std::memcpy(acc, base.d, sizeof(u32) * static_cast<std::size_t>(n));
        for (++bit; bit < bits; ++bit) {
            SlowMulMod(acc, acc, m, n, acc);
            if ((exponent[bit / 8] >> (7 - bit % 8)) & 1) SlowMulMod(acc, base.d, m, n, acc);
        }
        std::memcpy(result.d, acc, sizeof(u32) * static_cast<std::size_t>(n));
        out = result;
        return true;
    }

    const Mont64& c = Context(modulus);
    const int limbs = c.n;
    u64 base64[kLimbs] = {};
    ToLimbs(base.d, kBigDigits, base64, limbs);
    u64 bm[kLimbs] = {};
    MontMul64(c, base64, c.r2, bm);  // base in Montgomery form
    u64 acc[kLimbs] = {};
    const auto bitAt = [&](std::size_t i) { return (exponent[i / 8] >> (7 - i % 8)) & 1; };
    if (bits - bit <= 32) {
        // Short exponents (65537: sixteen squarings and one multiplication)
        // bit by bit.
        std::memcpy(acc, bm, sizeof acc);
        for (++bit; bit < bits; ++bit) {
            MontSqr64(c, acc, acc);
            if (bitAt(bit)) MontMul64(c, acc, bm, acc);
        }
    } else {
        // Long exponents: sliding windows of up to 5 bits over a table of
        // the odd powers base^1, base^3, ..., base^31. The exponent is
        // public; the order of operations follows its bits.
        constexpr int kWindow = 5;
        u64 odd[1 << (kWindow - 1)][kLimbs] = {};
        u64 square[kLimbs] = {};
        std::memcpy(odd[0], bm, sizeof odd[0]);
        MontSqr64(c, bm, square);
        for (int i = 1; i < (1 << (kWindow - 1)); ++i) MontMul64(c, odd[i - 1], square, odd[i]);
        bool started = false;
        while (bit < bits) {
            if (!bitAt(bit)) {
                MontSqr64(c, acc, acc);
                ++bit;
                continue;
            }
            // The longest window from here that ends on a one bit.
            std::size_t end = bit + 1;
            unsigned value = 1;
            for (std::size_t j = bit + 1; j < bits && j < bit + kWindow; ++j) {
                if (bitAt(j)) {
                    unsigned v = 0;
                    for (std::size_t k = bit; k <= j; ++k) v = v << 1 | bitAt(k);
                    value = v;
                    end = j + 1;
                }
            }
            if (started) {
                for (std::size_t k = bit; k < end; ++k) MontSqr64(c, acc, acc);
                MontMul64(c, acc, odd[value >> 1], acc);
            } else {
                std::memcpy(acc, odd[value >> 1], sizeof acc);
                started = true;
            }
            bit = end;
        }
    }
    MontReduce64(c, acc, acc);
    for (int i = 0; i < limbs; ++i) {
        if (2 * i < kBigDigits) result.d[2 * i] = static_cast<u32>(acc[i]);
        if (2 * i + 1 < kBigDigits) result.d[2 * i + 1] = static_cast<u32>(acc[i] >> 32);
    }
    out = result;
    return true;
}

}  // namespace skp
