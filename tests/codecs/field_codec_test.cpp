/*
 * Checks the conversions between readable invoice fields and their packed record forms: number
 * texts in different bases, hex strings, byte arrays, template-driven items, check nibbles and
 * block-coded long codes. Expected values come from tables worked out beforehand, from a slow
 * reference conversion, or from converting a value and turning it back. Small helpers in the
 * unnamed namespace choose the conversion for an item kind, build a template, or turn block
 * symbols back into hex digits. Failing calls are given output that already holds a marker, so the
 * tests also see whether a refused conversion leaves its target alone. Random cases use fixed
 * seeds and therefore repeat from run to run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "device/tax_disk.h"
#include "records/field_codec.h"
#include "records/number_base.h"

using namespace skp;

namespace {

// The output starts as "untouched", so a successful call that failed to replace the old content
// would show up in the comparison. The int bases only keep the case tables readable and are
// narrowed here.
std::string Base(std::string_view in, int from, int to, std::uint32_t width) {
    CByteString out("untouched");
    EXPECT_EQ(BaseConvert(in, static_cast<std::uint8_t>(from), out, static_cast<std::uint8_t>(to), width), 0);
    return out.Str();
}

TEST(BaseConvert, WorkedValues) {
    struct Case { const char* in; int from, to; std::uint32_t width; const char* out; };
    // Width 0 means neither padding nor cutting, which is why a zero value gives an empty text
    // there: zero has no digits of its own. Otherwise short results get zeros on the left, while a
    // result that is too long loses at most one leading character, so callers can't rely on width
    // as an upper limit.
    const Case cases[] = {
        {"000", 10, 16, 4, "0000"},
        {"000", 10, 16, 0, ""},
        {"", 10, 16, 4, "0000"},
        {"-", 10, 16, 4, ""},  // no digit taken: no padding
        {"ff", 16, 10, 0, "255"},
        {"0x1A", 16, 16, 0, "1A"},
        {"123456789012", 10, 16, 10, "1CBE991A14"},
        {"123456789012", 10, 16, 9, "CBE991A14"},  // one character removed
        {"123456789012", 10, 16, 8, "CBE991A14"},  // still only one
        {"12a3", 10, 16, 0, "7B"},                  // the letter is skipped
        {"zz", 36, 10, 0, "1295"},
        {"101", 2, 10, 6, "000005"},
    };
    for (const Case& c : cases) EXPECT_EQ(Base(c.in, c.from, c.to, c.width), c.out) << c.in << " w" << c.width;
}

// The two error codes tell which base was refused: -1 for the source base, -2 for the target base.
// A target base of 1 is refused like 0 and 37, and the old output survives these failures.
TEST(BaseConvert, BadBasesLeaveOutput) {
    CByteString out("keep");
    EXPECT_EQ(BaseConvert("12", 0, out, 16, 0), -1);
    EXPECT_EQ(BaseConvert("12", 37, out, 16, 0), -1);
    EXPECT_EQ(BaseConvert("12", 10, out, 37, 0), -2);
    EXPECT_EQ(BaseConvert("12", 10, out, 0, 0), -2);
    EXPECT_EQ(BaseConvert("12", 10, out, 1, 0), -2);
    EXPECT_EQ(out, "keep");
}

// A plain digit-by-digit reference for long random texts.
std::string Reference(const std::string& in, unsigned from, unsigned to) {
    // Repeated long division: one pass divides the number by the target base and its remainder is
    // the next digit, lowest first. For "FF" from 16 to 10 the passes leave 5, 5 and 2, with
    // quotients 25, 2 and nothing, giving "255".
    std::vector<unsigned> digits;
    for (char c : in) digits.push_back(static_cast<unsigned>(c >= 'A' ? c - 'A' + 10 : c - '0'));
    std::string out;
    while (!digits.empty()) {
        std::vector<unsigned> q;
        unsigned rem = 0;
        for (unsigned d : digits) {
            const unsigned acc = rem * from + d;
            // Leading zeros of the quotient are dropped. Without this the digit list would never
            // become empty and the outer loop would not end.
            if (!q.empty() || acc / to != 0) q.push_back(acc / to);
            rem = acc % to;
        }
        out.insert(out.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[rem]);
        digits.swap(q);
    }
    return out;
}

TEST(BaseConvert, LongTextsMatchAReference) {
    std::mt19937 rng(99);
    const unsigned bases[] = {2, 10, 16, 26, 36};
    for (int trial = 0; trial < 40; ++trial) {
        // Both bases may come out equal; the text must then return unchanged, since it has no
        // leading zero.
        const unsigned from = bases[rng() % 5], to = bases[rng() % 5];
        const int len = 1 + static_cast<int>(rng() % 300);
        // The first digit is taken from 1 upwards. An all-zero text would make the two sides
        // disagree: the reference gives "0" where BaseConvert with width 0 gives an empty text.
        std::string text(1, "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[rng() % (from - 1)]);
        for (int i = 1; i < len; ++i) text.push_back("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[rng() % from]);
        EXPECT_EQ(Base(text, static_cast<int>(from), static_cast<int>(to), 0), Reference(text, from, to))
            << from << "->" << to << " " << text;
    }
}

// Letters become base 26 digits in place: A is 0, D is 3, and Z is 25, which is written P.
// Characters outside the mapping, here the dash, pass through both ways.
TEST(LettersAndDigits, MapBothWays) {
    CByteString s("ABDZ-");
    LettersToDigits(s);
    EXPECT_EQ(s, "013P-");
    DigitsToLetters(s);
    EXPECT_EQ(s, "ABDZ-");
}

// Record conversion of one converted template item by its kind, the way the
// invoice record walks them.
std::string ToRecord(std::uint8_t kind, const std::string& text, unsigned recordBytes) {
    // The record width is given in bytes, hence two hex digits per byte in the calls below.
    CByteString s(text), out;
    switch (kind) {
        case kConvDecimal: BaseConvert(s, 10, out, 16, 2 * recordBytes); break;
        // The letters must be renumbered first, because BaseConvert reads A as 10 and not as 0.
        // "AABC" becomes "0012", which is 28 in base 26, and so "001C".
        case kConvLetters: LettersToDigits(s); BaseConvert(s, 26, out, 16, 2 * recordBytes); break;
        case kConvAlnum: BaseConvert(s, 36, out, 16, 2 * recordBytes); break;
        // ConvertNumberText writes a terminated text into a raw buffer, so the string is enlarged
        // before the call and cut back to the terminator afterwards. The 300 characters must stay
        // above the largest width passed plus one.
        case kConvPrintable: out.Str().resize(300);
            ConvertNumberText(0, text.c_str(), kNumberPrintable, out.Data(), 2 * recordBytes);
            out.Str().resize(std::strlen(out.CStr())); break;
        default: out = s; break;
    }
    return out.Str();
}

std::string ToText(std::uint8_t kind, const std::string& record, unsigned textUnits) {
    // The inverse of ToRecord, with the width counted in text units. A unit is two characters
    // except for printable fields, where it is one, so that case passes textUnits without doubling
    // it.
    CByteString out;
    switch (kind) {
        case kConvDecimal: BaseConvert(record, 16, out, 10, 2 * textUnits); break;
        // Padding happens while the text still consists of digits, so the added zeros turn into A
        // along with the rest: 28 gives "12", then "0012", then "AABC". Swapping the two calls
        // would break this.
        case kConvLetters: BaseConvert(record, 16, out, 26, 2 * textUnits); DigitsToLetters(out); break;
        case kConvAlnum: BaseConvert(record, 16, out, 36, 2 * textUnits); break;
        case kConvPrintable: out.Str().resize(300);
            ConvertNumberText(1, record.c_str(), kNumberPrintable, out.Data(), textUnits);
            out.Str().resize(std::strlen(out.CStr())); break;
        default: out.Assign(record); break;
    }
    return out.Str();
}

TEST(ConversionKinds, TextToRecordToText) {
    struct Case { std::uint8_t kind; const char* text; unsigned textUnits, recordBytes; const char* record; };
    // The records can be checked by hand: "ZZ" is 35 * 36 + 35 = 1295 = 050F, and the printable "a
    // " is 65 * 96 + 0 = 6240 = 1860, since printable digits count from the space character.
    const Case cases[] = {
        {kConvDecimal, "001234", 3, 2, "04D2"},
        {kConvLetters, "AABC", 2, 2, "001C"},  // leading A digits come back through the width
        {kConvAlnum, "00ZZ", 2, 2, "050F"},
        {kConvPrintable, "a ", 2, 2, "1860"},
        {kConvHex, "0A1B", 2, 2, "0A1B"},
    };
    for (const Case& c : cases) {
        const std::string record = ToRecord(c.kind, c.text, c.recordBytes);
        EXPECT_EQ(record, c.record) << int(c.kind);
        EXPECT_EQ(ToText(c.kind, record, c.textUnits), c.text) << int(c.kind);
    }
    // Random fields of every kind come back unchanged.
    std::mt19937 rng(5);
    // Indexed by kind >> 4 for the three kinds that have a list here; printable characters are
    // generated directly, so that kind must not reach the lookup.
    const char* alphabets[] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    for (int trial = 0; trial < 100; ++trial) {
        const std::uint8_t kinds[] = {kConvDecimal, kConvLetters, kConvAlnum, kConvPrintable};
        const std::uint8_t kind = kinds[trial % 4];
        const unsigned units = 1 + rng() % 10;
        std::string text;
        const unsigned chars = kind == kConvPrintable ? units : 2 * units;
        for (unsigned i = 0; i < chars; ++i)
            text.push_back(kind == kConvPrintable ? static_cast<char>(0x20 + rng() % 96)
                                                  : alphabets[kind >> 4][rng() % std::strlen(alphabets[kind >> 4])]);
        // One byte per unit would be too little: a pair of base 36 characters has 1296 values,
        // more than the 256 of a byte, while two bytes hold 65536.
        const unsigned recordBytes = 2 * units;  // room for every value
        EXPECT_EQ(ToText(kind, ToRecord(kind, text, recordBytes), units), text) << int(kind) << " " << text;
    }
}

// The integer type sets the number of digits read. Three digits into one byte keep the last two,
// and two digits into four bytes are filled with zeros in front.
TEST(HexFieldToInt, PadsAndCutsOnTheLeft) {
    std::uint8_t b = 0;
    HexFieldToInt("1A2", b);
    EXPECT_EQ(b, 0xA2);
    std::uint32_t w = 0;
    HexFieldToInt("1A", w);
    EXPECT_EQ(w, 0x1Au);
    std::uint16_t h = 0;
    HexFieldToInt("abcd", h);
    EXPECT_EQ(h, 0xABCD);
}

TEST(BytesAndHexStrings, RoundTrip) {
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    CByteString hex;
    BytesToHexString(bytes, 3, hex);
    EXPECT_EQ(hex, "0AFF00");
    unsigned char back[8];
    // The buffer is filled with a nonzero value so that the zero found after the third byte must
    // have been written by the call. A destination therefore needs one byte more than the decoded
    // data.
    std::memset(back, 0x55, sizeof back);
    std::uint32_t count = 0;
    // Seven digits give three bytes: the unpaired last digit is dropped, and lower-case digits are
    // accepted.
    HexStringToBytes("0aff00f", back, count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
    EXPECT_EQ(back[3], 0);  // terminated after the bytes
}

TEST(FormatDecimal, Places) {
    struct Case { std::vector<unsigned char> bytes; std::uint32_t width, places; const char* out; };
    // The bytes form one big-endian number, so 30 39 is 12345. With two places, 5 still gets a
    // zero before and after the point, and an empty array reads as zero.
    const Case cases[] = {
        {{0x30, 0x39}, 0, 2, "123.45"}, {{0x05}, 0, 2, "0.05"}, {{}, 0, 0, "0"},
        {{0x30, 0x39}, 8, 0, "00012345"}, {{0x00}, 0, 0, "0"},
    };
    for (const Case& c : cases) {
        CByteString out;
        EXPECT_EQ(FormatDecimal(c.bytes.data(), c.bytes.size(), c.width, c.places, out), 0);
        EXPECT_EQ(out, c.out);
    }
}

// Twelve decimal digits fit in five bytes because 999999999999 is below 2^40. The bytes are
// big-endian, and unpacking restores leading zeros up to twelve digits. A text of eleven digits is
// refused before the output is written.
TEST(Decimal12, PacksAndUnpacks) {
    struct Case { const char* text; unsigned char bytes[5]; };
    const Case cases[] = {{"000000000001", {0, 0, 0, 0, 1}},
                          {"999999999999", {0xE8, 0xD4, 0xA5, 0x0F, 0xFF}},
                          {"123456789012", {0x1C, 0xBE, 0x99, 0x1A, 0x14}}};
    for (const Case& c : cases) {
        unsigned char out[5] = {};
        ASSERT_EQ(PackDecimal12(c.text, out), 0);
        EXPECT_EQ(std::memcmp(out, c.bytes, 5), 0) << c.text;
        CByteString text;
        EXPECT_EQ(UnpackDecimal12(out, text), 0);
        EXPECT_EQ(text, c.text);
    }
    unsigned char keep[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(PackDecimal12("12345678901", keep), 1);
    EXPECT_EQ(keep[0], 9);
}

TEST(TaxNumber, PacksAndUnpacks) {
    struct Case { const char* text; const char* back; };
    // Twenty base 36 characters fit in 13 bytes, as 36^20 is below 2^104. A shorter number comes
    // back filled with spaces to 20 characters, so the original length is not kept.
    const Case cases[] = {
        {"0123456789ABCDEFGHIJ", "0123456789ABCDEFGHIJ"},  // leading 0 travels as Z
        {"00000000000000000000", "00000000000000000000"},
        {"12345X   ", "12345X              "},
        {"110101199001011234  ", "110101199001011234  "},
    };
    for (const Case& c : cases) {
        unsigned char packed[13];
        ASSERT_EQ(PackTaxNumber(c.text, packed), 0);
        CByteString back;
        UnpackTaxNumber(packed, back);
        EXPECT_EQ(back, c.back) << c.text;
    }
    // The all-zero number is the exception to the leading Z: it packs to 13 zero bytes, while
    // another number starting with 0 must equal the plain base 36 value of its Z form.
    unsigned char zero[13], z[13];
    PackTaxNumber("00000000000000000000", zero);
    for (unsigned char b : zero) EXPECT_EQ(b, 0);
    PackTaxNumber("0123456789ABCDEFGHIJ", z);
    CByteString hex, expected;
    BytesToHexString(z, 13, hex);
    BaseConvert("Z123456789ABCDEFGHIJ", 36, expected, 16, 26);
    EXPECT_EQ(hex, expected.View());
    unsigned char keep[13] = {7};
    EXPECT_EQ(PackTaxNumber("0123456789ABCDEFGHIJK", keep), 1);  // 21 characters do not fit
    EXPECT_EQ(keep[0], 7);
}

// The header's second and third bytes give the length of the items in bytes, 8 for two items of
// four. An item holds its code, its text width in digit pairs, its record width in bytes and its
// flags.
InvoTemplate CodeNumberTemplate() {
    InvoTemplate t;
    const unsigned char bytes[] = {0xC0, 0x00, 0x08, 0x01, 0x00, 0x00,
                                   0x00, 6, 5, 0x08,   // invoice code: 12 digits, 5 bytes
                                   0x01, 4, 4, 0x08};  // invoice number: 8 digits, 4 bytes
    t.Assign(bytes, sizeof bytes);
    return t;
}

TEST(CodeNumber, PackAndUnpackAtPosition) {
    const InvoTemplate t = CodeNumberTemplate();
    // The conversion replaces the characters from pos onwards and leaves the surroundings alone.
    // Twenty digits shrink to 10 + 8 hex digits, so pos moves from 2 to 20, just behind the
    // converted part.
    CByteString s("XX12345678901212345678YY");
    std::uint32_t pos = 2;
    ASSERT_EQ(PackCodeNumber(&t, s, pos), 0);
    EXPECT_EQ(s, "XX1CBE991A1400BC614EYY");
    EXPECT_EQ(pos, 20u);
    // The pack call moved pos, so it has to be set back before unpacking the same field.
    pos = 2;
    ASSERT_EQ(UnpackCodeNumber(&t, s, pos), 0);
    EXPECT_EQ(s, "XX12345678901212345678YY");
    EXPECT_EQ(pos, 22u);

    // A wrong first header byte or a null template is refused before the text or the position
    // changes.
    InvoTemplate bad = t;
    bad.bytes[0] = 0xC1;
    pos = 2;
    EXPECT_EQ(PackCodeNumber(&bad, s, pos), 1);
    EXPECT_EQ(PackCodeNumber(nullptr, s, pos), 1);
    EXPECT_EQ(UnpackCodeNumber(nullptr, s, pos), 1);
    EXPECT_EQ(s, "XX12345678901212345678YY");
    EXPECT_EQ(pos, 2u);
}

TEST(Template, DerivesItemLengths) {
    InvoTemplate t;
    // Items are recognised by their code: 00 and 01 are code and number, FE the short item and FF
    // the long one. The length 0010 is 16 bytes, hence four items, and the byte after it is the
    // template kind.
    const unsigned char bytes[] = {0xC0, 0x00, 0x10, 0x02, 0x00, 0x00, 0x00, 6, 5, 0x08, 0x01, 4, 4, 0x08,
                                   0xFE, 10, 8, 0x00, 0xFF, 32, 48, 0x00};
    t.Assign(bytes, sizeof bytes);
    const TemplateItems items = DeriveTemplateItems(t);
    EXPECT_EQ(items.codeRecLen, 5);
    EXPECT_EQ(items.numberRecLen, 4);
    EXPECT_EQ(items.codeTextLen, 6);
    EXPECT_EQ(items.numberTextLen, 4);
    EXPECT_EQ(items.shortRecLen, 8);
    EXPECT_EQ(items.longRecLen, 48);
    EXPECT_EQ(items.shortTextLen, 10);
    EXPECT_EQ(items.longBlockLen, 32);
    EXPECT_EQ(t.ItemCount(), 4u);
    EXPECT_EQ(t.TemplateKind(), 2);
}

TEST(ShortCode, VersionThenDecimal) {
    CByteString out;
    // Hex 3039 is 12345. The version stays in front as text, and the decimal part is filled with
    // zeros until the whole has 20 characters, twice the length argument.
    EXPECT_EQ(FormatShortCode("01", "0000003039", 10, out), 0);
    EXPECT_EQ(out, "01000000000000012345");
}

// The inputs are packed bytes, but the nibbles are computed over their text forms: the date
// without the time, the disk number in upper-case hex, the 12-digit code and the unpacked tax
// number, in that order.
TEST(CodeCheckNibbles, FourLowerCaseNibbles) {
    const unsigned char dateTime[7] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x30, 0x00};
    const unsigned char disk[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const unsigned char code[5] = {0x1C, 0xBE, 0x99, 0x1A, 0x14};
    unsigned char tax[13];
    PackTaxNumber("0123456789ABCDEFGHIJ", tax);
    CByteString out;
    ASSERT_EQ(CodeCheckNibbles(dateTime, disk, code, tax, out), 0);
    auto nibble = [](const char* text) {
        return "0123456789abcdef"[CrcNibble(reinterpret_cast<const unsigned char*>(text), std::strlen(text))];
    };
    const std::string expected = {nibble("20240517"), nibble("123456789ABC"), nibble("123456789012"),
                                  nibble("0123456789ABCDEFGHIJ")};
    EXPECT_EQ(out, expected);
}

// The six symbols carry their hex value in the low four bits of their character code: '*' is 2A
// and gives a, '<' is 3C and gives c, '/' is 2F and gives f. Digits stand for themselves.
std::string Unmap(const std::string& code) {
    std::string s = code;
    for (char& c : s)
        if (c < '0' || c > '9') c = "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
    return s;
}

TEST(EncodeLongCode, ShapeAndKindByte) {
    CByteString out("keep");
    // A block length of 0 counts as success and clears the output, unlike the refusals, which keep
    // it.
    EXPECT_EQ(EncodeLongCode(2, 0, "03", "00", "000000", 0, out), 0);
    EXPECT_EQ(out, "");

    const std::string field(96, '7');  // 48 bytes, 32 characters per block: 4 blocks
    for (const char* version : {"02", "03"}) {
        for (std::uint8_t flag : {0, 1}) {
            ASSERT_EQ(EncodeLongCode(5, flag, version, field, "0A0B0C", 32, out), 0);
            // A block is 32 data characters plus 4 parity characters. The count fits 96 / 32 + 1 =
            // 4 blocks, room for 64 bytes against the 52 of version, field and check text.
            ASSERT_EQ(out.Size(), 4u * 36u);
            EXPECT_EQ(out.Str().find_first_not_of("0123456789*+<->/"), std::string::npos);
            const std::string hex = Unmap(out.Str());
            // byte 0 the version, then the field, then the check text
            EXPECT_EQ(hex.substr(0, 2), std::string(version));
            EXPECT_EQ(hex.substr(2, 30), field.substr(0, 30));
            // byte 52 (block 1 holds bytes 16-31, ...): the first byte after the check text
            const std::size_t kindAt = 1 + 48 + 3;
            // Byte 52 is byte 4 of block 3. Its text starts at 3 * 36 + 2 * 4 = 116, because the
            // parity characters of the earlier blocks must be stepped over.
            const std::size_t block = kindAt / 16, inBlock = kindAt % 16;
            const std::string kindHex = hex.substr(block * 36 + inBlock * 2, 2);
            // Only version 03 carries the kind byte, here kind - 1 plus the flag: 5 gives 04 or
            // 05. Version 02 goes straight on to fill bytes.
            if (std::string(version) == "03") EXPECT_EQ(kindHex, flag == 0 ? "04" : "05");
            else EXPECT_NE(kindHex, flag == 0 ? "04" : "05");  // a fill byte: 7+7 = EE
        }
    }
}

// The data bytes of each block (parity left out), worked out by hand from
// the rule: fill byte j is the sum of bytes 1 + 2j and 2 + 2j as the buffer
// stands (so later fill bytes sum earlier ones, and a byte not yet written
// counts 0), then the X.25 CRC of the lower-case text.
TEST(EncodeLongCode, FillBytesAndCrcHaveKnownValues) {
    // In the first case the fill starts at byte 7: 11+22=33, 0A+0B=15, 0C+02=0E, 33+15=48,
    // 0E+48=56, then 56 plus the unwritten byte 12 is 56, and 0+0=00. The CRC takes the last two
    // bytes. Sums wrap at 256: 88+99 gives 21 in the second case.
    const struct {
        std::uint8_t kind, flag;
        const char *version, *field, *check;
        std::vector<std::string> blocks;
    } cases[] = {
        {3, 0, "03", "1122", "0A0B0C", {"0311220A0B0C0233150E48565600DB78"}},
        {5, 1, "02", "00112233445566778899AABBCCDDEEFF01234567", "A1B2C3",
         {"0200112233445566778899AABBCCDDEE", "FF01234567A1B2C3115599DD2165E00A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        CByteString out;
        ASSERT_EQ(EncodeLongCode(c.kind, c.flag, c.version, c.field, c.check, 32, out), kLongCodeOk);
        const std::string hex = Unmap(out.Str());
        // Stops the test on a wrong size, since the substr calls below would throw when starting
        // past the end.
        ASSERT_EQ(hex.size(), c.blocks.size() * 36);
        for (std::size_t b = 0; b < c.blocks.size(); ++b) {
            std::string data = hex.substr(36 * b, 32);
            for (char& ch : data) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(data, c.blocks[b]) << b;
        }
    }
}

TEST(EncodeLongCode, RefusesDataBeyondTheBlocks) {
    CByteString out("keep");
    // 14 characters with B = 8: 2 blocks hold 8 bytes, the data need 11.
    EXPECT_EQ(EncodeLongCode(1, 0, "02", "11223344556677", "000000", 8, out), kLongCodeTooLong);
    EXPECT_EQ(EncodeLongCode(1, 0, "2", "1122", "000000", 8, out), kLongCodeBadArgument);
    EXPECT_EQ(EncodeLongCode(1, 0, "02", "1122", "0000", 8, out), kLongCodeBadArgument);
    // Here 1000 / 4 + 1 = 251 blocks of two bytes would hold 502 bytes, and the data need 504.
    EXPECT_EQ(EncodeLongCode(1, 0, "02", std::string(1000, '1'), "000000", 4, out), kLongCodeTooLong);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(EncodeLongCode(1, 0, "02", "11223344", "000000", 8, out), kLongCodeOk);  // exactly full
    EXPECT_EQ(out.Size(), 2u * 12u);
}

}  // namespace
