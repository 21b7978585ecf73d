/*
 * Pins down the exact output of the text conversion functions, the byte and hex helpers and the
 * input validators by comparing fixed inputs with literal results. Three wrappers fill a buffer
 * with 'X', call one TC_ function and return the text it left, so a missing terminator shows up as
 * trailing X's. Tests that look at single bytes, untouched space or a yes/no answer call the
 * functions directly. No test leaves state for another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/hex_text.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"

using namespace skp;

namespace {

// The width counts hex digits, not input characters: "AB" with 3 gives "414", one and a half
// bytes. Keep it at 511 or less here, so that the terminator still has room in the buffer.
std::string Asc2Hex(const char* text, unsigned long width) {
    char out[512];
    std::memset(out, 'X', sizeof out);
    TC_Asc2Hex(const_cast<char*>(text), width, out);
    return out;
}

std::string Int2Hex(const char* text, unsigned long width) {
    char out[512];
    std::memset(out, 'X', sizeof out);
    TC_Int2Hex(const_cast<char*>(text), width, out);
    return out;
}

std::string Hex2Int(const std::string& hex) {
    char out[64];
    std::memset(out, 'X', sizeof out);
    TC_Hex2Int(const_cast<char*>(hex.c_str()), out);
    return out;
}

TEST(TextConversions, Asc2HexPadsWithBlanksOrCuts) {
    EXPECT_EQ(Asc2Hex("AB", 8), "41422020");
    EXPECT_EQ(Asc2Hex("AB", 3), "414");
    EXPECT_EQ(Asc2Hex("AB", 0), "");
    EXPECT_EQ(Asc2Hex("", 5), "20202");
    EXPECT_EQ(Asc2Hex("\xff\x0a", 4), "ff0a");  // lower case
}

TEST(TextConversions, Hex2AscEitherCaseAndOddLength) {
    char out[8];
    std::memset(out, 0x55, sizeof out);
    TC_Hex2Asc(const_cast<char*>("4142"), out);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 'B');
    EXPECT_EQ(out[2], '\0');
    for (const char* t : {"ff", "FF"}) {
        std::memset(out, 0x55, sizeof out);
        TC_Hex2Asc(const_cast<char*>(t), out);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF) << t;
        EXPECT_EQ(out[1], '\0');
    }
    // Odd: the last digit is the low half of a byte whose high half is 0.
    std::memset(out, 0x55, sizeof out);
    TC_Hex2Asc(const_cast<char*>("414"), out);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], '\x04');
    EXPECT_EQ(out[2], '\0');
    std::memset(out, 0x55, sizeof out);
    TC_Hex2Asc(const_cast<char*>(""), out);
    EXPECT_EQ(out[0], '\0');
}

TEST(TextConversions, Int2Hex) {
    // The width is a minimum: "255" is padded to four digits, while "65535" keeps its four at
    // width 2. Parsing skips blanks and a plus sign and stops at the first non-digit, so "  +16x"
    // is 16, hex 10, and "abc" is 0. A minus wraps: "-1" becomes 2^64 - 1.
    struct Case {
        const char* text;
        unsigned long width;
        const char* expected;
    } cases[] = {
        {"255", 4, "00ff"},
        {"-1", 0, "ffffffffffffffff"},
        {"abc", 2, "00"},
        {"0", 0, "0"},
        {"  +16x", 1, "10"},
        {"18446744073709551616", 0, "0"},  // wraps modulo 2^64
        {"65535", 2, "ffff"},              // never cut
    };
    for (const auto& c : cases) EXPECT_EQ(Int2Hex(c.text, c.width), c.expected) << c.text;
}

TEST(TextConversions, Int2HexWidthAbove127IsCapped) {
    const std::string out = Int2Hex("1", 100000);
    EXPECT_EQ(out.size(), 127u);
    EXPECT_EQ(out.back(), '1');
}

TEST(TextConversions, Hex2Int) {
    EXPECT_EQ(Hex2Int("00FF"), "255");
    EXPECT_EQ(Hex2Int("1" + std::string(16, '0')), "0");  // only the last 16 digits count
    EXPECT_EQ(Hex2Int(""), "0");
    EXPECT_EQ(Hex2Int("0000"), "0");
    EXPECT_EQ(Hex2Int("000ff"), "255");
    EXPECT_EQ(Hex2Int("ffffffffffffffff"), "18446744073709551615");
    EXPECT_EQ(Hex2Int("a"), "10");
}

TEST(TextConversions, Hex2IntOver256DigitsKeepsTheLast16) {
    const std::string hex = std::string(1000, 'f') + "0000000000000010";
    EXPECT_EQ(Hex2Int(hex), "16");
}

TEST(HexText, BytesToHexTextAndBack) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    BytesToHexText(bytes, 2, text);
    EXPECT_STREQ(text, "0AFF");
    BytesToHexText(bytes, 0, text);
    EXPECT_STREQ(text, "");

    unsigned char out[4] = {0x55, 0x55, 0x55, 0x55};
    HexToBytes("0aFf", 4, out);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x55);  // no NUL written
    // An odd last digit becomes the high half here: '3' gives 0x30. TC_Hex2Asc puts it in the low
    // half ("414" ends in 0x04), so the two are not interchangeable.
    HexToBytes("123", 3, out);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x30);
}

TEST(HexText, ByteSumWraps) {
    EXPECT_EQ(ByteSum(nullptr, 0), 0u);
    const unsigned char b[] = {0xFF, 0x01, 0x10};
    // 255 + 1 + 16 = 272 = 0x110, so the sum is not cut to one byte.
    EXPECT_EQ(ByteSum(b, 3), 0x110u);
}

TEST(TextChecks, Validators) {
    EXPECT_TRUE(IsDecimalText("", 0));
    EXPECT_FALSE(IsDecimalText("", 12));
    EXPECT_TRUE(IsDecimalText("123456789012", 12));
    EXPECT_FALSE(IsDecimalText("12345678901a", 12));
    EXPECT_FALSE(IsDecimalText(nullptr, 0));

    EXPECT_TRUE(IsShortPrintable(""));
    EXPECT_TRUE(IsShortPrintable(std::string(20, '~').c_str()));
    EXPECT_FALSE(IsShortPrintable(std::string(21, 'a').c_str()));
    EXPECT_FALSE(IsShortPrintable("ab\x80"));
    EXPECT_FALSE(IsShortPrintable("ab\t"));
    EXPECT_FALSE(IsShortPrintable(nullptr));

    // The accepted lengths are not a range: 9, 11 and 12 digits pass, but 10 fails.
    for (const char* ok : {"123456789", "12345678901", "123456789012"}) EXPECT_TRUE(IsDigitId(ok)) << ok;
    for (const char* bad : {"1234567890", "12345678a", "", "1234567890123"}) EXPECT_FALSE(IsDigitId(bad)) << bad;

    // A second argument of 0 accepts any non-empty multiple of three digits; another value must
    // also equal the length, so six digits fail against 9.
    EXPECT_FALSE(IsTripletDigits("12345", 0));
    EXPECT_FALSE(IsTripletDigits("", 0));
    EXPECT_TRUE(IsTripletDigits("123456", 6));
    EXPECT_TRUE(IsTripletDigits("123456", 0));
    EXPECT_FALSE(IsTripletDigits("123456", 9));
    EXPECT_FALSE(IsTripletDigits("12a", 0));
}

}  // namespace
