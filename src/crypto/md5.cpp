/*
 * Computes MD5 digests, either in one call or piece by piece, with text variants that upper-case
 * ASCII letters first and return the digest as upper-case hex. Update cuts the input into 64-byte
 * blocks, keeping an incomplete one in buffer_, and Block mixes each full one into state_. Final
 * sends the padding through the same Update, writes out state_ and resets the object for another
 * message. count_ is the byte total, and its low six bits tell how much of buffer_ is filled.
 */
#include "crypto/md5.h"

#include <cstring>

namespace skp {

namespace {

// c must be 1 to 31, since a shift by 32 is undefined for a 32-bit value; the steps use 4 to 23.
inline std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Built byte by byte, so it gives the same little-endian word on any host and p needs no
// alignment: 01 02 03 04 becomes 0x04030201.
inline std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void Store32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

const char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

// buffer_ may keep old bytes: with count_ at 0 they are overwritten before Block can read them.
void CMd5::Reset() {
    state_[0] = 0x67452301u;
    state_[1] = 0xefcdab89u;
    state_[2] = 0x98badcfeu;
    state_[3] = 0x10325476u;
    count_ = 0;
}

// Expands to two statements, so it can't be the body of an unbraced if or loop.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = Rotl(a, s) + b;

// G's two halves never share a bit, so its OR is a sum: the half that does
// not wait for b joins the message word and constant early.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    a += (x) + (t) + ((c) & ~(d));        \
    a += (b) & (d);                       \
    a = Rotl(a, s) + b;

// Takes the bits of y where x is 1 and of z where x is 0: x=1100, y=1010, z=0110 gives 1010.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void CMd5::Block(const unsigned char* p) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(p + 4 * i);
    // The steps work on copies because the old state_ is still needed at the end, where the
    // results are added to it.
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    // The register names turn by one place a step instead of the values moving, and are back in
    // place after four. Each round of sixteen uses every word once: in order, then from 1 in steps
    // of 5, from 5 in steps of 3 and from 0 in steps of 7, all modulo 16.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// How the message is split between calls doesn't change the digest. With 10 bytes waiting, 100
// more give 54 to complete the block and leave 46 in buffer_.
void CMd5::Update(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t used = static_cast<std::size_t>(count_ & 63);
    count_ += length;
    if (used) {
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(buffer_ + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return;
        Block(buffer_);
    }
    while (length >= 64) {
        Block(p);
        p += 64;
        length -= 64;
    }
    // buffer_ holds nothing pending here, so the tail starts at its beginning.
    if (length) std::memcpy(buffer_, p, length);
}

void CMd5::Final(unsigned char digest[16]) {
    // Taken before the padding, which Update also adds to count_.
    const std::uint64_t bits = count_ * 8;
    static const unsigned char pad[64] = {0x80};
    const std::size_t used = static_cast<std::size_t>(count_ & 63);
    // Pads to 56 modulo 64, leaving room for the length: 55 bytes used need 1 more, 56 need 64,
    // the whole of pad.
    Update(pad, used < 56 ? 56 - used : 120 - used);
    unsigned char len[8];
    Store32(len, static_cast<std::uint32_t>(bits));
    Store32(len + 4, static_cast<std::uint32_t>(bits >> 32));
    // These eight bytes complete the block, so state_ is final only after this call.
    Update(len, 8);
    for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, state_[i]);
    Reset();
}

void Md5(const void* data, std::size_t length, unsigned char digest[16]) {
    CMd5 md5;
    md5.Update(data, length);
    md5.Final(digest);
}

void Md5TextN(const char* text, std::size_t length, char out[33]) {
    // Upper-case on the fly in small pieces instead of copying the whole text.
    CMd5 md5;
    // A multiple of 64, so full pieces are hashed straight from here without passing through
    // buffer_.
    unsigned char piece[4096];
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (length > 0) {
        const std::size_t n = length < sizeof piece ? length : sizeof piece;
        for (std::size_t i = 0; i < n; ++i) {
            // Unsigned, so that bytes from 0x80 up compare above 'z' and pass unchanged, whatever
            // the locale.
            const unsigned char c = p[i];
            piece[i] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
        }
        md5.Update(piece, n);
        p += n;
        length -= n;
    }
    unsigned char digest[16];
    md5.Final(digest);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHexUpper[digest[i] >> 4];
        out[2 * i + 1] = kHexUpper[digest[i] & 15];
    }
    out[32] = '\0';
}

// The text ends at its first zero byte; Md5TextN hashes such bytes too.
void Md5Text(const char* text, char out[33]) { Md5TextN(text, std::strlen(text), out); }

// Upper-cases the caller's own buffer, which must be writable and stays changed.
void CMd5Text::Update(char* piece, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (piece[i] >= 'a' && piece[i] <= 'z') piece[i] = static_cast<char>(piece[i] - 32);
    md5_.Update(piece, length);
}

void CMd5Text::Final(char out[33]) {
    unsigned char digest[16];
    md5_.Final(digest);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHexUpper[digest[i] >> 4];
        out[2 * i + 1] = kHexUpper[digest[i] & 15];
    }
    out[32] = '\0';
}

}  // namespace skp
