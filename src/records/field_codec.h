// The record field codec: base conversions of invoice fields, the invoice
// template layout, code and taxpayer-number packing, and the rendering of the
// short and long tax control codes.
//
// Every function works only on its arguments (no state, any thread) and is
// total: it reads and writes only the lengths documented here. The growable
// outputs may throw std::bad_alloc; nothing else is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/byte_string.h"

namespace skp {

// ---------------------------------------------------------------- template

inline constexpr std::size_t kInvoTemplateSize = 126;
inline constexpr unsigned char kTemplateMarker = 0xC0;
inline constexpr std::size_t kTemplateHeaderSize = 6;
inline constexpr std::size_t kTemplateMaxItems = (kInvoTemplateSize - kTemplateHeaderSize) / 4;  // 30

// Item types.
inline constexpr std::uint8_t kItemInvoiceCode = 0x00;
inline constexpr std::uint8_t kItemInvoiceNumber = 0x01;
inline constexpr std::uint8_t kItemCodeParameters = 0xFD;  // no field of its own
inline constexpr std::uint8_t kItemShortCode = 0xFE;
inline constexpr std::uint8_t kItemLongCode = 0xFF;

// Conversion kinds: the high nibble of convFlags, used when bit 3 is set.
inline constexpr std::uint8_t kConvConverted = 0x08;   // bit 3 of convFlags
inline constexpr std::uint8_t kConvInLongCode = 0x01;  // bit 0
inline constexpr std::uint8_t kConvInShortCode = 0x02; // bit 1
inline constexpr std::uint8_t kConvDecimal = 0x00;     // 2*textUnits digits <-> BaseConvert 10/16
inline constexpr std::uint8_t kConvLetters = 0x10;     // 2*textUnits "A"-"Z" <-> base 26
inline constexpr std::uint8_t kConvAlnum = 0x20;       // 2*textUnits base-36 digits
inline constexpr std::uint8_t kConvPrintable = 0x30;   // textUnits printable characters (base 96)
inline constexpr std::uint8_t kConvHex = 0x40;         // 2*recordBytes hex characters, copied

// One 4-byte item of the template, in record order.
struct TemplateItem {
    std::uint8_t itemType = 0;
    std::uint8_t textUnits = 0;    // length in the caller's text: pairs of characters (single
                                   // characters for printable fields); for the long code, the
                                   // block length in hexadecimal characters
    std::uint8_t recordBytes = 0;  // length in the binary record
    std::uint8_t convFlags = 0;

    bool Converted() const { return (convFlags & kConvConverted) != 0; }
    std::uint8_t ConvKind() const { return static_cast<std::uint8_t>(convFlags & 0xF0); }
    bool InLongCode() const { return (convFlags & kConvInLongCode) != 0; }
    bool InShortCode() const { return (convFlags & kConvInShortCode) != 0; }
};

// The disk's invoice template as it is cached (126 bytes, layout-true):
//   0 marker 0xC0 (anything else: no valid template), 1-2 item-list length
//   in bytes (big-endian), 3 templateKind, 4 long-code flags, 5 short-code
//   flags, from 6 the items (4 bytes each).
struct InvoTemplate {
    unsigned char bytes[kInvoTemplateSize] = {};

