// Invoice code-and-number lists: the texts of the invoice void, record,
// section and volume operations, whose invoice codes and numbers cross the
// interface in decimal and travel to the disk in binary (items 0 and 1 of
// the invoice template), while the rest of each text is hexadecimal that
// passes unchanged.
//
// Every function works only on its arguments and leaves its string as it
// was when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/byte_string.h"
#include "records/field_codec.h"

namespace skp {

// The lengths of the invoice code (item 0) and number (item 1).
struct CodeNumberShape {
    unsigned codeText = 0;    // textUnits: the code takes 2 * codeText decimal digits
    unsigned numberText = 0;  // the number takes 2 * numberText decimal digits
    unsigned codeRec = 0;     // recordBytes of the code
    unsigned numberRec = 0;   // recordBytes of the number
    // Characters of code and number in the caller's decimal form.
    std::size_t TextChars() const { return 2u * (codeText + numberText); }
    // Characters of code and number as hexadecimal record text.
    std::size_t RecordChars() const { return 2u * (codeRec + numberRec); }
};

// The shape of a template; all zero when tmpl is null or not valid.
CodeNumberShape CodeNumberShapeOf(const InvoTemplate* tmpl);

// Results of the list conversions.
inline constexpr int kListOk = 0;
inline constexpr int kListNoTemplate = 1;  // template missing or its marker not 0xC0
inline constexpr int kListBadLength = 2;   // the text breaks its length rule

// Record list: a 50-character head, then entries of code and number followed
// by 4 hexadecimal characters. With k = codeText + numberText the text must
// have at least 2k + 54 characters and (length - 50) must be a multiple of
// 2k + 4. Each entry's code and number are packed.
int PackCodeNumberList(const InvoTemplate* tmpl, CByteString& s);

// Section answer (hexadecimal from the disk): code and number, then nothing,
// or a 16-character block and entries of 48 characters, code and number,
// 8 characters. Codes and numbers become decimal, everything else stays.
int UnpackSectionList(const InvoTemplate* tmpl, CByteString& s);

// Volume list of the invoice volume write: `headChars` characters (64 for
// the plain list, 0 for the digest-protected one), an 8-character
// hexadecimal count c, then c entries of code and number followed by 12
// hexadecimal characters. The text must be longer than headChars + 8 and
// exactly headChars + 8 + 2 * c * (codeText + numberText + 6) characters.
// Each entry's code and number are packed.
int PackVolumeList(const InvoTemplate* tmpl, std::size_t headChars, CByteString& s);

// The 64-character digest block of a converted volume list: the SHA-1 of the
// bytes the text stands for as 40 upper-case hexadecimal characters, "8",
// then "0" up to 64 characters. false (block untouched) when the text holds a
// character that is not a hexadecimal digit.
bool VolumeDigestBlock(std::string_view convertedHex, std::string& block);

// Returned-invoice answer: 14 characters, code and number in binary, then
// anything. The code and number become decimal. kListBadLength when the
// answer is shorter than 14 characters and a code and number.
int UnpackReturnedInvoices(const InvoTemplate* tmpl, CByteString& s);

}  // namespace skp
