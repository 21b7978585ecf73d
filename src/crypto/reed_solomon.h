// Reed-Solomon code over GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1, alpha = 2) with
// two parity symbols and first root alpha^5, shortened to blocks of at most
// 253 data bytes: one wrong byte per block is located and corrected.
//
// A block in memory is its data bytes followed by p0 and p1; as a polynomial
// c(x) = p0 + p1 x + sum d[i] x^(i+2), the missing data positions being 0.
// The field tables are built once, on first use, safely from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace skp {

inline constexpr int kRsMaxData = 253;
inline constexpr int kRsMaxBlock = 255;

// The parity of `length` data bytes (0 to 253) as p0 * 256 + p1 (0-0xFFFF);
// -1 when data is null (and length > 0) or length is negative or above 253.
int RsEncode(const unsigned char* data, int length);

// The error positions (polynomial positions 0-254) a block check computed.
// `computed` is false when the check ended before searching: a codeword, an
// argument refused, or an error locator of a degree other than one.
struct RsErrorLocations {
    bool computed = false;
    int count = 0;
    int positions[kRsMaxBlock] = {};
};

// Result values of RsCheckBlock besides a packed correction.
inline constexpr std::uint32_t kRsSound = 0;
inline constexpr std::uint32_t kRsUncorrectable = 2;

// Checks a block of n bytes (data, p0, p1; 2 <= n <= 255). The block is not
// changed. Returns kRsSound (0) for a codeword; kRsUncorrectable (2) when it
// cannot be corrected (more than one wrong byte, a located position in the
// padding, or a null block / n outside 2-255); otherwise the single
// correction: (right byte) << 16 | (index in the block) << 8 | 1.
// When the search for error positions has run, `located` (if not null)
// receives the positions it found, for the caller's diagnostic log.
std::uint32_t RsCheckBlock(const unsigned char* block, int n, RsErrorLocations* located = nullptr);

// The diagnostic line of computed error positions: "Computed Error
// Locations" and " %d" per position, cut to 63 characters.
std::string RsErrorLocationsText(const RsErrorLocations& located);

}  // namespace skp
