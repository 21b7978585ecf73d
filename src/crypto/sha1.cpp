/*
 * Computes SHA-1 digests over data that arrives in pieces, and over the bytes a hexadecimal text
 * stands for. Update holds an incomplete block in buffer_ and passes whole 64-byte blocks to a
 * block function picked once per process. Final pads by calling Update itself, writes the digest
 * and resets, so one object can hash message after message. The running bit count also tells how
 * full buffer_ is, so both methods derive their position from it.
 */
#include "text/hex_text.h"
#include "crypto/sha1.h"

#include <cstring>
#include <vector>

#include "crypto/sha1_x86.h"

namespace skp {

namespace {

// c must be 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The rounds use 1, 5 and 30.
inline std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// The memcpy makes the load valid at any alignment, since message blocks may start anywhere in the
// caller's data.
inline std::uint32_t Load32Be(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(v);
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
#endif
}

inline void Store32Be(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

const char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

// Five rounds at a time with the roles of a..e rotated by renaming, so that
// no value moves between registers; the 16-word schedule is a ring.
#define SKP_SHA1_W(i) \
    (w[(i) & 15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Rounds 0 to 15 load the ring straight from the message. The expression on b, c and d picks c's
// bit where b has a 1 and d's bit elsewhere.
#define SKP_SHA1_R0(a, b, c, d, e, i)                                                      \
    w[i] = Load32Be(data + 4 * (i));                                                       \
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + 0x5A827999u + w[i];                            \
    b = Rotl(b, 30)
// From round 16 each word overwrites the one 16 rounds older, so rounds must run once each and in
// ascending order. Round 16, for example, mixes slots 13, 8, 2 and 0 and stores into slot 0.
#define SKP_SHA1_R1(a, b, c, d, e, i)                                                      \
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + 0x5A827999u + SKP_SHA1_W(i);                   \
    b = Rotl(b, 30)
#define SKP_SHA1_R2(a, b, c, d, e, i)                                                      \
    e += Rotl(a, 5) + (b ^ c ^ d) + 0x6ED9EBA1u + SKP_SHA1_W(i);                           \
    b = Rotl(b, 30)
// The majority of b, c and d: the two bracketed terms never have a bit in common, so adding them
// carries nothing and equals an OR.
#define SKP_SHA1_R3(a, b, c, d, e, i)                                                      \
    e += Rotl(a, 5) + ((b & c) + (d & (b ^ c))) + 0x8F1BBCDCu + SKP_SHA1_W(i);             \
    b = Rotl(b, 30)
#define SKP_SHA1_R4(a, b, c, d, e, i)                                                      \
    e += Rotl(a, 5) + (b ^ c ^ d) + 0xCA62C1D6u + SKP_SHA1_W(i);                           \
    b = Rotl(b, 30)
// After five rounds each name is back in its first role, so the next group can start with a, b, c,
// d, e again.
#define SKP_SHA1_FIVE(R, i)            \
    R(a, b, c, d, e, (i));             \
    R(e, a, b, c, d, (i) + 1);         \
    R(d, e, a, b, c, (i) + 2);         \
    R(c, d, e, a, b, (i) + 3);         \
    R(b, c, d, e, a, (i) + 4)

void Sha1BlocksPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[16];
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        SKP_SHA1_FIVE(SKP_SHA1_R0, 0);
        SKP_SHA1_FIVE(SKP_SHA1_R0, 5);
        SKP_SHA1_FIVE(SKP_SHA1_R0, 10);
        // This group is written out because the word source changes inside it: round 15 takes the
        // last message word, round 16 the first expanded one.
        SKP_SHA1_R0(a, b, c, d, e, 15);
        SKP_SHA1_R1(e, a, b, c, d, 16);
        SKP_SHA1_R1(d, e, a, b, c, 17);
        SKP_SHA1_R1(c, d, e, a, b, 18);
        SKP_SHA1_R1(b, c, d, e, a, 19);
        SKP_SHA1_FIVE(SKP_SHA1_R2, 20);
        SKP_SHA1_FIVE(SKP_SHA1_R2, 25);
        SKP_SHA1_FIVE(SKP_SHA1_R2, 30);
        SKP_SHA1_FIVE(SKP_SHA1_R2, 35);
        SKP_SHA1_FIVE(SKP_SHA1_R3, 40);
        SKP_SHA1_FIVE(SKP_SHA1_R3, 45);
        SKP_SHA1_FIVE(SKP_SHA1_R3, 50);
        SKP_SHA1_FIVE(SKP_SHA1_R3, 55);
        SKP_SHA1_FIVE(SKP_SHA1_R4, 60);
        SKP_SHA1_FIVE(SKP_SHA1_R4, 65);
        SKP_SHA1_FIVE(SKP_SHA1_R4, 70);
        SKP_SHA1_FIVE(SKP_SHA1_R4, 75);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#undef SKP_SHA1_FIVE
#undef SKP_SHA1_R4
#undef SKP_SHA1_R3
#undef SKP_SHA1_R2
#undef SKP_SHA1_R1
#undef SKP_SHA1_R0
#undef SKP_SHA1_W

void CSha1::Reset() {
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    state_[4] = 0xC3D2E1F0u;
    countLow_ = 0;
    countHigh_ = 0;
}

// The block function, chosen once: the SHA extensions where the CPU has them.
namespace {

using BlocksFunction = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

BlocksFunction ChosenBlocks() {
    static const BlocksFunction chosen = Sha1HasShaExtensions() ? Sha1BlocksShaExt : Sha1BlocksPortable;
    return chosen;
}

}  // namespace

void CSha1::Block(const unsigned char* p) { ChosenBlocks()(state_, p, 1); }

void CSha1::Update(const void* data, std::size_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const unsigned char*>(data);
    // Read before the count moves on. After 70 bytes the count is 560 bits, giving 70 & 63 = 6
    // bytes waiting in buffer_.
    std::size_t used = (countLow_ >> 3) & 63;
    const std::uint64_t bits = (static_cast<std::uint64_t>(countHigh_) << 32 | countLow_) +
                               (static_cast<std::uint64_t>(length) << 3);
    countLow_ = static_cast<std::uint32_t>(bits);
    countHigh_ = static_cast<std::uint32_t>(bits >> 32);
    if (used) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 go to the
        // start of buffer_ below.
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(buffer_ + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return;
        Block(buffer_);
    }
    if (length >= 64) {
        // Whole blocks are hashed directly from the caller's memory, without passing through
        // buffer_.
        ChosenBlocks()(state_, p, length / 64);
        p += length & ~static_cast<std::size_t>(63);
        length &= 63;
    }
    if (length) std::memcpy(buffer_, p, length);
}

void CSha1::Final(unsigned char digest[20]) {
    unsigned char len[8];
    // The length is saved before padding, because the Update calls below add the padding to the
    // count as well.
    Store32Be(len, countHigh_);
    Store32Be(len + 4, countLow_);
    static const unsigned char pad[64] = {0x80};
    const std::size_t used = (countLow_ >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 bytes waiting, one
    // pad byte is enough; with 56 it takes 64, the whole pad array, and spills into a second
    // block.
    Update(pad, used < 56 ? 56 - used : 120 - used);
    Update(len, 8);
    for (int i = 0; i < 5; ++i) Store32Be(digest + 4 * i, state_[i]);
    Reset();
}

bool Sha1OfHexText(const char* hexText, std::size_t length, char out[41]) {
    std::vector<unsigned char> bytes(length / 2 + 1);
    std::size_t n = 0;
    std::size_t i = 0;
    // Taking the odd digit alone leaves an even number, so hexText[i + 1] below stays within
    // length. "ABC" becomes the bytes 0A BC.
    if (length % 2) {
        const int v = HexDigitValue(hexText[0]);
        if (v < 0) return false;
        bytes[n++] = static_cast<unsigned char>(v);
        i = 1;
    }
    for (; i < length; i += 2) {
        const int hi = HexDigitValue(hexText[i]);
        const int lo = HexDigitValue(hexText[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    CSha1 sha;
    sha.Update(bytes.data(), n);
    unsigned char digest[20];
    sha.Final(digest);
    for (int k = 0; k < 20; ++k) {
        out[2 * k] = kHexUpper[digest[k] >> 4];
        out[2 * k + 1] = kHexUpper[digest[k] & 15];
    }
    out[40] = '\0';
    return true;
}

bool Sha1OfHexText(const char* hexText, std::size_t length, std::string& out) {
    char text[41];
    // The char array selects the buffer overload, as a std::string& cannot bind to it, so this is
    // not a recursive call.
    if (!Sha1OfHexText(hexText, length, text)) return false;
    out.append(text, 40);
    return true;
}

}  // namespace skp
