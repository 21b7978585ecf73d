/*
 * Pins a Reed-Solomon code with two parity bytes per block: the encoder, and the check that
 * repairs one wrong byte. RsEncode returns p0 in the high byte and p1 in the low one, and
 * appending them in that order makes the block that RsCheckBlock reads. The check packs the right
 * value, the block index and a low byte of 1 into its result, while its optional third argument
 * hands out a polynomial position, which is numbered differently. Literal blocks come first; at
 * the end the encoder's output for random data feeds the check.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/reed_solomon.h"

using namespace skp;

namespace {

TEST(RsEncode, WorkedParities) {
    struct Case { std::vector<unsigned char> data; int parity; };
    const Case cases[] = {
        {{0x01}, 0xE860},
        {{0x01, 0x02, 0x03}, 0xA7BE},
        {{0x12, 0x34, 0x56, 0x78}, 0x4DBE},
        {{0x00, 0x00, 0x00}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RsEncode(c.data.data(), static_cast<int>(c.data.size())), c.parity);
    const std::vector<unsigned char> big(254, 1);
    EXPECT_EQ(RsEncode(big.data(), 254), -1);
    EXPECT_EQ(RsEncode(big.data(), -1), -1);
    EXPECT_EQ(RsEncode(nullptr, 3), -1);
    // 253 data bytes and two parities make 255, the longest block over byte symbols, so 253 is
    // accepted while 254 gives -1.
    EXPECT_NE(RsEncode(big.data(), 253), -1);
}

TEST(RsCheckBlock, WorkedBlocks) {
    struct Case { std::vector<unsigned char> block; std::uint32_t result; };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0xA7, 0xBE}, 0},
        {{0x01, 0x05, 0x03, 0xA7, 0xBE}, 0x020101},  // right value 02 at index 1
        {{0x01, 0x02, 0x03, 0x00, 0xBE}, 0xA70301},  // p0 changed
        {{0x01, 0x02, 0x03, 0xA7, 0x00}, 0xBE0401},  // p1 changed
        {{0x01, 0x02, 0x03, 0xA7, 0xBE}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RsCheckBlock(c.block.data(), static_cast<int>(c.block.size())), c.result);
    const unsigned char one[1] = {0};
    // A block needs room for its two parity bytes, so a single byte is refused rather than taken
    // as sound.
    EXPECT_EQ(RsCheckBlock(one, 1), kRsUncorrectable);
    EXPECT_EQ(RsCheckBlock(nullptr, 5), kRsUncorrectable);
}

// Syndromes of a short block that equal those of a single error at a data
// position beyond the block: the parity difference that such an error makes.
TEST(RsCheckBlock, ErrorLocatedInPaddingIsUncorrectable) {
    std::vector<unsigned char> error(253, 0);
    error[50] = 0x5A;  // polynomial position 52, beyond a 5-byte block
    // The code is linear over XOR: the error bytes followed by delta are a codeword. XORing delta
    // into the parities of 01 02 03 therefore leaves the syndromes of 0x5A at data index 50.
    const int delta = RsEncode(error.data(), 253);
    std::vector<unsigned char> block = {0x01, 0x02, 0x03, static_cast<unsigned char>(0xA7 ^ (delta >> 8)),
                                        static_cast<unsigned char>(0xBE ^ (delta & 0xFF))};
    EXPECT_EQ(RsCheckBlock(block.data(), 5), kRsUncorrectable);

    // The same syndromes in a full-length block locate the byte.
    std::vector<unsigned char> full(255, 0);
    full[0] = 0x01;
    full[1] = 0x02;
    full[2] = 0x03;
    full[50] = 0x5A;
    full[253] = 0xA7;
    full[254] = 0xBE;
    // Trailing zeros do not change the parity, so A7 BE also closes this 253-byte form of 01 02
    // 03. The right value is 0 and index 50 is 0x32, which gives 0x003201.
    EXPECT_EQ(RsCheckBlock(full.data(), 255), (0u << 16) | (50u << 8) | 1u);
}

// The error positions handed back for the caller's log: polynomial
// positions (data index + 2; p0 is 0, p1 is 1), none for a codeword.
TEST(RsCheckBlock, HandsBackTheComputedErrorLocations) {
    struct Case { std::vector<unsigned char> block; bool computed; std::string text; };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0xA7, 0xBE}, false, ""},
        {{0x01, 0x05, 0x03, 0xA7, 0xBE}, true, "Computed Error Locations 3"},
        {{0x01, 0x02, 0x03, 0x00, 0xBE}, true, "Computed Error Locations 0"},
        {{0x01, 0x02, 0x03, 0xA7, 0x00}, true, "Computed Error Locations 1"},
        {{0x00, 0x00}, false, ""},  // parity only: the codeword of no data
    };
    for (const Case& c : cases) {
        RsErrorLocations located;
        RsCheckBlock(c.block.data(), static_cast<int>(c.block.size()), &located);
        EXPECT_EQ(located.computed, c.computed) << c.text;
        // The text is asked for only when a location was computed; a sound block has none to
        // print.
        EXPECT_EQ(located.computed ? RsErrorLocationsText(located) : "", c.text);
    }
    RsErrorLocations refused;
    EXPECT_EQ(RsCheckBlock(nullptr, 5, &refused), kRsUncorrectable);
    EXPECT_FALSE(refused.computed);

    // A position beyond a short block is still reported before it is refused.
    std::vector<unsigned char> error(253, 0);
    error[50] = 0x5A;
    const int delta = RsEncode(error.data(), 253);
    std::vector<unsigned char> padded = {0x01, 0x02, 0x03, static_cast<unsigned char>(0xA7 ^ (delta >> 8)),
                                         static_cast<unsigned char>(0xBE ^ (delta & 0xFF))};
    RsErrorLocations beyond;
    EXPECT_EQ(RsCheckBlock(padded.data(), 5, &beyond), kRsUncorrectable);
    EXPECT_EQ(RsErrorLocationsText(beyond), "Computed Error Locations 52");
}

TEST(RsCheckBlock, TwoWrongBytesAreNeverReportedSound) {
    std::vector<unsigned char> block = {0x01, 0x02, 0x03, 0xA7, 0xBE};
    block[0] ^= 0x11;
    block[2] ^= 0x22;
    // Two parity bytes give a minimum distance of 3, so two wrong bytes cannot form another
    // codeword. They can still look like a single error elsewhere, hence only the sound answer is
    // ruled out.
    EXPECT_NE(RsCheckBlock(block.data(), 5), kRsSound);
}

TEST(RsCheckBlock, CorrectsEverySingleByteErrorOfRandomBlocks) {
    std::mt19937 rng(12345);
    const int lengths[] = {1, 2, 17, 64, 128, 253};
    for (int dataLength : lengths) {
        std::vector<unsigned char> block(dataLength + 2);
        for (int i = 0; i < dataLength; ++i) block[i] = static_cast<unsigned char>(rng());
        const int parity = RsEncode(block.data(), dataLength);
        block[dataLength] = static_cast<unsigned char>(parity >> 8);
        block[dataLength + 1] = static_cast<unsigned char>(parity & 0xFF);
        const int n = dataLength + 2;
        ASSERT_EQ(RsCheckBlock(block.data(), n), kRsSound);
        for (int index = 0; index < n; ++index) {
            const unsigned char right = block[index];
            // The mask lies in 1..255, so the XOR always changes the byte.
            const unsigned char wrong = static_cast<unsigned char>(right ^ (1 + rng() % 255));
            block[index] = wrong;
            const std::uint32_t expected = (std::uint32_t(right) << 16) | (std::uint32_t(index) << 8) | 1u;
            ASSERT_EQ(RsCheckBlock(block.data(), n), expected) << "length " << dataLength << " index " << index;
            // Put the byte back so that the next index again meets exactly one error.
            block[index] = right;
        }
    }
}

}  // namespace
