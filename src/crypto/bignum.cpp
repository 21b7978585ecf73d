#include "crypto/bignum.h"

#include <cstring>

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
// the multiplications of the 32-bit form.
#ifdef __SIZEOF_INT128__
using u128 = unsigned __int128;
#else
// 32-bit targets (MinGW on x86) have no 128-bit integer. This is just what
// the limb arithmetic below needs: made from a u64, times a u64 (the left
// side always below 2^64), plus or minus a u64 with wrap-around, shifted
// right by 64, and cut back to a u64.
struct u128 {
    u64 lo = 0, hi = 0;
    constexpr u128() = default;
    constexpr u128(u64 v) : lo(v) {}
    constexpr u128(u64 high, u64 low) : lo(low), hi(high) {}
    explicit constexpr operator u64() const { return lo; }
    friend constexpr u128 operator*(u128 a, u64 b) {
        const u64 a0 = a.lo & 0xFFFFFFFFu, a1 = a.lo >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const u64 mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        return u128(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu));
    }
    friend constexpr u128 operator+(u128 a, u64 b) {
        const u64 low = a.lo + b;
        return u128(a.hi + (low < b ? 1 : 0), low);
    }
    friend constexpr u128 operator-(u128 a, u64 b) { return u128(a.hi - (a.lo < b ? 1 : 0), a.lo - b); }
    friend constexpr u128 operator>>(u128 a, int shift) {  // only 64 is used
        return shift == 64 ? u128(0, a.hi) : u128(a.hi >> shift, a.lo >> shift | a.hi << (64 - shift));
    }
};
#endif
constexpr int kLimbs = (kBigDigits + 1) / 2;

