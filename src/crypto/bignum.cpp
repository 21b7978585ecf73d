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

// Montgomery context for an odd modulus of n digits.
struct Mont {
    const u32* m;
    int n;
    u32 m0inv;  // -m^-1 mod 2^32
};

// out = a * b / R mod m (CIOS). out may alias a or b.
void MontMul(const Mont& c, const u32* a, const u32* b, u32* out) {
    const int n = c.n;
    u32 t[kBigDigits + 2] = {};
    for (int i = 0; i < n; ++i) {
        u64 carry = 0;
        const u64 bi = b[i];
        for (int j = 0; j < n; ++j) {
            const u64 s = t[j] + a[j] * bi + carry;
            t[j] = static_cast<u32>(s);
            carry = s >> 32;
        }
        u64 s = static_cast<u64>(t[n]) + carry;
        t[n] = static_cast<u32>(s);
        t[n + 1] = static_cast<u32>(s >> 32);

        const u64 q = static_cast<u32>(t[0] * c.m0inv);
        s = t[0] + q * c.m[0];
        carry = s >> 32;
        for (int j = 1; j < n; ++j) {
            s = t[j] + q * c.m[j] + carry;
            t[j - 1] = static_cast<u32>(s);
            carry = s >> 32;
        }
        s = static_cast<u64>(t[n]) + carry;
        t[n - 1] = static_cast<u32>(s);
        t[n] = t[n + 1] + static_cast<u32>(s >> 32);
    }
    if (t[n] || GreaterEqual(t, c.m, n)) SubInPlace(t, c.m, n);
    std::memcpy(out, t, sizeof(u32) * static_cast<std::size_t>(n));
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

    Mont c{m, n, 0};
    u32 inv = m[0];  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 4; ++i) inv *= 2 - m[0] * inv;
    c.m0inv = static_cast<u32>(0u - inv);

    // R mod m, R = 2^(32n): from the modulus' top bit upwards by doublings.
    u32 r[kBigDigits] = {};
    int top = 31;
    while (!((m[n - 1] >> top) & 1)) --top;
    const int mBits = (n - 1) * 32 + top + 1;
    r[(mBits - 1) / 32] = 1u << ((mBits - 1) % 32);  // 2^(mBits-1) < m
    for (int i = mBits - 1; i < n * 32; ++i) DoubleMod(r, m, n);

    // R^2 mod m: x = R * 2^k mod m; squaring doubles k, a doubling adds 1.
    const int target = n * 32;
    int hb = 31;
    while (!((target >> hb) & 1)) --hb;
    u32 x[kBigDigits] = {};
    std::memcpy(x, r, sizeof x);
    DoubleMod(x, m, n);  // k = 1
    for (int i = hb - 1; i >= 0; --i) {
        MontMul(c, x, x, x);
        if ((target >> i) & 1) DoubleMod(x, m, n);
    }

    u32 bm[kBigDigits] = {};
    MontMul(c, base.d, x, bm);  // base in Montgomery form
    u32 acc[kBigDigits] = {};
    std::memcpy(acc, bm, sizeof acc);
    for (++bit; bit < bits; ++bit) {
        MontMul(c, acc, acc, acc);
        if ((exponent[bit / 8] >> (7 - bit % 8)) & 1) MontMul(c, acc, bm, acc);
    }
    u32 one[kBigDigits] = {1};
    MontMul(c, acc, one, acc);
    std::memcpy(result.d, acc, sizeof(u32) * static_cast<std::size_t>(n));
    out = result;
    return true;
}
