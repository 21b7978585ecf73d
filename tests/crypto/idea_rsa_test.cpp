/*
 * Tests the IDEA cipher and the RSA public operation through fixed answers, round trips and
 * refused input. The cipher tests work in place on one buffer, so each compares it with a kept
 * copy of the plain text. The RSA tests build hexadecimal text with Key, Data and Counting, pass
 * it through Validate to the export, and compare the text that comes back. Two tests at the end
 * call the byte-level RSA function directly and the key generation export with no disk open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/idea.h"
#include "crypto/rsa.h"
#include "kavro_skp.h"

using namespace skp;

namespace {

TEST(Idea, PublishedVector) {
    const unsigned char key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    unsigned char block[8] = {0, 0, 0, 1, 0, 2, 0, 3};
    // Mode 0 encrypts in place, so the same block then goes back through mode 1 to recover the
    // plain words.
    IdeaEcb(0, key, block, 8);
    const unsigned char expect[8] = {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
    EXPECT_EQ(std::memcmp(block, expect, 8), 0);
    IdeaEcb(1, key, block, 8);
    const unsigned char plain[8] = {0, 0, 0, 1, 0, 2, 0, 3};
    EXPECT_EQ(std::memcmp(block, plain, 8), 0);
}

TEST(Idea, RoundTripAndPartialLengths) {
    // A key with zero words exercises the 0 = 65536 rule of the multiplication.
    const unsigned char key[16] = {0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x01,
                                   0x80, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x55, 0xAA};
    unsigned char data[24], orig[24];
    // The sum outgrows a byte and the cast keeps its low eight bits: i = 10 gives 370 + 240 = 610,
    // stored as 0x62. Even positions get the extra 0xF0, odd ones do not.
    for (int i = 0; i < 24; ++i) orig[i] = data[i] = static_cast<unsigned char>(i * 37 + (i & 1 ? 0 : 0xF0));
    std::memset(data, 0, 8);  // an all-zero block too
    // The copy has to be cleared along with the data, or the round trip below would compare
    // against bytes that were never encrypted.
    std::memset(orig, 0, 8);
    IdeaEcb(0, key, data, 24);
    EXPECT_NE(std::memcmp(data, orig, 24), 0);
    // Mode 2 must restore the text just as mode 1 does in the test above.
    IdeaEcb(2, key, data, 24);
    EXPECT_EQ(std::memcmp(data, orig, 24), 0);

    unsigned char twelve[12];
    std::memcpy(twelve, orig, 12);
    // The comparison covers all 12 bytes, so the call may not encrypt the one whole block at the
    // front and leave only the last 4 bytes alone.
    IdeaEcb(0, key, twelve, 12);
    EXPECT_EQ(std::memcmp(twelve, orig, 12), 0);  // not a multiple of 8: unchanged
    IdeaEcb(0, key, twelve, 0);
    EXPECT_EQ(std::memcmp(twelve, orig, 12), 0);
}

TEST(Idea, ManyBlocksAtOnceMatchTheSingleBlock) {
    // Eight blocks at a time take another road than one: the same result
    // for every length around it, with the words 0, 1 and 0xFFFF common in
    // data and key (zero subkeys from the all-zero key).
    const unsigned char keys[3][16] = {
        {},
        {0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x01, 0x80, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x55, 0xAA},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01},
    };
    // 280 bytes make 35 blocks: four groups of eight and three blocks left over.
    std::vector<unsigned char> plain(64 * 4 + 24);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < plain.size(); i += 2) {
        // A fixed linear congruential sequence modulo 2^32 keeps the data the same in every run.
        // Its top four bits choose the kind of word: 0 to 3 give zero, 4 and 5 give 1, 6 and 7
        // give 0xFFFF, and the other eight values take bits 8 to 23 as they come.
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = seed >> 28;
        const unsigned word = pick < 4 ? 0 : pick < 6 ? 1 : pick < 8 ? 0xFFFF : (seed >> 8) & 0xFFFF;
        plain[i] = static_cast<unsigned char>(word >> 8);
        plain[i + 1] = static_cast<unsigned char>(word);
    }
    for (const auto& key : keys) {
        IdeaKeySchedule schedule;
        IdeaExpandKey(key, schedule);
        // In blocks these are 1, 7, 8, 9, 16 and 35, so they fall below one group of eight,
        // exactly on it, just past it, on two groups, and on four groups with three blocks over.
        for (std::size_t length : {std::size_t(8), std::size_t(56), std::size_t(64), std::size_t(72),
                                   std::size_t(128), plain.size()}) {
            SCOPED_TRACE(length);
            std::vector<unsigned char> many(plain.begin(), plain.begin() + length), one = many;
            IdeaEcb(0, key, many.data(), length);
            // The reference result uses the expanded encryption subkeys directly, one block per
            // call, so no grouping can affect it.
            for (std::size_t off = 0; off < length; off += 8) IdeaBlock(schedule.encrypt, one.data() + off);
            EXPECT_EQ(many, one);
            // Decrypting is checked against the plain text itself, which is at least as long as
            // each tested length, so the three-argument std::equal stays inside it.
            IdeaEcb(1, key, many.data(), length);
            EXPECT_TRUE(std::equal(many.begin(), many.end(), plain.begin()));
        }
    }
}

// Reference values computed once, independently, with Python's pow().
const char kModulus[] =
    "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
    "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
    "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1";
// 2 ^ 65537 mod N, the answer expected for Data(2) under kModulus.
const char kTwoPowE[] =
    "0778aa5e8bec63d71f402334c41bd9eb9bdb22ea4f9f0a11f58c3c146c8674bce474171dd0095993540539a75cee"
    "a87ac5232776e81678f8d75df988af330acbe805af309961499e2da48e0781fc0624e933a5136b0013bef907d1bb"
    "9937d2f9e094229e87856e167e5d1373f756863a837300e7c5b43e5b00a630ce2c189dc4";
const char kCountingPowE[] =  // (01 02 .. 80) ^ 65537 mod N
    "ce5f44e766e4997e2c9c84479ae21e07c692ac814d12e4bdfee7bddf1ed276a00d76de10210b4bb5d2fbbc79d8b3"
    "b85446cd0f1d5ad4489f2e05ceaef03122a34328034ef29c50a45b62ed14c2af40a42c7b1419f2371608252f6c53"
    "8ec5bc6649c660bf6e770a43411864e846b9f72e7a36855a245ad10ba400c0083ab0ac97";
// Montgomery reduction needs an odd modulus, so the answer for this one must come out right
// without relying on oddness.
const char kEvenModulus[] =  // N + 1
    "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
    "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
    "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb2";
const char kTwoPowEEven[] =
    "77c24c738bcea25e804084ebbb6eb4df729b25a36c3120013737e92b633bc4f203298db39320d9e66b75d2e29579"
    "7755a33ed09cddd44d25ed0ec632b317f12455638189560272d456221115756306e39d16a896e50f79e5a4ca0e1b"
    "cd8596734c5b8f7c677ac8c51dc186cce8f0d0fe98751ad4f75c7d0d45ce093ba98850c8";
// Three zero bytes leave 125 significant ones. The expected result keeps its own leading zeros,
// since the output is 256 digits whatever the size of the modulus.
const char kShortModulus[] =  // 1000 bits, leading zero bytes
    "000000b746be08a1544b0dafb32714fcf63123d28b0b51992265a735366c63e48797209a94fd71eb3c6755e7ffa3"
    "d0c5379dfefcabcba1dba917b84b67b90335ca0844130b8a57d1ecb2e3707a118ad46cb57769cf5e721917542c92"
    "5b51d8a2e6e2b56dc619a07154b53893231b1eedfdc314f6ef7af391ed39f4c3a3acb331";
const char kThreePowEShort[] =
    "00000018deef8a563aaa4be3cc6ba5737906ce428e233faf2ebad84377d55f8ab96479116b2f971a9d094ee34323"
    "2c31f5d92e9cb15b07a6f06e96cdbf8ac4096e58274c2258e5469fb4bad7c4c3c03a65d9a457e12846882867ef7a"
    "7a3cba0cde90b0b1d0a188f0ab6bf960da0ec4bf5d4e5a6edf5957f9cca010ac59b0412a";

// (2^61 - 1)(2^89 - 1): a modulus of three 64-bit limbs.
const char kSmallModulus[] =
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000003ffffffffffffffdffffffe000000000000001";
const char kFivePowESmall[] =
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000004e181748ece8b21d14fcd5a3919cb5d89875c";

// With 256 modulus digits the text has 260 characters, or 130 bytes, the shortest key the tests
// below see accepted. The tail goes after the modulus and must not influence the result.
std::string Key(const char* modulus, const std::string& tail = "") {
    return std::string("3082") + modulus + tail;  // two leading bytes are skipped
}

// The value has to stay below 256: the buffer holds two digits and the terminator, so 0x100 would
// be cut to "10". With the 254 zeros the text is exactly 256 digits.
std::string Data(unsigned value) {
    char last[3];
    std::snprintf(last, sizeof last, "%02x", value);
    return std::string(254, '0') + last;
}

// Bytes 01 to 80 as 256 upper-case digits. The moduli are written in lower case, so both cases are
// read, while the expected answers are all lower case.
std::string Counting() {
    std::string s;
    char b[3];
    for (int i = 1; i <= 128; ++i) {
        std::snprintf(b, sizeof b, "%02X", i);
        s += b;
    }
    return s;
}

// The buffer starts with a marker, so a refused call that writes nothing returns "unchanged" in
// out. Its 300 bytes leave room for 256 digits and the terminator.
int Validate(std::string data, std::string key, std::string& out) {
    char buffer[300] = "unchanged";
    const int rc = TC_RSAValidate(data.data(), key.data(), buffer);
    out = buffer;
    return rc;
}

TEST(TcRsaValidate, MatchesIndependentValues) {
    const struct {
        std::string data, key;
        const char* expect;
    } cases[] = {
        {Data(2), Key(kModulus), kTwoPowE},
        {Counting(), Key(kModulus), kCountingPowE},
        {Data(0), Key(kModulus), nullptr},  // all zero bytes give 256 '0'
        {Data(2), Key(kEvenModulus), kTwoPowEEven},
        {Data(3), Key(kShortModulus), kThreePowEShort},
        {Data(5), Key(kSmallModulus), kFivePowESmall},
        // Characters beyond the first 260 change nothing.
        {Data(2), Key(kModulus, "FFFFFFFF"), kTwoPowE},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(Validate(c.data, c.key, out), 0);
        EXPECT_EQ(out, c.expect ? std::string(c.expect) : std::string(256, '0'));
    }
}

TEST(TcRsaValidate, OddKeyIsReadWithALeadingZeroWithoutTouchingIt) {
    // 261 characters, read as "0" + text: the modulus is text characters 3..258.
    std::string odd = "308" + std::string(kModulus) + "AB";
    ASSERT_EQ(odd.size(), 261u);
    const std::string before = odd;
    std::string viaOdd, viaEven;
    ASSERT_EQ(Validate(Data(2), odd, viaOdd), 0);
    EXPECT_EQ(odd, before);
    // The extra zero makes 262 characters, which puts the modulus right after the first four,
    // where Key would place it.
    ASSERT_EQ(Validate(Data(2), "0" + odd, viaEven), 0);
    EXPECT_EQ(viaOdd, viaEven);
    EXPECT_EQ(viaOdd, kTwoPowE);
}

TEST(TcRsaValidate, RefusesBadInput) {
    std::string out;
    const std::string key = Key(kModulus);
    EXPECT_EQ(Validate(Data(2).substr(1), key, out), -3);            // 255 characters
    EXPECT_EQ(Validate(Data(2) + "0", key, out), -3);                // 257 characters
    EXPECT_EQ(Validate(Data(2), key.substr(0, 200), out), -3);       // 200-character key
    // Four characters go to the skipped bytes, so even 259 leave only 255 of the 256 modulus
    // digits.
    for (std::size_t n = 256; n <= 259; ++n)
        EXPECT_EQ(Validate(Data(2), key.substr(0, n), out), -3) << n;  // modulus incomplete
    // The data must be strictly smaller than the modulus, so equality is already refused.
    EXPECT_EQ(Validate(std::string(kModulus), key, out), -3);        // data == modulus
    EXPECT_EQ(Validate(std::string(256, 'f'), key, out), -3);        // data > modulus
    EXPECT_EQ(Validate(Data(2).replace(10, 1, "g"), key, out), -3);  // not hexadecimal
    EXPECT_EQ(Validate(Data(2), Key(std::string(256, '0').c_str()), out), -3);  // zero modulus
    // Validate assigns out again on each call, so this looks at the last refusal, the one with the
    // zero modulus.
    EXPECT_EQ(out, "unchanged");
    char buffer[8];
    EXPECT_EQ(TC_RSAValidate(nullptr, const_cast<char*>(key.c_str()), buffer), -3);
}

TEST(RsaPublicBlock, RefusesLongDataAndShortKey) {
    unsigned char data[129] = {};
    unsigned char key[130] = {};
    // The modulus starts after two skipped bytes. Setting its first and last byte gives 2^1023 +
    // 1, and the zero data lies below it.
    key[2] = 0x80;
    key[129] = 1;
    unsigned char out[128];
    // Each refused call is off by a single byte: 129 data bytes instead of 128, then a key of 129
    // bytes instead of 130. The last call shows that the same buffers pass at the right lengths.
    EXPECT_FALSE(RsaPublicBlock(data, 129, key, 130, out, 128));
    EXPECT_FALSE(RsaPublicBlock(data, 128, key, 129, out, 128));
    EXPECT_TRUE(RsaPublicBlock(data, 128, key, 130, out, 128));
}

TEST(TcGenerateRsaKey, NeedsAnOpenDisk) {
    char out[16] = "unchanged";
    EXPECT_EQ(TC_GenerateRSAKey(out), -2);
    EXPECT_STREQ(out, "unchanged");
}

}  // namespace
