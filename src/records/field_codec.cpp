/*
 * Converts invoice fields between decimal, base-26, base-36 and hexadecimal text and packed bytes,
 * and builds the tax control codes from them. Conversions to or from decimal or base 36 run
 * through Convert, and packed bytes are first written as hexadecimal by HexOf so that they can
 * enter it as base-16 text. Functions that replace a CByteString build the result in a local
 * std::string and swap it in at the end; the pair conversion and the letter mappings edit their
 * text in place instead. Nothing is kept between calls.
 */
#include "records/field_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/reed_solomon.h"
#include "crypto/crc16.h"
#include "records/digit_convert.h"
#include "text/hex_text.h"

namespace skp {

namespace {

constexpr char kDigitAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Digit value of c in the bases up to 36, or 255 for any other character.
unsigned char DigitValue(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 10);
    // 255 lies above every accepted base, so the "below the base" test in Convert drops such
    // characters without a separate check.
    return 255;
}

// One byte from two characters: h = c - 48 for a digit, else c - 55;
// 16h + (l & 15).
unsigned char HexPair(char c0, char c1) { return HexByte(c0, c1); }

std::string HexOf(const unsigned char* bytes, std::size_t count) { return HexString(bytes, count); }

// Hexadecimal text -> bytes (count = length / 2).
std::vector<unsigned char> BytesOf(std::string_view text) {
    // Integer division drops an odd last character: "ABC" gives one byte, from "AB".
    std::vector<unsigned char> bytes(text.size() / 2);
    HexToBytes(text.data(), 2 * bytes.size(), bytes.data());
    return bytes;
}

void ApplyWidth(std::string& s, std::uint32_t width) {
    if (width == 0) return;
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    // The result can therefore still be longer than width: at width 12, 13 characters become 12
    // but 15 become 14. Callers that index into the text need values that fit the width.
    if (s.size() > width) s.erase(0, 1);  // once only, however much longer
}

// BaseConvert into a std::string (bases already checked).
void Convert(std::string_view in, unsigned from, std::string& out, unsigned to, std::uint32_t width) {
    out.clear();
    std::size_t first = 0;
    while (first < in.size() && in[first] == '0') ++first;
    // Empty input also ends here, so an absent field at width 10 becomes ten zeros. With width 0
    // the result is empty, which callers have to handle themselves.
    if (first == in.size()) {
        out.assign(width, '0');
        return;
    }
    std::string digits;
    digits.reserve(in.size() - first);
    for (std::size_t i = first; i < in.size(); ++i) {
        const unsigned char v = DigitValue(in[i]);
        // Skipped characters leave no gap: "12-34" in base 10 is read as 1234.
        if (v < from) digits.push_back(static_cast<char>(v));
    }
    if (digits.empty()) return;  // no digit at all: empty, not padded
    std::string values;
    skp::records::ConvertDigits(reinterpret_cast<const unsigned char*>(digits.data()), digits.size(),
                                from, to, values);
    if (values.empty()) values.push_back('\0');  // the value 0
    out.reserve(std::max<std::size_t>(values.size(), width));
    for (char v : values) out.push_back(kDigitAlphabet[static_cast<unsigned char>(v)]);
    ApplyWidth(out, width);
}

std::string Converted(std::string_view in, unsigned from, unsigned to, std::uint32_t width) {
    std::string out;
    Convert(in, from, out, to, width);
    return out;
}

// The width is applied to the digits before the point goes in, so the point makes the text one
// character longer. The value 300 with width 0 and two places becomes "3.00".
void FormatDecimalText(const unsigned char* bytes, std::size_t count, std::uint32_t width,
                       std::uint32_t places, std::string& out) {
    Convert(HexOf(bytes, count), 16, out, 10, width);
    if (places != 0) {
        // Guarantees one digit before the point: the value 5 with two places is "5", gets two
        // zeros to become "005", and then reads "0.05".
        if (out.size() <= places) out.insert(0, places + 1 - out.size(), '0');
        out.insert(out.size() - places, 1, '.');
    }
    // Reached for a zero value with width 0 and no places, where Convert returns nothing.
    if (out.empty()) out = "0";
}

void UnpackTaxNumberText(const unsigned char in[13], std::string& out) {
    const std::string hex = HexOf(in, 13);
    // Zero needs its own case because Convert at width 0 turns it into an empty text.
    if (hex.find_first_not_of('0') == std::string::npos) {
        out.assign(20, '0');
        return;
    }
    Convert(hex, 16, out, 36, 0);
    if (out.empty()) {
        out.assign(20, '0');
        return;
    }
    if (out[0] == 'Z') out[0] = '0';
    // The spaces go on the right because a taxpayer number is left-aligned; PackTaxNumber removes
    // them again before converting.
    if (out.size() < 20) out.append(20 - out.size(), ' ');
}

unsigned NibbleOf(const std::string& text) {
    return CrcNibble(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Works on items 0 and 1 by position, whatever their types. With 6 text units and 5 record bytes,
// packing replaces 12 decimal characters by 10 hexadecimal ones, and unpacking does the reverse.
// The second field starts where the first result ends, so the order of the two steps matters.
int ConvertPair(const InvoTemplate* tmpl, CByteString& s, std::uint32_t& pos, bool pack) {
    if (tmpl == nullptr || !tmpl->IsValid()) return 1;
    std::size_t p = std::min<std::size_t>(pos, s.Size());
    for (unsigned k = 0; k < 2; ++k) {
        const TemplateItem it = tmpl->Item(k);
        const std::size_t take = 2u * (pack ? it.textUnits : it.recordBytes);
        const std::uint32_t width = 2u * (pack ? it.recordBytes : it.textUnits);
        // A field without a valid digit converts to an empty text while p still advances by the
        // full width, so p can pass the end and is pulled back before the next read.
        if (p > s.Size()) p = s.Size();
        const std::string field(s.Sub(p, take));
        const std::string result = pack ? Converted(field, 10, 16, width) : Converted(field, 16, 10, width);
        // Uses the length really taken, which is shorter than take when the text ends early.
        s.Replace(p, field.size(), result);
        p += width;
    }
    pos = static_cast<std::uint32_t>(p);
    return 0;
}

}  // namespace

void InvoTemplate::Assign(const unsigned char* data, std::size_t length) {
    // Clearing first means that null data leaves a zero marker, so IsValid is false, and that a
    // short template has zero items after its end.
    std::memset(bytes, 0, sizeof bytes);
    if (data != nullptr) std::memcpy(bytes, data, std::min(length, sizeof bytes));
}

TemplateItems DeriveTemplateItems(const InvoTemplate& tmpl) {
    TemplateItems items;
    if (!tmpl.IsValid()) return items;
    // A later item of the same type replaces an earlier one, as when the
    // template is read from the disk.
    for (unsigned i = 0; i < tmpl.ItemCount(); ++i) {
        const TemplateItem it = tmpl.Item(i);
        int slot = -1;
        switch (it.itemType) {
            case kItemInvoiceCode: slot = 0; break;
            case kItemInvoiceNumber: slot = 1; break;
            case kItemShortCode: slot = 2; break;
            case kItemLongCode: slot = 3; break;
            default: break;
        }
        if (slot < 0) continue;
        switch (slot) {
            case 0: items.codeRecLen = it.recordBytes; items.codeTextLen = it.textUnits; break;
            case 1: items.numberRecLen = it.recordBytes; items.numberTextLen = it.textUnits; break;
            case 2: items.shortRecLen = it.recordBytes; items.shortTextLen = it.textUnits; break;
            default: items.longRecLen = it.recordBytes; items.longBlockLen = it.textUnits; break;
        }
    }
    return items;
}

int BaseConvert(std::string_view in, std::uint8_t fromBase, CByteString& out, std::uint8_t toBase,
                std::uint32_t width) {
    if (fromBase == 0 || fromBase > 36) return -1;
    if (toBase < 2 || toBase > 36) return -2;  // a to-base of 1 could never finish
    std::string result;
    // Converting into a local text lets in be a view of out's own characters, since out changes
    // only afterwards.
    Convert(in, fromBase, result, toBase, width);
    out.Str().swap(result);
    return 0;
}

// DigitValue gives "A" the value 10, so letters read directly as base 26 would lose everything
// from "Q" on. Shifting them down by ten places keeps all 26 values below the base: "L" has offset
// 11 and becomes "B".
void LettersToDigits(CByteString& s) {
    for (std::size_t i = 0; i < s.Size(); ++i) {
        const char c = s[i];
        if (c >= 'A' && c <= 'Z') s[i] = kDigitAlphabet[c - 'A'];
    }
}

// Run this after the width is applied, so that padding zeros turn into "A": the value 1 at width 4
// is "0001" and becomes "AAAB".
void DigitsToLetters(CByteString& s) {
    for (std::size_t i = 0; i < s.Size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') s[i] = static_cast<char>('A' + (c - '0'));
        else if (c >= 'A' && c <= 'P') s[i] = static_cast<char>('K' + (c - 'A'));
    }
}

void BytesToHexString(const unsigned char* bytes, std::size_t count, CByteString& out) {
    std::string s;
    if (bytes != nullptr) s = HexString(bytes, count);
    out.Str().swap(s);
}

void HexStringToBytes(std::string_view text, unsigned char* out, std::uint32_t& count) {
    const std::size_t n = text.size() / 2;
    HexToBytes(text.data(), 2 * n, out);
    out[n] = 0;
    count = static_cast<std::uint32_t>(n);
}

namespace {
// w must be even, as the loop takes two characters for each byte. "ABC" with w = 4 is padded to
// "0ABC" and gives 0x0ABC.
std::uint32_t HexField(std::string_view text, std::size_t w) {
    std::string s;
    if (text.size() < w) s.assign(w - text.size(), '0');
    s.append(text.size() > w ? text.substr(text.size() - w) : text);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < w; i += 2) v = (v << 8) | HexPair(s[i], s[i + 1]);
    return v;
}
}  // namespace

void HexFieldToInt(std::string_view text, std::uint8_t& value) {
    value = static_cast<std::uint8_t>(HexField(text, 2));
}
void HexFieldToInt(std::string_view text, std::uint16_t& value) {
    value = static_cast<std::uint16_t>(HexField(text, 4));
}
void HexFieldToInt(std::string_view text, std::uint32_t& value) { value = HexField(text, 8); }

int FormatDecimal(const unsigned char* bytes, std::size_t count, std::uint32_t width,
                  std::uint32_t places, CByteString& out) {
    std::string s;
    FormatDecimalText(bytes, bytes != nullptr ? count : 0, width, places, s);
    out.Str().swap(s);
    return 0;
}

int PackCodeNumber(const InvoTemplate* tmpl, CByteString& s, std::uint32_t& pos) {
    return ConvertPair(tmpl, s, pos, true);
}

int UnpackCodeNumber(const InvoTemplate* tmpl, CByteString& s, std::uint32_t& pos) {
    return ConvertPair(tmpl, s, pos, false);
}

int PackDecimal12(std::string_view text, unsigned char out[5]) {
    if (text.size() != 12) return 1;
    std::string hex = Converted(text, 10, 16, 10);
    // Convert does not pad when it found no digit, and the loop below needs ten characters to
    // index.
    if (hex.size() < 10) hex.insert(0, 10 - hex.size(), '0');  // no digit at all: zero
    for (int i = 0; i < 5; ++i) out[i] = HexPair(hex[2 * i], hex[2 * i + 1]);
    return 0;
}

int UnpackDecimal12(const unsigned char in[5], CByteString& out) {
    std::string s = Converted(HexOf(in, 5), 16, 10, 12);
    out.Str().swap(s);
    return 0;
}

int PackTaxNumber(std::string_view text, unsigned char out[13]) {
    // Must come before the "0" to "Z" replacement below, which would otherwise give this number a
    // non-zero value.
    if (text == "00000000000000000000") {
        std::memset(out, 0, 13);
        return 0;
    }
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // Checked after trimming, so trailing spaces do not count. 36^20 is below 2^104, so twenty
    // characters fit 26 hexadecimal digits and the width never cuts one off.
    if (s.size() > 20) return 1;  // would not fit 13 bytes
    // Convert strips leading zeros, which would lose this character's place; "Z" keeps it, and
    // UnpackTaxNumberText turns it back.
    if (!s.empty() && s[0] == '0') s[0] = 'Z';
    const std::string hex = Converted(s, 36, 16, 26);
    if (hex.empty()) {
        std::memset(out, 0, 13);
        return 0;
    }
    for (int i = 0; i < 13; ++i) out[i] = HexPair(hex[2 * i], hex[2 * i + 1]);
    return 0;
}

void UnpackTaxNumber(const unsigned char in[13], CByteString& out) {
    std::string s;
    UnpackTaxNumberText(in, s);
    out.Str().swap(s);
}

int FormatShortCode(std::string_view version, std::string_view field, std::uint32_t shortTextLen,
                    CByteString& out) {
    const std::vector<unsigned char> bytes = BytesOf(field);
    std::string s(version.substr(0, 2));
    std::string number;
    // The 2 leaves room for the version characters: a shortTextLen of 10 gives 18 digits and a
    // code of 20 characters.
    const std::uint32_t width = shortTextLen != 0 ? 2 * shortTextLen - 2 : 0;
    FormatDecimalText(bytes.data(), bytes.size(), width, 0, number);
    s += number;
    out.Str().swap(s);
    return 0;
}

int CodeCheckNibbles(const unsigned char dateTime[7], const unsigned char diskNumber[6],
                     const unsigned char invoiceCode[5], const unsigned char taxNumber[13],
                     CByteString& out) {
    const unsigned c1 = NibbleOf(HexOf(dateTime, 4));
    const unsigned c2 = NibbleOf(HexOf(diskNumber, 6));
    const unsigned c3 = NibbleOf(Converted(HexOf(invoiceCode, 5), 16, 10, 12));
    std::string tax;
    // The nibble covers the printed form, trailing spaces included, so a change to the padding in
    // UnpackTaxNumberText would change the check digits.
    UnpackTaxNumberText(taxNumber, tax);
    const unsigned c4 = NibbleOf(tax);
    char text[8];
    std::snprintf(text, sizeof text, "%01x%01x%01x%01x", c1, c2, c3, c4);
    out.Assign(text);
    return 0;
}

int EncodeLongCode(std::uint8_t templateKind, std::uint8_t kindFlag, std::string_view version,
                   std::string_view field, std::string_view check, std::uint32_t blockLength,
                   CByteString& out) {
    constexpr std::size_t kArea = 1024;
    if (blockLength == 0) {
        out.Clear();
        return kLongCodeOk;
    }
    if (version.size() != 2 || check.size() != 6) return kLongCodeBadArgument;
    const std::size_t h = blockLength / 2;  // bytes per block
    if (h > static_cast<std::size_t>(kRsMaxData)) return kLongCodeBadArgument;
    // The extra block leaves room for the version, check and closing bytes even when the field
    // fills its blocks exactly. A field of 216 characters with blocks of 108 gives n = 3 and t =
    // 162; at version 3, u = 113, which leaves 47 fill bytes and 2 CRC bytes.
    const std::size_t n = field.size() / blockLength + 1;
    const std::size_t t = (std::size_t(blockLength) * n) / 2;
    const unsigned char codeVersion = HexPair(version[0], version[1]);
    const std::size_t u = 1 + field.size() / 2 + 3 + (codeVersion >= 3 ? 1 : 0);
    // Has to precede all writes: it keeps k inside buf and stops the unsigned t - u from wrapping.
    if (t > kArea || u > t) return kLongCodeTooLong;

    std::array<unsigned char, kArea> buf{};
    std::size_t k = 0;
    buf[k++] = codeVersion;
    for (std::size_t i = 0; i + 1 < field.size(); i += 2) buf[k++] = HexPair(field[i], field[i + 1]);
    for (std::size_t i = 0; i < 6; i += 2) buf[k++] = HexPair(check[i], check[i + 1]);
    if (codeVersion >= 3) buf[k++] = static_cast<unsigned char>(kindFlag == 0 ? templateKind - 1 : templateKind);

    const std::size_t r = t - u;
    // With exactly one byte left there is no room for the CRC, so that byte becomes fill.
    const std::size_t fill = r >= 2 ? r - 2 : r;
    auto at = [&](std::size_t i) -> unsigned { return i < kArea ? buf[i] : 0u; };
    // Each fill byte is the sum of the next pair of bytes, starting after the version byte: 12 and
    // 34 give 46 in hexadecimal. Later pairs may reach fill bytes written earlier in this loop, so
    // it must run in order; positions not yet written count as zero.
    for (std::size_t j = 0; j < fill; ++j)
        buf[k++] = static_cast<unsigned char>((at(1 + 2 * j) + at(2 + 2 * j)) & 0xFF);
    if (r >= 2) {
        // The CRC runs over characters, not bytes, so the lower case matters here although the
        // printed text starts from upper case.
        const std::string lower = HexString(buf.data(), k, true);
        const std::uint32_t crc =
            Crc16X25(reinterpret_cast<const unsigned char*>(lower.data()), lower.size()) & 0xFFFF;
        buf[k++] = static_cast<unsigned char>(crc >> 8);
        buf[k++] = static_cast<unsigned char>(crc & 0xFF);
    }

    std::string text;
    text.reserve(n * (blockLength + 4));
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* block = buf.data() + i * h;
        text += HexString(block, h);
        const int parity = RsEncode(block, static_cast<int>(h));
        const unsigned char p[2] = {static_cast<unsigned char>(parity >> 8),
                                    static_cast<unsigned char>(parity & 0xFF)};
        text += HexString(p, 2);
    }
    // Done last so that the parity characters are mapped too; "B" becomes "+". The CRC and parity
    // were computed from the bytes and do not depend on these symbols.
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = kLongCodeSymbols[10 + (c - 'A')];
    out.Str().swap(text);
    return kLongCodeOk;
}

}  // namespace skp
