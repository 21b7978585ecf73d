// Declaration record helpers: padding, read-back text, section-list
// compaction, parity row and complemented factor.
#include <gtest/gtest.h>

#include <string>

#include "records/declaration_record.h"

using namespace skp;

namespace {

// A layout of 7 items: invoice code (12 digits, 5 bytes), invoice number
// (8 digits, 4 bytes), five further fields.
std::string Layout() {
    std::string items = "00060508" "01040408";
    for (int i = 0; i < 5; ++i) items += "02101000";
    return "C0001C000000" + items;
}

TEST(DeclarationRecord, TwoSpacesWhenTheLengthModulo512Is64Or65) {
    const unsigned char header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The 12 header bytes count towards the length: 51 makes 63 and stays, 52 and 53 make 64 and
    // 65 and gain two spaces, 54 makes 66 and stays. 564 makes 576 = 512 + 64, so it is padded to
    // 578.
    for (const auto& [bodyLength, stored] :
         std::initializer_list<std::pair<std::size_t, std::size_t>>{{51, 63}, {52, 66}, {53, 67}, {54, 66}, {564, 578}}) {
        const auto record = BuildDeclarationRecord(header, std::string(bodyLength, 'x'));
        EXPECT_EQ(record.size(), stored) << bodyLength;
        EXPECT_EQ(record[0], 1);
        if (stored != 12 + bodyLength) {
            EXPECT_EQ(record.back(), ' ');
        }
    }
}

TEST(DeclarationRecord, TextEndsAtTheFirstZeroByteAndLosesTrailingSpaces) {
    EXPECT_EQ(DeclarationTextFromHex("41422020"), "AB");
    // The cut at the zero byte drops the 42 behind it, not just the spaces. In the next line the
    // inner space survives because only trailing ones are removed.
    EXPECT_EQ(DeclarationTextFromHex("4100422020"), "A");
    EXPECT_EQ(DeclarationTextFromHex("412042"), "A B");
    EXPECT_EQ(DeclarationTextFromHex(""), "");
}

TEST(DeclarationRecord, SectionListCompactsCodeAndNumberOfEachItem) {
    const std::string fixed(48, 'A');
    const std::string body = Layout() + fixed + "02" + "123456789012" "00000255" "BEEF" + "000000000001" "16777216" "0102";
    std::string out;
    ASSERT_EQ(CompactSectionList(body, out), 0);
    // The code shrinks from 12 digits to 5 bytes and keeps its leading zeros, and 16777216 becomes
    // 01000000. The last two bytes of each item are copied unchanged.
    EXPECT_EQ(out, fixed + "02" + "1CBE991A14" "000000FF" "BEEF" + "0000000001" "01000000" "0102");

    // Count that does not match, layout or fixed part cut short, a
    // layout over 255 characters.
    std::string rejected;
    // The cases are a count of 3 with one item present, a fixed part of 40 characters instead of
    // 48, a layout cut at 30 of 68, and a layout of 12 + 248 = 260 characters.
    for (const std::string& bad : {Layout() + fixed + "03" + "123456789012" "00000255" "BEEF",
                                   Layout() + fixed.substr(0, 40), Layout().substr(0, 30),
                                   "C0007C000000" + std::string(248, '0') + fixed + "00"}) {
        EXPECT_EQ(CompactSectionList(bad, rejected), -3) << bad;
        EXPECT_TRUE(rejected.empty());
    }
    // An empty list is the fixed part and the count.
    ASSERT_EQ(CompactSectionList(Layout() + fixed + "00", out), 0);
    EXPECT_EQ(out, fixed + "00");
}

TEST(DeclarationRecord, ParityRowRoundTripsAndCatchesEveryFlippedBit) {
    const std::string data = "0123456789ABCDEF" "FEDCBA9876543210" "0011223344556677" "8899AABBCCDDEEFF" "0F1E2D3C4B5A6978";
    std::string rows, back;
    // Mode 0 appends one 16-digit row to the five of the data, 80 to 96 digits, and writes
    // everything in lower case. Mode 1 checks that row and removes it.
    ASSERT_EQ(ParityRow(0, data, rows), 0u);
    ASSERT_EQ(rows.size(), 96u);
    EXPECT_EQ(rows.substr(0, 16), "0123456789abcdef");
    ASSERT_EQ(ParityRow(1, rows, back), 0u);
    EXPECT_EQ(back, "0123456789abcdeffedcba98765432100011223344556677" "8899aabbccddeeff0f1e2d3c4b5a6978");
    // Steps of 7 move to another column each time and also reach the parity row itself, which
    // starts at 80.
    for (std::size_t i = 0; i < rows.size(); i += 7) {
        std::string flipped = rows;
        const char c = flipped[i];
        // Exclusive-or with 1 flips the lowest bit of one digit, so a 4 becomes a 5 and exactly
        // one column has the wrong parity.
        flipped[i] = "0123456789abcdef"[(c <= '9' ? c - '0' : c - 'a' + 10) ^ 1];
        EXPECT_EQ(ParityRow(1, flipped, back), kParityRowFailed) << i;
    }
    EXPECT_EQ(ParityRow(0, data.substr(1), rows), kParityRowFailed);
    // Checking needs all 96 digits, so the 80 data digits alone are refused.
    EXPECT_EQ(ParityRow(1, data, rows), kParityRowFailed);
    EXPECT_EQ(ParityRow(0, std::string(79, '0') + "G", rows), kParityRowFailed);
}

TEST(DeclarationRecord, ComplementFactorComplementsEveryByte) {
    std::string out;
    ComplementFactor("00FFa5", out);
    EXPECT_EQ(out, "ff005a");
    ComplementFactor("abc", out);  // read as 0abc
    EXPECT_EQ(out, "f543");
}

}  // namespace