    bool IsValid() const { return bytes[0] == kTemplateMarker; }
    unsigned ItemListLength() const { return (unsigned(bytes[1]) << 8) | bytes[2]; }
    // Item-list length / 4 as the record declares it (may exceed 30).
    unsigned DeclaredItemCount() const { return ItemListLength() / 4; }
    // The items that are really present: min(declared, 30).
    unsigned ItemCount() const {
        unsigned c = DeclaredItemCount();
        return c < kTemplateMaxItems ? c : unsigned(kTemplateMaxItems);
    }
    std::uint8_t TemplateKind() const { return bytes[3]; }
    std::uint8_t LongCodeFlags() const { return bytes[4]; }
    std::uint8_t ShortCodeFlags() const { return bytes[5]; }
    // Item i (0-29); a zero item for i >= 30.
    TemplateItem Item(unsigned i) const {
        TemplateItem it;
        if (i >= kTemplateMaxItems) return it;
        const unsigned char* p = bytes + kTemplateHeaderSize + 4 * i;
        it.itemType = p[0];
        it.textUnits = p[1];
        it.recordBytes = p[2];
        it.convFlags = p[3];
        return it;
    }
    // Copies up to 126 bytes (the rest zero).
    void Assign(const unsigned char* data, std::size_t length);
};

// The eight lengths derived from a template (layout-true, 8 bytes, cached
// beside it).
struct TemplateItems {
    std::uint8_t codeRecLen = 0;     // recordBytes of item type 0
    std::uint8_t numberRecLen = 0;   // recordBytes of item type 1
    std::uint8_t codeTextLen = 0;    // textUnits of item type 0
    std::uint8_t numberTextLen = 0;  // textUnits of item type 1
    std::uint8_t shortRecLen = 0;    // recordBytes of item type 0xFE
    std::uint8_t longRecLen = 0;     // recordBytes of item type 0xFF
    std::uint8_t shortTextLen = 0;   // textUnits of item type 0xFE
    std::uint8_t longBlockLen = 0;   // textUnits of item type 0xFF
};
static_assert(sizeof(TemplateItems) == 8);

// The eight lengths of the template's items (the last item of each type
// counts; types that are absent give 0). An invalid template gives all 0.
TemplateItems DeriveTemplateItems(const InvoTemplate& tmpl);

// ---------------------------------------------------------------- bases

// BaseConvert: exact conversion of a digit text of any length.
//   Digit values: "0"-"9" 0-9, "a"-"z" and "A"-"Z" 10-35; characters that are
//   not digits below fromBase are skipped. Output digits are
//   "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", no leading zeros.
//   Leading "0" characters are removed first; if nothing is left, out is
//   `width` zeros ("" for width 0). If no digit at all was taken (e.g. "-"),
//   out is "" (no padding). A value of 0 spelled with other characters
//   before its zeros (e.g. "x0") gives "0" before the width is applied.
//   Width (0 = none): pad with "0" on the left up to width; if longer than
//   width, the first character is removed once (only one).
// Returns 0; -1 for fromBase 0 or above 36; -2 for toBase 0, 1 or above 36
// (out untouched on either error).
int BaseConvert(std::string_view in, std::uint8_t fromBase, CByteString& out, std::uint8_t toBase,
                std::uint32_t width);

// "A"-"Z" -> base-26 digits in place (A-J -> 0-9, K-Z -> A-P); others stay.
void LettersToDigits(CByteString& s);
// The inverse: "0"-"9" -> "A"-"J", "A"-"P" -> "K"-"Z"; others stay.
void DigitsToLetters(CByteString& s);

// count bytes -> 2 * count upper-case hexadecimal characters (replaces out).
void BytesToHexString(const unsigned char* bytes, std::size_t count, CByteString& out);
// Hexadecimal text -> bytes: count = length / 2 (an odd last character is
// dropped); out needs count + 1 bytes: it is NUL-terminated after them.
// Pairs: h = c - 48 for a digit, else c - 55; byte = 16h + (l & 15).
void HexStringToBytes(std::string_view text, unsigned char* out, std::uint32_t& count);

// The last w (2, 4, 8) hexadecimal characters of text (padded with "0" on
// the left when shorter), big-endian.
void HexFieldToInt(std::string_view text, std::uint8_t& value);
void HexFieldToInt(std::string_view text, std::uint16_t& value);
void HexFieldToInt(std::string_view text, std::uint32_t& value);

// The big-endian value of count bytes as decimal text with `width` (as in
// BaseConvert) and `places` decimal places ("." before the last places
// digits, zeros put in front so that one digit stands before it). An empty
// text becomes "0". Always returns 0.
int FormatDecimal(const unsigned char* bytes, std::size_t count, std::uint32_t width,
                  std::uint32_t places, CByteString& out);

// ---------------------------------------------------------------- invoice code and number

// PackCodeNumber: at character position pos of s, replaces the
// 2 * textUnits[0] decimal characters of the invoice code (fewer if s ends)
// by BaseConvert 10 -> 16, width 2 * recordBytes[0], and advances pos by
// 2 * recordBytes[0]; then the same for the invoice number (item 1).
// A pos beyond the end of s is taken as the end.
// Returns 0, or 1 (s and pos unchanged) when tmpl is null or not valid.
int PackCodeNumber(const InvoTemplate* tmpl, CByteString& s, std::uint32_t& pos);
// The inverse: 2 * recordBytes hexadecimal characters -> BaseConvert
// 16 -> 10, width 2 * textUnits; pos advances by 2 * textUnits; item 0 then
// item 1. Same results.
int UnpackCodeNumber(const InvoTemplate* tmpl, CByteString& s, std::uint32_t& pos);

// 12 decimal digits -> 5 bytes (big-endian value; 999999999999 ->
// E8 D4 A5 0F FF). Returns 0, or 1 when text is not exactly 12 characters
// (out untouched).
int PackDecimal12(std::string_view text, unsigned char out[5]);
// 5 bytes -> 12 decimal digits (leading zeros kept). Returns 0.
int UnpackDecimal12(const unsigned char in[5], CByteString& out);

// Taxpayer number (up to 20 characters) -> 13 bytes: twenty "0" -> 13 zero
// bytes; otherwise trailing spaces removed, a first "0" taken as "Z", then
// BaseConvert 36 -> 16 width 26 (no valid digit: 13 zero bytes). Returns 0,
// or 1 (out untouched) when more than 20 characters remain after the
// trailing spaces are removed (they would not fit 13 bytes).
int PackTaxNumber(std::string_view text, unsigned char out[13]);
// 13 bytes -> 20 characters: all zero -> twenty "0"; otherwise BaseConvert
// 16 -> 36, a first "Z" shown as "0", padded with spaces on the right to 20
// (13 bytes above 36^20 - 1, which no packed number gives, yield 21).
void UnpackTaxNumber(const unsigned char in[13], CByteString& out);

// ---------------------------------------------------------------- tax control codes

// Short code: the first two characters of `version`, then FormatDecimal of
// the bytes of the hexadecimal `field` with width 2 * shortTextLen - 2 (0
// when shortTextLen is 0). Returns 0.
int FormatShortCode(std::string_view version, std::string_view field, std::uint32_t shortTextLen,
                    CByteString& out);

// Four lower-case hexadecimal digits: the CRC nibbles of the date-time's
// first 4 bytes (hex text), the disk number (hex text), the invoice code
// (12 decimal digits) and the taxpayer number (20 characters). Returns 0.
int CodeCheckNibbles(const unsigned char dateTime[7], const unsigned char diskNumber[6],
                     const unsigned char invoiceCode[5], const unsigned char taxNumber[13],
                     CByteString& out);

// Result codes of EncodeLongCode.
inline constexpr int kLongCodeOk = 0;
inline constexpr int kLongCodeTooLong = 1;     // data exceed the blocks (or the 1,024-byte area)
inline constexpr int kLongCodeBadArgument = 2; // version text not 2 characters, check text not
                                               // 6, or blocks of more than 253 data bytes

// EncodeLongCode: the printed long code of a long-code field.
//   templateKind K, kindFlag F, version V (two hexadecimal characters), field
//   L (hexadecimal text), check text Q (six hexadecimal characters), block
//   length B (hexadecimal characters per block).
//   B = 0: out = "", returns 0. Otherwise n = len(L) / B + 1 blocks of
//   t = B * n / 2 bytes: V, L, Q and (version >= 3) the kind byte K - 1
//   (F = 0) or K; fill bytes; when room is left, the Crc16X25 of the
//   lower-case hexadecimal text of all of that, high byte first. Each block
//   of B / 2 bytes is written as hex followed by its Reed-Solomon parity
//   (4 characters); hex letters A-F are shown as "*+<->/". The text has
//   n * (B + 4) characters.
// Returns kLongCodeOk; kLongCodeTooLong when the bytes of V, L, Q and the
// kind byte exceed t, or t exceeds 1,024; kLongCodeBadArgument as above.
// On failure out is untouched.
int EncodeLongCode(std::uint8_t templateKind, std::uint8_t kindFlag, std::string_view version,
                   std::string_view field, std::string_view check, std::uint32_t blockLength,
                   CByteString& out);

// The sixteen symbols of the long code, indexed by nibble value.
inline constexpr char kLongCodeSymbols[] = "0123456789*+<->/";

}  // namespace skp
