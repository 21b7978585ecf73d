#include "crypto/sha1.h"

#include <cstring>
#include <vector>

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline std::uint32_t Load32Be(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void Store32Be(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

void CSha1::Reset() {
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    state_[4] = 0xC3D2E1F0u;
    countLow_ = 0;
    countHigh_ = 0;
}

void CSha1::Block(const unsigned char* p) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Load32Be(p + 4 * i);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t x;
        if (i < 16) {
            x = w[i];
        } else {
            x = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
            w[i & 15] = x;
        }
        std::uint32_t f, k;
        if (i < 20) {
            f = d ^ (b & (c ^ d));
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (d & (b | c));
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = Rotl(a, 5) + f + e + k + x;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void CSha1::Update(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t used = (countLow_ >> 3) & 63;
    const std::uint64_t bits = (static_cast<std::uint64_t>(countHigh_) << 32 | countLow_) +
                               (static_cast<std::uint64_t>(length) << 3);
    countLow_ = static_cast<std::uint32_t>(bits);
    countHigh_ = static_cast<std::uint32_t>(bits >> 32);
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
    if (length) std::memcpy(buffer_, p, length);
}

void CSha1::Final(unsigned char digest[20]) {
    unsigned char len[8];
    Store32Be(len, countHigh_);
    Store32Be(len + 4, countLow_);
    static const unsigned char pad[64] = {0x80};
    const std::size_t used = (countLow_ >> 3) & 63;
    Update(pad, used < 56 ? 56 - used : 120 - used);
    Update(len, 8);
    for (int i = 0; i < 5; ++i) Store32Be(digest + 4 * i, state_[i]);
    Reset();
}

bool Sha1OfHexText(const char* hexText, std::size_t length, char out[41]) {
    std::vector<unsigned char> bytes(length / 2 + 1);
    std::size_t n = 0;
    std::size_t i = 0;
    if (length % 2) {
        const int v = HexValue(hexText[0]);
        if (v < 0) return false;
        bytes[n++] = static_cast<unsigned char>(v);
        i = 1;
    }
    for (; i < length; i += 2) {
        const int hi = HexValue(hexText[i]);
        const int lo = HexValue(hexText[i + 1]);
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
    if (!Sha1OfHexText(hexText, length, text)) return false;
    out.append(text, 40);
    return true;
}
