// Records of the distributed invoices: volume lists (written and queried)
// and section records (handed out, returned), with their codes and numbers
// converted between decimal text and the binary (hexadecimal) form.
//
// Every function is total: it reads only inside its input and checks every
// length against the text before using it. On failure `out` is left as it
// was, except by ExpandVolumeList, which empties it first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/number_base.h"

namespace skp {

inline constexpr int kControlRecordRejected = -3;

// CompactVolumeList: L = 48 characters, a 2-digit hexadecimal count, then
// per item W + 4 characters (W = E0.textWidth + E1.textWidth of the table).
// out = L[0..49], then per item ConvertFieldPair mode 0 of its W characters
// and its 4 characters unchanged. Returns 0 or -3 (short list, count that
// does not match, an item that does not convert).
int CompactVolumeList(const FieldLayoutTable& table, std::string_view list, std::string& out);

// ExpandVolumeList: H = h0 h1 h2 h3 (2 hex digits each), a count (8 hex
// digits), then per record 48 characters, 2*h0 code and 2*h1 number
// characters and 8 characters. Mode 0 or a count of 0: out = "" and 0.
// Otherwise out = the first 16 characters, then per record its 48
// characters, ConvertNumberText(mode, kind 0) of the code to width 2*h2 and
// of the number to width 2*h3, and its last 8 characters. Returns 0 or -3
// (shorter than 16, a record count that does not match, a conversion that
// fails).
int ExpandVolumeList(std::uint8_t mode, std::string_view hex, std::string& out);

// ConvertSectionRecord; cb, nb, cd, nd are 2 hex digits each:
//   mode 0: cb nb cd nd, 2*cd code digits, 2*nd number digits, 4 characters
//           (exactly 12 + 2(cd + nd) characters) -> code as 2*cb hex digits,
//           number as 2*nb, the 4 characters.
//   mode 1: 22 characters with cb nb cd nd at 14-21, 2*cb code and 2*nb
//           number hex digits, at least 4 more -> the 22 characters, code as
//           2*cd decimal digits, number as 2*nd, the rest.
//   other:  as mode 0 without the 4 characters (8 + 2(cd + nd)).
// Returns 0 or -3 (wrong length, a non-decimal code or number digit in the
// decimal form, a conversion that fails).
int ConvertSectionRecord(std::uint8_t mode, std::string_view in, std::string& out);

}  // namespace skp
