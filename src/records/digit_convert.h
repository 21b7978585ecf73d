// Exact conversion of digit-value strings between bases (internal to the
// record codecs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skp::records {

// digits: values below fromBase, most significant first (any count).
// Appends to out the digit values of the same number in toBase, most
// significant first, without leading zeros (nothing for the value 0).
// 1 <= fromBase <= 256, 2 <= toBase <= 256.
void ConvertDigits(const unsigned char* digits, std::size_t count, unsigned fromBase,
                   unsigned toBase, std::string& out);

// Brings digit values that may exceed base - 1 into range by carrying
// towards the front (the number's value is unchanged); values are 0-255.
void NormalizeDigits(std::string& digits, unsigned base);

}  // namespace skp::records
