#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/declaration_record.h"
#include "records/long_code_check.h"
#include "text/hex_text.h"

using namespace skp;

namespace {

// Every length and alignment of the text gives the digits of the byte-wise
// rule, short texts and long ones alike.
TEST(HexText, DigitsOfEveryLengthAndAlignment) {
    std::vector<unsigned char> bytes(256 * 1024 + 40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 167 + (i >> 8));
    auto reference = [&](std::size_t from, std::size_t n) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string s;
        for (std::size_t i = from; i < from + n; ++i) {
            s += kDigits[bytes[i] >> 4];
            s += kDigits[bytes[i] & 15];
        }
        return s;
    };
    std::vector<char> out(2 * bytes.size() + 40);
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
                          std::size_t(40), std::size_t(256 * 1024), std::size_t(256 * 1024 + 33)})
        for (std::size_t at = 0; at < 4; ++at) {
            SCOPED_TRACE(testing::Message() << n << " at " << at);
            BytesToHexText(bytes.data() + at, n, out.data() + at);
            EXPECT_EQ(std::string(out.data() + at), reference(at, n));
        }
}

TEST(HexNumber, ValueOfDigitsOfEitherCase) {
    struct Case { const char* text; std::uint32_t value; };
    const Case cases[] = {
        {"", 0},           {"0", 0},         {"fF", 0xFF},         {"1a2B", 0x1A2B},
        {"C0", 0xC0},      {"ffffffff", 0xFFFFFFFFu},
        {"123456789", 0x23456789u},  // modulo 2^32
        {"1G", 0x10},      {"x2", 0x02},     // a non-digit counts as 0
    };
    for (const Case& c : cases) EXPECT_EQ(HexNumber(c.text), c.value) << c.text;
}

// The loose reading of unchecked disk texts: a digit by its value, anything
// else as c - 55 modulo 256, and a byte keeps only the low half of its low digit.
TEST(LooseHexDigit, DigitsAndOtherCharacters) {
    struct Case { char c; unsigned value; };
    const Case cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'G', 16}, {'g', 48}, {' ', 233}, {'\0', 201}, {'\x80', 73},
    };
    for (const Case& c : cases) EXPECT_EQ(LooseHexDigit(c.c), c.value) << int(c.c);

    struct Pair { char high, low; unsigned value; };
    const Pair pairs[] = {
        {'a', 'B', 0xAB}, {'F', '0', 0xF0}, {'0', 'f', 0x0F},
        {'G', 'G', 0x00}, {'1', 'g', 0x10}, {' ', '!', 0x9A},
    };
    for (const Pair& p : pairs) EXPECT_EQ(HexByte(p.high, p.low), p.value) << p.high << p.low;
}

TEST(HexText, RecordDecodersKeepCaseAndOddLengthRules) {
    EXPECT_EQ(DeclarationTextFromHex("6162"), "ab");
    EXPECT_EQ(DeclarationTextFromHex("4a4B4"), "JK");  // the odd last digit is left out
    std::string out;
    ComplementFactor("Ab", out);
    EXPECT_EQ(out, "54");
    ComplementFactor("f", out);  // read as "0f"
    EXPECT_EQ(out, "f0");
}

}  // namespace
