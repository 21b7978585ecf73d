// Declaration records: the 12-byte header (the record's index entry), the
// record as stored (header and body, two spaces added when the length
// modulo 512 is 64 or 65), the section-list compaction, the parity row and
// the complemented factor (the last two are shared with the RTC exports).
//
// Every function is total: it reads only inside its inputs and writes only
// the outputs described.
#pragma once

#include "text/hex_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/byte_string.h"

namespace skp {

inline constexpr std::size_t kDeclareHeaderSize = 12;        // bytes
inline constexpr std::size_t kDeclareHeaderText = 24;        // hexadecimal characters
inline constexpr std::size_t kDeclareEntryText = 24;         // one index entry as text
inline constexpr std::size_t kDeclareWorkText = 8192;        // body and intermediate text buffers
inline constexpr std::size_t kSectionLayoutMax = 255;        // layout part of a section list

// ParityRow's failure: a wrong length or a failed check.
inline constexpr std::uint32_t kParityRowFailed = 0x80020005u;


// The record as written: header bytes, then the body's bytes; when the
// length modulo 512 is 64 or 65, two spaces are appended.
std::vector<unsigned char> BuildDeclarationRecord(const unsigned char header[kDeclareHeaderSize],
                                                  std::string_view body);

// A stored record's text as read back (hexadecimal of the bytes): the bytes
// up to the first zero byte, trailing spaces removed.
std::string DeclarationTextFromHex(std::string_view hex);

// CompactSectionList (body S -> O): S = field layout (12 + 2m characters,
// m at S[2..5]), 48 fixed characters, a 2-digit hexadecimal count c, then c
// items of W + 4 characters (W = 2 * (layout byte 7 + layout byte 11)).
// O = the 48 characters and the count, then per item ConvertFieldPair mode 0
// of its W characters followed by its 4 characters unchanged. The layout is
// parsed into the module-wide field-layout table.
// Returns 0, or -3 when the body is rejected: a layout of more than 255
// characters, a layout the table does not take, a body shorter than the
// layout and the 50 characters (or, with a marker other than 0xC0, not
// longer), a count that does not match, or an item that does not convert.
int CompactSectionList(std::string_view body, std::string& out);

// ParityRow: mode 0, 80 hexadecimal characters (five rows of 8 bytes) ->
// 96 lower-case characters: the rows and a sixth row whose byte j is 0xFF
// XOR the bytes j of the five. Mode 1: 96 characters -> the first 80 (lower
// case), after checking that every column XORs to 0xFF. Returns 0, or
// kParityRowFailed for a wrong length, a non-hexadecimal character, a failed
// check or another mode (out untouched).
std::uint32_t ParityRow(std::uint8_t mode, std::string_view in, std::string& out);

// ComplementFactor: hexadecimal (either case; an odd length is read with a
// "0" in front) -> every byte complemented, as lower-case hexadecimal.
void ComplementFactor(std::string_view in, std::string& out);

}  // namespace skp
