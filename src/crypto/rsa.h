// The RSA public operation over one block, as TC_RSAValidate uses it.
#pragma once

#include <cstddef>

namespace skp {

// The fixed public exponent 65537.
inline constexpr unsigned long kRsaPublicExponent = 65537;
// Output size for the fixed 1024-bit key length.
inline constexpr std::size_t kRsaBlockBytes = (1024 + 7) / 8;

// out (outLength bytes, big-endian) = M ^ 65537 mod N, where M is the data
// (at most 128 bytes) and N the 128 bytes at offsets 2..129 of keyBytes (the
// first two key bytes are skipped). false: data longer than 128 bytes, a key
// shorter than 130 bytes, M >= N, or a result that does not fit outLength.
bool RsaPublicBlock(const unsigned char* data, std::size_t dataLength, const unsigned char* keyBytes,
                    std::size_t keyLength, unsigned char* out, std::size_t outLength);

}  // namespace skp
