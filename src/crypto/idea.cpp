#include "crypto/idea.h"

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

void IdeaExpandKey(const unsigned char key[16], IdeaKeySchedule& s) {
    std::uint16_t* ek = s.encrypt;
    for (int i = 0; i < 8; ++i) ek[i] = static_cast<std::uint16_t>(key[2 * i] << 8 | key[2 * i + 1]);
    // Each further group of eight is the key rotated left by 25 bits more.
    for (int i = 8; i < 52; ++i) {
        const int base = (i / 8 - 1) * 8;  // start of the previous group
        const int j = i % 8;
        ek[i] = static_cast<std::uint16_t>(ek[base + ((j + 1) & 7)] << 9 | ek[base + ((j + 2) & 7)] >> 7);
    }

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

void IdeaEcb(unsigned char mode, const unsigned char key[16], unsigned char* data,
             std::size_t length) {
    if (length % 8 != 0 || length == 0) return;
    IdeaKeySchedule schedule;
    IdeaExpandKey(key, schedule);
    const std::uint16_t* k = mode == 0 ? schedule.encrypt : schedule.decrypt;
    for (std::size_t off = 0; off < length; off += 8) IdeaBlock(k, data + off);
    std::memset(&schedule, 0, sizeof schedule);
}

}  // namespace skp
