/*
 * Checks the conversion of number texts to and from hex, the padding rules per kind, and the
 * layout table that gives fields their widths. Mode 0 turns a field text into hex and mode 1 turns
 * hex back. The layout tests build a header and items as hex text, parse them into a table, and
 * then convert a code and number pair with the widths found there. Refused calls are followed by a
 * look at the output or table, which must still hold its earlier content.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records/number_base.h"

using namespace skp;

namespace {

// One conversion with its expected text; width is the exact output length, except for the kinds
// that produce nothing.
struct NumberCase {
    std::uint8_t mode;
    const char* in;
    std::uint8_t kind;
    std::uint32_t width;
    const char* out;
};

TEST(ConvertNumberText, WorkedValues) {
    // Hex results and decimal texts are filled with zeros on the left, letters with spaces on the
    // right. A result that is too long keeps its leading characters, so 255 at width 1 gives "F".
    // Letters count from A = 0: "BA" is 26, or 1A. Printable characters count from the space: hex
    // 41 is 65, and 65 + 32 is 'a'.
    const NumberCase cases[] = {
        {0, "255", kNumberDecimal, 2, "FF"},
        {0, "255", kNumberDecimal, 4, "00FF"},
        {0, "255", kNumberDecimal, 1, "F"},  // cut to its first character
        {0, "16777216", kNumberDecimal, 7, "1000000"},
        {0, "16777215", kNumberDecimal, 6, "FFFFFF"},
        {0, "", kNumberDecimal, 1, "0"},
        {0, "255", kNumberDecimal, 0, ""},
        {1, "FF", kNumberDecimal, 5, "00255"},
        {1, "ff", kNumberDecimal, 3, "255"},
        {1, "5F5E100", kNumberDecimal, 9, "100000000"},
        {1, "0", kNumberLetters, 3, "A  "},
        {0, "BA", kNumberLetters, 2, "1A"},
        {0, "ba", kNumberLetters, 2, "1A"},
        {0, "BKSOJOAF", kNumberLetters, 9, "2A4000005"},  // zero digits inside a quotient
        {1, "2A4000005", kNumberLetters, 8, "BKSOJOAF"},
        {1, "23", kNumberAlnum, 1, "Z"},
        {1, "41", kNumberPrintable, 1, "a"},
        {0, "a", kNumberPrintable, 2, "41"},
        {1, "1234", kNumberFill, 4, "FFFF"},
        {1, "1234", kNumberBlank, 4, "    "},
        {0, "1234", kNumberFill, 4, "0000"},
        {0, "12ab", kNumberVerbatim, 6, "0012ab"},
        {1, "12ab", kNumberVerbatim, 6, "0012ab"},
        {1, "12", 9, 4, ""},  // kinds 7-15: nothing, not filled
        {0, "12", 9, 4, "0000"},
    };
    for (const NumberCase& c : cases) {
        // Large enough for the widest result, 255 characters and a terminator. The 'x' filling
        // makes a missing terminator visible in the string comparison.
        char out[300];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ConvertNumberText(c.mode, c.in, c.kind, out, c.width), kNumberOk) << c.in;
        EXPECT_STREQ(out, c.out) << "mode " << int(c.mode) << " kind " << int(c.kind) << " in " << c.in;
    }
}

TEST(ConvertNumberText, RefusesWhatDoesNotFitAndLeavesOutput) {
    char out[300] = "keep";
    EXPECT_EQ(ConvertNumberText(0, "1", kNumberDecimal, out, 256), kNumberBadWidth);
    const std::string tooLong(256, '1');
    EXPECT_EQ(ConvertNumberText(0, tooLong.c_str(), kNumberDecimal, out, 4), kNumberTooLong);
    // 200 printable characters convert to more than 255 hexadecimal digits.
    const std::string wide(200, '~');
    // A printable character carries about 1.65 hex digits, so 200 of them need about 330 while 154
    // need 254. The limit applies to the converted number and not just to the input length.
    EXPECT_EQ(ConvertNumberText(0, wide.c_str(), kNumberPrintable, out, 4), kNumberTooLong);
    EXPECT_EQ(ConvertNumberText(0, nullptr, kNumberDecimal, out, 4), kNumberNullText);
    EXPECT_STREQ(out, "keep");
    // 255 characters are accepted, and so are 154 printable ones.
    const std::string max(255, '9');
    EXPECT_EQ(ConvertNumberText(0, max.c_str(), kNumberDecimal, out, 255), kNumberOk);
    EXPECT_EQ(std::strlen(out), 255u);
    const std::string printable(154, '~');
    EXPECT_EQ(ConvertNumberText(0, printable.c_str(), kNumberPrintable, out, 255), kNumberOk);
}

TEST(ConvertNumberText, RoundTripsEveryNumberKind) {
    std::mt19937 rng(7);
    // The last entry is null because printable text is generated from a range; kind 3 must not
    // index this table.
    const char* alphabets[] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", nullptr};
    for (std::uint8_t kind = 0; kind <= 3; ++kind) {
        for (int trial = 0; trial < 50; ++trial) {
            std::string text;
            const int len = 1 + static_cast<int>(rng() % 100);
            for (int i = 0; i < len; ++i) {
                if (kind == 3) text.push_back(static_cast<char>(0x20 + rng() % 96));
                else text.push_back(alphabets[kind][rng() % std::strlen(alphabets[kind])]);
            }
            // A leading zero digit has no effect on the value and would be lost. For the kinds
            // padded on the right it could not come back either: "AB" would return as "B ".
            if (kind == 0) text[0] = '1';          // no leading zero digit
            if (kind == 1) text[0] = 'B';
            if (kind == 2) text[0] = 'Z';
            if (kind == 3) text[0] = '~';
            char hex[300], back[300];
            ASSERT_EQ(ConvertNumberText(0, text.c_str(), kind, hex, 255), kNumberOk);
            std::string h(hex);
            // Removes the zeros that filled the hex text to 255 digits. A nonzero digit is certain
            // to be found, because the first character of the text was set to a nonzero digit.
            h.erase(0, h.find_first_not_of('0'));
            ASSERT_EQ(ConvertNumberText(1, h.c_str(), kind, back, static_cast<std::uint32_t>(text.size())),
                      kNumberOk);
            EXPECT_EQ(std::string(back), text) << "kind " << int(kind);
        }
    }
}

// The string form takes kind before input and is not bound to a fixed buffer: 400 nines make 333
// hex digits, cut to 255. The width itself still may not exceed 255.
TEST(ConvertNumberString, MatchesTheFixedForm) {
    CByteString out;
    EXPECT_EQ(ConvertNumberString(0, kNumberDecimal, "255", out, 4), kNumberOk);
    EXPECT_EQ(out, "00FF");
    EXPECT_EQ(ConvertNumberString(1, kNumberLetters, "0", out, 3), kNumberOk);
    EXPECT_EQ(out, "A  ");
    const std::string big(400, '9');  // the growable form is not limited to 255
    EXPECT_EQ(ConvertNumberString(0, kNumberDecimal, big, out, 255), kNumberOk);
    EXPECT_EQ(out.Size(), 255u);
    EXPECT_EQ(ConvertNumberString(0, kNumberDecimal, "1", out, 300), kNumberBadWidth);
}

TEST(PadField, FillsByKind) {
    struct Case { std::uint8_t kind; const char* in; std::uint32_t width; const char* out; };
    // Kinds 0 and 4 put zeros in front; 1, 2, 3 and 6 add spaces behind; 5 adds F behind; 8 leaves
    // the text short. Too long a text keeps its first characters, so "12345" at width 3 becomes
    // "123".
    const Case cases[] = {
        {0, "12", 4, "0012"}, {4, "12", 4, "0012"}, {1, "AB", 4, "AB  "}, {2, "AB", 3, "AB "},
        {3, "a", 2, "a "},    {5, "1", 3, "1FF"},   {6, "1", 3, "1  "},   {8, "1", 3, "1"},
        {0, "12345", 3, "123"},
    };
    for (const Case& c : cases) {
        CByteString s(c.in);
        PadField(c.kind, s, c.width);
        EXPECT_EQ(s, c.out) << int(c.kind) << " " << c.in;
    }
}

TEST(SealedWidth, WorkedValuesAndRefusal) {
    struct Case { std::uint32_t a, k, width; };
    // The widths are multiples of k + 4: 48 is 4 * 12, 24 is 2 * 12 and 50 is 5 * 10. A zero in
    // either argument gives width 0 and still counts as success.
    const Case cases[] = {{20, 8, 48}, {8, 8, 24}, {24, 6, 50}, {0, 8, 0}, {8, 0, 0}};
    for (const Case& c : cases) {
        std::uint32_t w = 99;
        EXPECT_EQ(SealedWidth(c.a, c.k, w), 0);
        EXPECT_EQ(w, c.width) << c.a << "," << c.k;
    }
    std::uint32_t w = 99;
    EXPECT_EQ(SealedWidth(3, 2, w), 1);  // k + 4 even, v odd: no multiple is ever reached
    EXPECT_EQ(w, 99u);
    EXPECT_EQ(SealedWidth(3, 3, w), 0);  // k + 4 odd: reached
    // The earlier value 99 is not a multiple of 7, so this also shows that w was written.
    EXPECT_EQ(w % 7, 0u);
}

// A layout text: header, then items (code, high width, low width, flags).
std::string Layout(const std::vector<std::array<unsigned, 4>>& items) {
    char head[16];
    // The four hex digits hold the length of the items in bytes, four per item, so the header is
    // 12 characters long and the first item starts at index 12.
    std::snprintf(head, sizeof head, "C0%04X000000", static_cast<unsigned>(4 * items.size()));
    std::string s = head;
    for (const auto& it : items) {
        char part[16];
        std::snprintf(part, sizeof part, "%02X%02X%02X%02X", it[0], it[1], it[2], it[3]);
        s += part;
    }
    return s;
}

std::vector<std::array<unsigned, 4>> SevenItems() {
    // Seven is the smallest count the parser takes in these tests; the same list without its last
    // item is rejected. The flags hold the kind in the high half and the character flag in the bit
    // 08, so 38 is kind 3 with the flag set.
    return {{0x00, 6, 5, 0x08},  {0x01, 4, 4, 0x08}, {0x02, 10, 8, 0x38}, {0x03, 5, 4, 0x18},
            {0xFE, 10, 5, 0x00}, {0xFF, 8, 10, 0x00}, {0x04, 3, 3, 0x30}};
}

TEST(ParseFieldLayout, ReadsWidthsAndKinds) {
    FieldLayoutTable t;
    ASSERT_EQ(ParseFieldLayout(Layout(SevenItems()).c_str(), t), 0);
    ASSERT_EQ(t.count, 7u);
    // Widths in the layout count pairs, so 6 and 5 become 12 characters of text and 10 hex digits.
    EXPECT_EQ(t.entries[0].textWidth, 12u);
    EXPECT_EQ(t.entries[0].hexWidth, 10u);
    EXPECT_EQ(t.entries[0].charFlag, 1u);
    EXPECT_EQ(t.entries[0].kind, 0u);
    EXPECT_EQ(t.entries[2].kind, 3u);
    EXPECT_EQ(t.entries[2].textWidth, 10u);  // printable with the character flag: single characters
    EXPECT_EQ(t.entries[6].textWidth, 6u);   // printable without the flag: pairs
    EXPECT_EQ(t.entries[3].kind, 1u);
    EXPECT_EQ(t.entries[5].hexWidth, 20u);
    EXPECT_EQ(t.entries[5].textWidth, 48u);  // sealed width of (20, 8)
    // The entry behind the last item has code 0.
    EXPECT_EQ(t.entries[7].code, 0u);
}

TEST(ParseFieldLayout, RejectsBadLayoutsAndKeepsTable) {
    FieldLayoutTable t;
    // A valid table is loaded first so that the loop can see that a rejected layout changes
    // neither the count nor the entries.
    ASSERT_EQ(ParseFieldLayout(Layout(SevenItems()).c_str(), t), 0);
    auto six = SevenItems();
    six.pop_back();
    std::string shortText = Layout(SevenItems());
    shortText.pop_back();
    std::string badHex = Layout(SevenItems());
    // Index 14 is the first digit of the first item's high width, so the length is still right and
    // only the digit is bad.
    badHex[14] = 'G';
    std::vector<std::array<unsigned, 4>> many(256, {0x05, 2, 2, 0x08});
    const std::string rejected[] = {Layout(six), shortText, badHex, Layout(many), "C0"};
    for (const std::string& text : rejected) {
        EXPECT_EQ(ParseFieldLayout(text.c_str(), t), 1) << text.size();
        EXPECT_EQ(t.count, 7u);
        EXPECT_EQ(t.entries[0].textWidth, 12u);
    }
    EXPECT_EQ(ParseFieldLayout(nullptr, t), 1);
    many.pop_back();  // 255 items fit
    EXPECT_EQ(ParseFieldLayout(Layout(many).c_str(), t), 0);
    EXPECT_EQ(t.count, 255u);
}

TEST(ConvertFieldPair, ConvertsCodeAndNumberBothWays) {
    // No table is passed here or in the next two conversions, so the layout has to be parsed
    // before they can find their widths.
    ASSERT_EQ(ParseFieldLayout(Layout(SevenItems()).c_str()), 0);
    CByteString hex;
    // The text is split by the widths of the first two items, 12 and 8 digits, and gives 10 + 8
    // hex digits. A text of another length, such as "1234", is refused, and so is a table without
    // entries.
    ASSERT_EQ(ConvertFieldPair(0, "12345678901212345678", hex), 0);
    EXPECT_EQ(hex, "1CBE991A1400BC614E");
    CByteString text;
    ASSERT_EQ(ConvertFieldPair(1, hex.View(), text), 0);
    EXPECT_EQ(text, "12345678901212345678");
    CByteString keep("keep");
    EXPECT_EQ(ConvertFieldPair(0, "1234", keep), 1);
    EXPECT_EQ(keep, "keep");
    FieldLayoutTable empty;
    EXPECT_EQ(ConvertFieldPair(empty, 0, "", keep), 1);
}

TEST(HexTextLowerAndParseHexText, Conventions) {
    const unsigned char bytes[] = {0xAB, 0x01};
    char out[8];
    // The length goes in as a count of bytes and comes out as a count of characters, so 2 becomes
    // 4.
    std::uint32_t length = 2;
    HexTextLower(length, bytes, out);
    EXPECT_STREQ(out, "ab01");
    EXPECT_EQ(length, 4u);

    const char text[] = "abc";
    unsigned char parsed[4] = {};
    // An odd text is read with a zero in front, so "abc" gives 0A BC and two bytes. The length
    // passed in is overwritten, not used as a limit.
    ParseHexText(text, length, parsed);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(parsed[0], 0x0A);
    EXPECT_EQ(parsed[1], 0xBC);
    EXPECT_STREQ(text, "abc");  // the caller's text is not changed

    // The string overload adds that zero to the caller's own string, so its content changes.
    CByteString grow("abc");
    ParseHexText(grow, length, parsed);
    EXPECT_EQ(grow, "0abc");
    EXPECT_EQ(length, 2u);

    ParseHexText("FF10", length, parsed);
    EXPECT_EQ(parsed[0], 0xFF);
    EXPECT_EQ(parsed[1], 0x10);
}

}  // namespace
