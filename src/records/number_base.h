// Number texts of the tax-code fields and their hexadecimal forms, the field
// layout read from an invoice template, and the lower-case byte/hex helpers.
//
// All functions are total: they never read or write outside the buffers and
// lengths documented here, and they throw nothing except std::bad_alloc from
// the growable forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/byte_string.h"

namespace skp {

// How a number text is written (one byte on the wire).
enum NumberKind : std::uint8_t {
    kNumberDecimal = 0,       // "0"-"9", base 10; padded with "0" on the left
    kNumberLetters = 1,       // "A"-"Z", base 26 (A = 0); padded with spaces on the right
    kNumberAlnum = 2,         // "0"-"9" "A"-"Z", base 36; spaces on the right
    kNumberPrintable = 3,     // 0x20-0x7F, base 96 (space = 0); spaces on the right
    kNumberVerbatim = 4,      // no conversion; "0" on the left
    kNumberFill = 5,          // no number: filled with "F" on the right
    kNumberBlank = 6,         // no number: filled with spaces on the right
    // 7-15 convert nothing and are not filled.
};

// Result codes of ConvertNumberText / ConvertNumberString / ConvertFieldPair.
inline constexpr std::uint32_t kNumberOk = 0;
inline constexpr std::uint32_t kNumberBadWidth = 1;   // width >= 256 (output untouched)
inline constexpr std::uint32_t kNumberTooLong = 2;    // input or converted text > 255 characters
inline constexpr std::uint32_t kNumberNullText = 3;   // a null input or output pointer

// Texts handled by ConvertNumberText have at most this many characters.
inline constexpr std::size_t kNumberTextMax = 255;

// ConvertNumberText: converts one number text and fits it to a field width.
//   mode 0: `in` is a text of `kind`, the result is upper-case hexadecimal
//           without leading zeros ("0" for the value 0), then padded with
//           "0" on the left or cut to its first `width` characters.
//   mode != 0: `in` is hexadecimal (either case), the result is the text of
//           `kind` without leading zero digits (the value 0 gives one zero
//           digit: "0", "A", "0" or a space), then PadField(kind, width).
//   Kind 4 passes the text unchanged; kinds 5-15 convert to the empty text,
//   which PadField then fills ("0" in mode 0; "F" for 5, spaces for 6 in mode
//   1; nothing for 7-15).
//   Digit values: kind 0 c-0x30; kind 1 c-0x61 for c >= 0x61 else c-0x41;
//   kind 2 and hexadecimal: c-87 for c >= 0x61, c-55 for c >= 0x41, else
//   c-0x30; kind 3 c-0x20. Characters outside the alphabet are not refused:
//   a value above the base counts as it is (a wrong but defined number), a
//   character below the alphabet's first one counts as 0.
//   The result is always exactly `width` characters for kinds 0-6 (width 0
//   gives the empty text) and mode 0.
// out: room for width + 1 bytes (the result and its NUL).
// Returns kNumberOk, kNumberBadWidth (width >= 256), kNumberTooLong (`in`
// longer than 255 characters, or its conversion longer than 255 before
// padding) or kNumberNullText; on any non-zero result `out` is untouched.
std::uint32_t ConvertNumberText(std::uint8_t mode, const char* in, std::uint8_t kind, char* out,
                                std::uint32_t width);

// PadField: fits s to width characters. Longer or equal: cut to the first
// `width` characters. Shorter: kinds 0 and 4 put "0" in front, kinds 1, 2, 3
// and 6 append spaces, kind 5 appends "F", kinds 7-15 leave s as it is.
void PadField(std::uint8_t kind, CByteString& s, std::uint32_t width);

// ConvertNumberString: ConvertNumberText on growable strings (mode 0 towards
// hexadecimal, 1 from hexadecimal); the input length and the converted length
// are not limited. Returns kNumberOk, or kNumberBadWidth for width >= 256
// (out untouched).
std::uint32_t ConvertNumberString(std::uint8_t mode, std::uint8_t kind, std::string_view in,
                                  CByteString& out, std::uint32_t width);

// One field of a parsed layout.
struct FieldLayoutEntry {
    std::uint32_t code = 0;        // the item's code byte (itemType)
    std::uint32_t textWidth = 0;   // width of the text form, in characters
    std::uint32_t hexWidth = 0;    // width of the hexadecimal form, in characters
    std::uint32_t charFlag = 0;    // bit 3 of the item's flags: 0 or 1
    std::uint32_t kind = 0;        // NumberKind 0-15 (high nibble of the flags)
};

// Room for 255 entries and the terminating entry (code 0). `count` is the
// number of parsed entries (code 0 is also a valid item code, so the count
// and not the terminator tells where the table ends).
struct FieldLayoutTable {
    static constexpr std::size_t kMaxEntries = 255;
    FieldLayoutEntry entries[kMaxEntries + 1] = {};
    std::uint32_t count = 0;
};

// SealedWidth of (a, k): the text width of a sealed (long-code) field of hex
// width a and k units: 0 when a or k is 0; else v = a + 4 * (a / k) + 10,
// raised by 2 until it is a multiple of k + 4. Returns 0 and sets `width`,
// or 1 (width untouched) when no such multiple exists (k + 4 even, v odd).
int SealedWidth(std::uint32_t a, std::uint32_t k, std::uint32_t& width);

// ParseFieldLayout: reads a template written as hexadecimal text (marker,
// item-list length m at characters 2-5, 12 + 2m characters in all, items of
// 8 characters from character 12) into a table.
// Returns 0, or 1 when the layout is rejected (null text, length not
// 12 + 2m, fewer than 7 or more than 255 items, a non-hexadecimal character,
// a sealed width that cannot be computed); on 1 the table is unchanged.
int ParseFieldLayout(const char* layout, FieldLayoutTable& table);
// The same into the module-wide table (guarded by a lock).
int ParseFieldLayout(const char* layout);
// A copy of the module-wide table, taken under its lock.
FieldLayoutTable CurrentFieldLayout();

// ConvertFieldPair: converts a code-and-number pair by the first two entries
// E0, E1 of the table.
//   mode 0: item must be E0.textWidth + E1.textWidth characters; out =
//     ConvertNumberText mode 0 of the first E0.textWidth characters (E0.kind,
//     width E0.hexWidth) followed by the same for the rest with E1.
//   mode 1: item must be E0.hexWidth + E1.hexWidth characters; each part is
//     converted with mode 1 to its text width.
// Returns 0; 1 when the item's length does not fit the table or the table
// has fewer than two entries; otherwise a non-zero ConvertNumberText result.
// `out` is untouched on failure.
int ConvertFieldPair(const FieldLayoutTable& table, std::uint8_t mode, std::string_view item,
                     CByteString& out);
// The same on the module-wide table.
int ConvertFieldPair(std::uint8_t mode, std::string_view item, CByteString& out);

// HexTextLower: `length` bytes -> 2 * length lower-case hexadecimal
// characters and a NUL in `out` (room for 2 * length + 1); `length` becomes
// the number of characters written.
void HexTextLower(std::uint32_t& length, const unsigned char* bytes, char* out);

// ParseHexText: hexadecimal text (either case) -> bytes. An odd-length text
// is read as if a "0" stood in front of it; the text itself is never
// changed. Nibbles: c-0x30 for "0"-"9", c-87 for "a"-"f", c-55 otherwise.
// `length` receives the number of bytes, (characters + 1) / 2; `out` needs
// that much room (no NUL is written). A null text gives length 0.
void ParseHexText(const char* text, std::uint32_t& length, unsigned char* out);
// The same on a growable string: an odd-length text really gets its "0" in
// front (for callers that go on reading the text).
void ParseHexText(CByteString& text, std::uint32_t& length, unsigned char* out);

}  // namespace skp
