// Modular exponentiation against values computed independently with
// Python's pow(): 1024-bit, just-below-2^1024, 33-digit and three-limb
// moduli, with 65537 and with long exponents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/rsa.h"

using namespace skp;

namespace {

// Turns each pair of hex digits into one byte, first pair first, so the result is big-endian like
// the text. The condition is written as i + 1 < size because size - 1 would wrap round for an
// empty text. A single digit left at the end is dropped, so a number in the table needs an even
// count of digits: 3 is written "03" and 65537 is written "010001".
std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

BigNum Number(const std::string& hex) {
    const std::vector<unsigned char> b = Bytes(hex);
    BigNum n{};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a void function. If the text is too long for a BigNum, the failure is recorded with
    // the offending hex and the caller goes on with whatever n holds.
    EXPECT_TRUE(BigFromBytes(b.data(), b.size(), n)) << hex;
    return n;
}

// One row of the check base^exponent mod modulus = expect. The numbers are big-endian hex texts.
// The result is compared exactly, so expect has to be the fully reduced value, below the modulus.
// The name serves only to tell which row failed.
struct Case {
    const char* name;
    std::string modulus, base, exponent, expect;
};

// The rows vary modulus size and exponent shape separately. The moduli take 19, 128 and 132 bytes,
// the last being the most a BigNum is shown to hold. The exponents run from one byte to 128 bytes
// and include one with only its top and bottom bits set and one with every bit set, the two
// extremes for a loop over exponent bits. Every modulus is odd, which Montgomery reduction
// requires, and every base is below its modulus; a new row should keep to both. One row can be
// checked by hand: base N - 1 is -1 modulo N, and an odd power of it is N - 1 again.
const Case kCases[] = {
    {"N, long exponent",
     "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
     "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
     "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1",
     "a36b094ee655ab212736cce16486f459c3f01ee5d8c56b56f0c9a8190c583931afd224f1bce617471d14ea6dd7dc"
     "e2f3eb3370a30bedb95ca026140364f1c8ad0256edf73e3df8581f1b98cf8aafa68217d73a17b523aa1d19d4dd9c"
     "51ea0edc3a51d30212260288d1262610d4799caba7c880ddae402521c86713c7d057a682",
     "cb037d52900977a9f2c943862c199bd3a49d1ce2844948a86c51ce927e89f918590825511600314ac9aee9cf6b97"
     "8d7d421bb1235c9dc8b64f4e68e5c85bd78d396e0d55fc45228f4bd571b0b41b5669a0729b23994395a774f0147f"
     "76f87a640701ad82a1865506aadbf8319b25f81fcec1496e2769e927e4bf156405372ef4",
     "acade46c80b9b8afe04d81b6732314bdebadccead738cf3a252f6b57bdc0a382201f7f010ca422df9d760d01bff3"
     "ca5ba404a2a3dd6ba974756eb5d1ec8c3615882dbfc8573b3e27cb6daf03b84025fc767cfc1dabd20193cde79e5c"
     "4fbffed7c079047ddb917cd22b027bd4c545a35e5e0039e7a685eca75f6fccf7d3bb1278",
    },
    {"N, exponent 0x8000..0001",
     "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
     "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
     "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1",
     "aacb26fd6d761d8132bd65a8b50477ee07c390ab0f21a43909fe3d8c4287443b75f3f1a47766366fbaf1c9cee234"
     "67e876e6a5c567ad1c0909e0ab786830a24c6369b758448162e025b15c8ba41237b91aa1e9e71db83d5eeb428658"
     "3e93c80b8680d4d23d29c78002da11fe950541192d9b06df3d59619a4166d668b184d009",
     "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000001",
     "ba8d9560620f2a5f882f2540229ff8d1ae188b627f299156e3cc747ada3e8d6b2016d8fab57f14161d6ecd923ed8"
     "ee13e07ad6e37208a734f3d75af137674b56e516ef555d93a7f739a04d7a2188e11c20c1b1eb87072128fbdbc13f"
     "c46306dcd91bfc696a75787407f92de768a7698f28c6a8908456b96988f614e87c43b002",
    },
    {"N, exponent all ones",
     "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
     "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
     "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1",
     "aadccc735cc0a42c2f4203db65424273399175cc80597f2e6eceec2d675559bde0478c1b21987030e20895662039"
     "c0213ccf5a5e66529702d72c6f9e2425136d6f1a2f5874adbf3d1daa3d9448a4c3f61bb5ced0a1eee62b6a7b474b"
     "1d1ac6b73746d108cfe9124c1a71470f625c4b6e80ba69a3f799f380ecc88b6a415fb583",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "d9f4ec14d8e43609a0bbd5a97b98140008c1b7b55d6a0e2b97596ea819491b8d1c7bf3ea2fb4601f1a2ba62ede8c"
     "3f914db76950f5c8262855afa469a57283b916848459547c9477d34565132c9825790ea24411f661e48be657ccd3"
     "46e95f6502deeeee3aa12f3b1abbcac63cc987a9885c0856d5b07e4441f1a5356ed109b3",
    },
    {"near 2^1024, 65537",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff97",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff96",
     "010001",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff96",
    },
    {"near 2^1024, long exponent",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff97",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff95",
     "cb037d52900977a9f2c943862c199bd3a49d1ce2844948a86c51ce927e89f918590825511600314ac9aee9cf6b97"
     "8d7d421bb1235c9dc8b64f4e68e5c85bd78d396e0d55fc45228f4bd571b0b41b5669a0729b23994395a774f0147f"
     "76f87a640701ad82a1865506aadbf8319b25f81fcec1496e2769e927e4bf156405372ef4",
     "4ab70d5b051bf6883f8d89c09d57cc0100d5741d5e735f6e1786a610509d887830d4758e055ce2e135d0c7f0d2ab"
     "745d542157e45d01e4a171a0b2e07073ff1a28f28c9e3ef751e23ecd6858a7e57c8a9601d6add304e7776f20d8aa"
     "d350986130605f09aa6f404f86e8a3173b03da0dc579b81a2379d7eea4d89db87e93a04e",
    },
    {"near 2^1024, random base, 65537",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff97",
     "80a00b777126794396e82022358aceea78e1f2b1a4f6679788cc1dfd3dd78d397fbd6ee2bcb601434e125d31c962"
     "b716fe453bb9c060826d1382052fd8f675851fae80aff9670fc54b82593e928d01cb4dfe13d57cfbd6da059f4850"
     "d8c625a66d35124ea882c725356dd6586873c6e0dc4a78c72c94c8ddd360bc0a7efec597",
     "010001",
     "893ab4ef2d0fca321a7861189f01284c61beee08a77ede52b5fd7b404ce8f13b0c21d6c09ddb1af2b05dcafed986"
     "005638c3f71db34117882fe4d663ad6dbd03055235a8d5c7c5272be62dba0541d86e306f455a8d3f243f6ad638cd"
     "bf24219deac239e75287e72eefb21ecf91823e0a6422432722156d3f47bc25659022f7e3",
    },
    {"33 digits, 65537",
     "c0e5c51e9a508bb1f4c9da653868e6d9ca0bc36c05adb3fc4f6341279a23bef7be506564f3a160712456de76aaad"
     "d6b855c6b62bd09e04924d52bc614bedce030297c5e538f12d92a28f17d83ce44e27424458b6b6043106a85f68b6"
     "daa8b2a668d605d4017f9ee6725ed09d3a0562d56abd685a48f165d57b00c7f4781ef86f5c8cc1ab",
     "30db06c73914601b1095677264241144487b7e4a67032a0b5d46a33bb6010c80198eb4ef2be53c1f881931f955b7"
     "ceaa836b2b570d6dfab5c1504f25ba56656c7f19d964ce6a333c149bf2e9765de2740ee0f733503234b9a9043e2f"
     "b9568b961b79efd9ab34141ffdbf5926a1ea1213c3671d6e145c5bba8dab51ea7d857282222f2685",
     "010001",
     "b9efbbbc5a0d097b232e2b05f813aa4ce61dbbe702faaeaba4a8b2e305bda03169fc6e6dd6a1f286c50d00ecceb6"
     "5740f3e28623e95ea1802019c7f4e22275d6ebe8f466a3fa4d4cc2b9dc545947b6e04074715728df0e2c2b81fa0e"
     "78db834ff0d58ec08ea66f180dd1f5b87b8dc6c4f2a21832ba52109e89555d1f3684303a2339cf7d",
    },
    {"33 digits, long exponent",
     "c0e5c51e9a508bb1f4c9da653868e6d9ca0bc36c05adb3fc4f6341279a23bef7be506564f3a160712456de76aaad"
     "d6b855c6b62bd09e04924d52bc614bedce030297c5e538f12d92a28f17d83ce44e27424458b6b6043106a85f68b6"
     "daa8b2a668d605d4017f9ee6725ed09d3a0562d56abd685a48f165d57b00c7f4781ef86f5c8cc1ab",
     "1788a78805c0125c308b1ce31bd8375c2c3a5d69e80edb49b7f9b7fdbf814cee75f25f4bb6d4407a22ff9bbb596d"
     "c9637b2db27a949d657378b5fc6d37fa5c9ef86da62e82bd0e2ecddc5409cc5a16f29cd2f2189d7d5d67073abb64"
     "838593124489e58aea5e402bf19666a9be0b5969b98b56aca373f85cd3a270cba9ada1e98a0206fe",
     "cb037d52900977a9f2c943862c199bd3a49d1ce2844948a86c51ce927e89f918590825511600314ac9aee9cf6b97"
     "8d7d421bb1235c9dc8b64f4e68e5c85bd78d396e0d55fc45228f4bd571b0b41b5669a0729b23994395a774f0147f"
     "76f87a640701ad82a1865506aadbf8319b25f81fcec1496e2769e927e4bf156405372ef4",
     "a502e6a11fdac1738d9633a9c5dd6fbc71be19369f18238522c9a76ada050b22fe0706d8ed21d540a8325e227cd0"
     "2eee00969bfa6048507ff01b908a924e9d19e82cbdb5aa12807ebfab75b94f9c7ece4b68a78fc648dab2b9882d58"
     "44f5c1f01e5d4b7c4ba5cb6dfd088ded9d44bc75165fd5dfdce70ec4b633deea707088ec5ad15637",
    },
    {"three limbs, long exponent",
     "3ffffffffffffffdffffffe000000000000001",
     "3fd5e94969295abafda7545fb2709aee68356e",
     "cb037d52900977a9f2c943862c199bd3a49d1ce2844948a86c51ce927e89f918590825511600314ac9aee9cf6b97"
     "8d7d421bb1235c9dc8b64f4e68e5c85bd78d396e0d55fc45228f4bd571b0b41b5669a0729b23994395a774f0147f"
     "76f87a640701ad82a1865506aadbf8319b25f81fcec1496e2769e927e4bf156405372ef4",
     "3090d8d6b7772b7c35b6bea42f3fa884587157",
    },
    {"N, 40-bit exponent",
     "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
     "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
     "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1",
     "268d0fb492fa0ccb085c1d26e228aa78142cc44d7629e7a516ffd5ecef40074a2e9d0e88173bb00f6faff6349135"
     "7e2e341cc4915834fc093ad7f092c2df09cbf2ba44b5b882875a1e16fd65b0cd04fac2097368b057bf469ce7bf8d"
     "ee00cae42f938be309bee77527c4bb5518db6dd3f40fbd36a49a815bd057c647a74843b9",
     "ad270dafeb",
     "3d6c58fc4588c9c5a3b7deda6f21d3471f4dca8cf5c8659c707d6554f627b8847bd9f7f6fb946b0a2518bdd66308"
     "0d17197a6173f255809b0df1aef00b718c3bda32d04f6ea2335c39b7221892104931416f1003519f5df4dd7c1be4"
     "634bd29506e245f3239aa9d5eb1f095da004ec4349c59aae0a2bd3be5089a51a414b8c0a",
    },
    {"N, exponent 3",
     "deea09d1f2963929e00a588f61450939ed31e5ca042e52232be947e5b5aadf606c85e7a09d2121426ee7d6430ccb"
     "2608a8c2991d8c5759ae777cb25724a86791916f83efa3530dcbc494ba230f31140b64e39389f2f1b06a67738b97"
     "a9e5d5ff7dac927a9ea1b5948a2763a73eeb6524c9e078cf54d326667789e29a69d9dcb1",
     "666e1f7bde3c01c10ae5287f604a2b900e6dd63067882e662abed55052698b98f65c66083c5865576abce63e258e"
     "6e22a6d73bb005713e52594eaa5d67e4d596fe7b3013843eaa780b23d0c757726ae88d8d14e6ab01087bbb6e6946"
     "c5f10ee0699024133630ca3997f27f860e03699fc8912db3e2bedc576940816262364d10",
     "03",
     "d63c81f61fa1ea33d22bb45dcf2bc86d83ca5207ec631c9874a6a667ff61d6dff7c2fa115676cdfd6f2546cb30ca"
     "c468a8bc44ee79512459822eb1787f5f71c2c1f054a390bc67e47b0909d03cc1294b9073805eff8ad0a4e916b4c7"
     "97023835d2a62a03708d89f98f7c1720a46d89e18d990280d3ebf8e2bb964ca0356d0e69",
    },
};

TEST(BigModExp, MatchesIndependentValues) {
    // Twice round, so that every case also follows one with another modulus
    // and the cached context of the last one must be replaced.
    for (int round = 0; round < 2; ++round) {
        // Neighbouring rows share a modulus in runs: three with N, three near 2^1024, two of 33
        // digits, one of three limbs, then N again twice. The walk therefore covers both a
        // repeated modulus and a changed one, including changes from a longer modulus to a shorter
        // one and back. Sorting or regrouping the rows would alter which of these transitions are
        // exercised.
        for (const Case& c : kCases) {
            // The exponent stays a plain byte string with a length, unlike the other operands,
            // which go in as BigNum. Its bytes are in the order of the text, most significant
            // first: 01 00 01 is 65537.
            const std::vector<unsigned char> e = Bytes(c.exponent);
            BigNum out{};
            // Fatal on failure, since out would hold no result worth comparing. It ends the whole
            // test, so the rows after a refused one are not run, whereas a wrong value in the
            // comparison below is only recorded and the loop goes on.
            ASSERT_TRUE(BigModExp(Number(c.base), e.data(), e.size(), Number(c.modulus), out)) << c.name;
            EXPECT_EQ(BigCompare(out, Number(c.expect)), 0) << c.name;
        }
    }
}

TEST(BigBytes, RoundTripLeadingZerosAndRoom) {
    // Every length from 0 to 140 bytes, the first 8 bytes zero: at most 132
    // significant bytes, which always fit.
    for (std::size_t length = 0; length <= 140; ++length) {
        // For length 0 the vector is empty and the number must come out as zero. Lengths 1 to 8
        // hold zero bytes only, so they too give the value zero from a non-empty input.
        std::vector<unsigned char> in(length);
        // The first byte after the zeros is 8 * 7 + 1 = 57, so the count of significant bytes is
        // length - 8 once length exceeds 8. The pattern also yields a zero in the middle: i = 73
        // gives 512, which is stored as 0. Zeros inside a number must survive although leading
        // ones carry no value.
        for (std::size_t i = 0; i < length; ++i) in[i] = static_cast<unsigned char>(i < 8 ? 0 : i * 7 + 1);
        BigNum n{};
        ASSERT_TRUE(BigFromBytes(in.data(), length, n)) << length;
        // Three bytes more than the input: a guard on each side and one byte of extra room for the
        // output. With length 9 the buffer has 12 bytes; the output takes indexes 1 to 10, and 0
        // and 11 must keep 0xEE.
        std::vector<unsigned char> back(length + 3, 0xEE);
        // Asks for one byte more than was read in, so the number has to be right-aligned and
        // filled with zeros on the left. That puts the extra zero at back[1] and the original
        // bytes, their own leading zeros included, from back[2] on. A left-aligned result would
        // fail both checks.
        ASSERT_TRUE(BigToBytes(n, back.data() + 1, length + 1)) << length;
        EXPECT_EQ(back[0], 0xEE);
        EXPECT_EQ(back[1], 0);
        // The length test comes first because data() of an empty vector may be null, and memcmp
        // must not be given a null pointer even for zero bytes.
        EXPECT_TRUE(length == 0 || std::memcmp(back.data() + 2, in.data(), length) == 0) << length;
        EXPECT_EQ(back[length + 2], 0xEE);
    }
    // 133 significant bytes do not fit; a value of 129 bytes not into 128.
    std::vector<unsigned char> wide(133, 1);
    // Every byte of wide is 1, so there are no leading zeros to discount and all 133 count. That
    // is one more than the 132 accepted in the loop above, which places the limit exactly.
    BigNum n{};
    EXPECT_FALSE(BigFromBytes(wide.data(), wide.size(), n));
    // Reuses n after the refused call, so this conversion has to set the whole number itself. The
    // 129 bytes fit into a BigNum, but the output below has room for only 128, and BigToBytes must
    // report that instead of dropping the top byte.
    ASSERT_TRUE(BigFromBytes(wide.data(), 129, n));
    unsigned char out[128];
    EXPECT_FALSE(BigToBytes(n, out, sizeof out));
}

TEST(RsaPublicBlock, ModulusJustBelowTwoTo1024) {
    // N = 2^1024 - 105: the Montgomery sums carry past the top limb.
    // (N - 1)^65537 = N - 1.
    unsigned char key[130] = {0x30, 0x82};
    // The modulus fills the 128 bytes from offset 2 to the end of the key, most significant byte
    // first. With all of them 0xFF it would be 2^1024 - 1; the last byte 0x97 is 151, which is 104
    // less than 255, and that gives 2^1024 - 105.
    for (int i = 2; i < 130; ++i) key[i] = 0xFF;
    key[129] = 0x97;
    unsigned char data[128], out[128];
    // Copies the finished modulus, so this has to come after the last key byte is set. Lowering
    // the final byte from 0x97 to 0x96 then makes the block N - 1, the largest value still below
    // the modulus.
    std::memcpy(data, key + 2, 128);
    data[127] = 0x96;
    ASSERT_TRUE(RsaPublicBlock(data, 128, key, 130, out, 128));
    // The exponent is odd, so (-1)^65537 = -1 and the output must equal the input. The expected
    // value thus follows from arithmetic alone and needs no outside computation.
    EXPECT_EQ(std::memcmp(out, data, 128), 0);
}

}  // namespace
