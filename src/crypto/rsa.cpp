#include "crypto/rsa.h"

#include "crypto/bignum.h"

namespace skp {

bool RsaPublicBlock(const unsigned char* data, std::size_t dataLength, const unsigned char* keyBytes,
                    std::size_t keyLength, unsigned char* out, std::size_t outLength) {
    if (dataLength > kRsaBlockBytes || keyLength < 2 + kRsaBlockBytes) return false;
    BigNum m, n, r;
    if (!BigFromBytes(data, dataLength, m) || !BigFromBytes(keyBytes + 2, kRsaBlockBytes, n)) return false;
    // 65537 as a 128-byte big-endian number: 125 zero bytes, then 01 00 01;
    // the leading zeros change nothing, so only the last three are passed.
    static const unsigned char exponent[3] = {0x01, 0x00, 0x01};
    if (!BigModExp(m, exponent, sizeof exponent, n, r)) return false;
    return BigToBytes(r, out, outLength);
}

}  // namespace skp