struct Mont64 {
    u64 m[kLimbs];
    int n;
    u64 m0inv;      // -m^-1 mod 2^64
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
        const u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<u64>(t);
        borrow = static_cast<u64>(t >> 64) & 1;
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

// Separated product and reduction passes (operand scanning), with the
// limb count fixed at compile time for the common 1024-bit size so that the
// loops unroll.
template <int N>
void MontMulFixed(const Mont64& c, const u64* a, const u64* b, u64* out) {
    u64 t[2 * N + 1] = {};
    for (int i = 0; i < N; ++i) {
        u64 carry = 0;
        const u64 ai = a[i];
        for (int j = 0; j < N; ++j) {
            const u128 s = static_cast<u128>(ai) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        t[i + N] = carry;
    }
    u64 extra = 0;
    for (int i = 0; i < N; ++i) {
        const u64 q = t[i] * c.m0inv;
        u64 carry = 0;
        for (int j = 0; j < N; ++j) {
            const u128 s = static_cast<u128>(q) * c.m[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        const u128 s = static_cast<u128>(t[i + N]) + carry + extra;
        t[i + N] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    u64* r = t + N;
    if (extra || Ge64(r, c.m, N)) Sub64(r, c.m, N);
    std::memcpy(out, r, sizeof(u64) * N);
}

// The reduction of MontMulFixed over a 2N-limb product in t.
template <int N>
void MontReduceFixed(const Mont64& c, u64* t, u64* out) {
    u64 extra = 0;
    for (int i = 0; i < N; ++i) {
        const u64 q = t[i] * c.m0inv;
        u64 carry = 0;
        for (int j = 0; j < N; ++j) {
            const u128 s = static_cast<u128>(q) * c.m[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        const u128 s = static_cast<u128>(t[i + N]) + carry + extra;
        t[i + N] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    u64* r = t + N;
    if (extra || Ge64(r, c.m, N)) Sub64(r, c.m, N);
    std::memcpy(out, r, sizeof(u64) * N);
}

// Squaring: each cross product once, doubled, plus the squares.
template <int N>
void MontSqrFixed(const Mont64& c, const u64* a, u64* out) {
    u64 t[2 * N + 1] = {};
    for (int i = 0; i < N; ++i) {
        u64 carry = 0;
        const u64 ai = a[i];
        for (int j = i + 1; j < N; ++j) {
            const u128 s = static_cast<u128>(ai) * a[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        t[i + N] = carry;
    }
    u64 top = 0;
    for (int i = 0; i < 2 * N; ++i) {
        const u64 next = t[i] >> 63;
        t[i] = t[i] << 1 | top;
        top = next;
    }
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        const u128 sq = static_cast<u128>(a[i]) * a[i];
        u128 s = static_cast<u128>(t[2 * i]) + static_cast<u64>(sq) + carry;
        t[2 * i] = static_cast<u64>(s);
        s = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(s >> 64);
        t[2 * i + 1] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    MontReduceFixed<N>(c, t, out);
}

void MontMul64(const Mont64& c, const u64* a, const u64* b, u64* out) {
    if (c.n == 16) {
        if (a == b) return MontSqrFixed<16>(c, a, out);
        return MontMulFixed<16>(c, a, b, out);
    }
    const int n = c.n;
    u64 t[kLimbs + 2] = {};
    for (int i = 0; i < n; ++i) {
        u64 carry = 0;
        const u64 bi = b[i];
        for (int j = 0; j < n; ++j) {
            const u128 s = static_cast<u128>(a[j]) * bi + t[j] + carry;
            t[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        u128 s = static_cast<u128>(t[n]) + carry;
        t[n] = static_cast<u64>(s);
        t[n + 1] = static_cast<u64>(s >> 64);
        const u64 q = t[0] * c.m0inv;
        s = static_cast<u128>(q) * c.m[0] + t[0];
        carry = static_cast<u64>(s >> 64);
        for (int j = 1; j < n; ++j) {
            s = static_cast<u128>(q) * c.m[j] + t[j] + carry;
            t[j - 1] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        s = static_cast<u128>(t[n]) + carry;
        t[n - 1] = static_cast<u64>(s);
        t[n] = t[n + 1] + static_cast<u64>(s >> 64);
    }
    if (t[n] || Ge64(t, c.m, n)) Sub64(t, c.m, n);
    std::memcpy(out, t, sizeof(u64) * static_cast<std::size_t>(n));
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
    c.n = (digits + 1) / 2;
    std::memset(c.m, 0, sizeof c.m);
    ToLimbs(modulus.d, digits, c.m, c.n);
    u64 inv = c.m[0];  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) inv *= 2 - c.m[0] * inv;
    c.m0inv = 0 - inv;

    // R mod m from the modulus' top bit upwards, then R^2 by squarings
    // (x = R * 2^k: squaring doubles k, a doubling adds 1).
    const int n = c.n;
    u64 r[kLimbs] = {};
    int top = 63;
    while (!((c.m[n - 1] >> top) & 1)) --top;
    const int mBits = (n - 1) * 64 + top + 1;
    r[(mBits - 1) / 64] = u64{1} << ((mBits - 1) % 64);
    for (int i = mBits - 1; i < n * 64; ++i) Double64(r, c.m, n);
    const int target = n * 64;
    int hb = 31;
    while (!((target >> hb) & 1)) --hb;
    Double64(r, c.m, n);
    for (int i = hb - 1; i >= 0; --i) {
        MontMul64(c, r, r, r);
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
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t pos = length - 1 - i;  // byte i from the end
        if (bytes[pos] == 0) continue;
        if (i / 4 >= static_cast<std::size_t>(kBigDigits)) return false;
        out.d[i / 4] |= static_cast<u32>(bytes[pos]) << (8 * (i % 4));
    }
    return true;
}

bool BigToBytes(const BigNum& value, unsigned char* out, std::size_t length) {
    for (std::size_t i = length * 8; i < static_cast<std::size_t>(kBigDigits) * 32; i += 8) {
        if ((value.d[i / 32] >> (i % 32)) & 0xFF) return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t bit = 8 * i;
        out[length - 1 - i] =
            bit < static_cast<std::size_t>(kBigDigits) * 32
                ? static_cast<unsigned char>(value.d[bit / 32] >> (bit % 32))
                : 0;
    }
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
    std::memcpy(acc, bm, sizeof acc);
    for (++bit; bit < bits; ++bit) {
        MontMul64(c, acc, acc, acc);
        if ((exponent[bit / 8] >> (7 - bit % 8)) & 1) MontMul64(c, acc, bm, acc);
    }
    u64 one[kLimbs] = {1};
    MontMul64(c, acc, one, acc);
    for (int i = 0; i < limbs; ++i) {
        if (2 * i < kBigDigits) result.d[2 * i] = static_cast<u32>(acc[i]);
        if (2 * i + 1 < kBigDigits) result.d[2 * i + 1] = static_cast<u32>(acc[i] >> 32);
    }
    out = result;
    return true;
}
