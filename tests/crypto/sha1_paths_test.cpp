// The two SHA-1 block functions (portable and SHA extensions) and CSha1's
// buffering around whichever one it picked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha1_x86.h"

using namespace skp;

namespace {

// The seed and the generator are fixed, so a failure repeats with the same bytes. Each generator
// output gives one byte, its low eight bits.
std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// SHA-1 written out from the standard padding around the portable block
// function, with no buffering: the reference for CSha1.
std::string PortableDigest(const unsigned char* data, std::size_t length) {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    // Whole blocks are hashed straight from the input; only the remaining 0 to 63 bytes are copied
    // for padding.
    Sha1BlocksPortable(h, data, length / 64);
    unsigned char tail[128] = {};
    const std::size_t rest = length % 64;
    std::memcpy(tail, data + length - rest, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the rest: 55 + 1 + 8 fills 64 exactly,
    // while a rest of 56 needs a second block.
    const std::size_t tailLength = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    // The bit count is stored with its lowest byte last, as SHA-1 requires.
    for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha1BlocksPortable(h, tail, tailLength / 64);
    char text[41];
    // Each word writes eight digits and a terminator, which the next word overwrites; the last
    // terminator lands in text[40].
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(h[i]));
    return text;
}

std::string Hex(const unsigned char* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

TEST(Sha1Paths, PortableBlocksGiveTheStandardDigests) {
    const std::string abc = "abc";
    EXPECT_EQ(PortableDigest(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 characters are the shortest input whose padding spills into a second block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(PortableDigest(reinterpret_cast<const unsigned char*>(two.data()), two.size()),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15625 blocks, so the tail holds padding alone.
    const std::string million(1000000, 'a');
    EXPECT_EQ(PortableDigest(reinterpret_cast<const unsigned char*>(million.data()), million.size()),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Paths, ShaExtensionBlocksMatchPortableAtEveryAlignment) {
    if (!Sha1HasShaExtensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
    // The 16 spare bytes let 40 blocks start at offsets up to 15 without reading past the end.
    const std::vector<unsigned char> data = RandomBytes(64 * 40 + 16, 1);
    std::mt19937 rng(2);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t blocks : {1u, 2u, 3u, 5u, 16u, 40u}) {
            std::uint32_t a[5], b[5];
            // Both functions start from the same random state, so the comparison covers how they
            // chain from a state other than the initial one.
            for (int i = 0; i < 5; ++i) a[i] = b[i] = static_cast<std::uint32_t>(rng());
            Sha1BlocksPortable(a, data.data() + offset, blocks);
            Sha1BlocksShaExt(b, data.data() + offset, blocks);
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "offset " << offset << ", " << blocks << " blocks";
        }
    }
}

TEST(Sha1Paths, CSha1MatchesPortableForManyLengthsOffsetsAndPieces) {
    const std::vector<unsigned char> data = RandomBytes(70000, 3);
    std::vector<std::size_t> lengths;
    // Lengths 0 to 300 pass through every remainder modulo 64 several times, including 55 and 56,
    // where the padding changes size.
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 1000u, 4096u + 13, 65536u, 69000u}) lengths.push_back(n);
    for (std::size_t length : lengths) {
        for (std::size_t offset : {0u, 1u, 3u, 7u}) {
            const unsigned char* p = data.data() + offset;
            const std::string expect = PortableDigest(p, length);
            unsigned char digest[20];
            CSha1 whole;
            whole.Update(p, length);
            whole.Final(digest);
            ASSERT_EQ(Hex(digest, 20), expect) << "length " << length << ", offset " << offset;
            // Uneven pieces cross the 64-byte buffer at every position.
            CSha1 pieces;
            std::size_t done = 0;
            // The steps run 1, 4, 13, 40, 20, 61 and so on, between 1 and 101, so some pieces fit
            // inside a block and others span one. At length 0 the loop never runs and Final works
            // on an object that had no Update.
            for (std::size_t step = 1; done < length; step = step * 3 % 101 + 1) {
                const std::size_t take = std::min(step, length - done);
                pieces.Update(p + done, take);
                done += take;
            }
            pieces.Final(digest);
            ASSERT_EQ(Hex(digest, 20), expect) << "pieces, length " << length << ", offset " << offset;
        }
    }
}

}  // namespace
