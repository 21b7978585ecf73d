#include "crypto/crc16.h"

#include <array>

namespace skp {

namespace {

// kCrcTables[0] is the 256-entry table of the reflected polynomial 0x8408;
// kCrcTables[k] advances an entry by k more zero bytes, so that sixteen bytes
// can be folded in at once with the same result as the byte-wise loop.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 16>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t r = static_cast<std::uint16_t>(i);
        for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0x8408) : static_cast<std::uint16_t>(r >> 1);
        t[0][i] = r;
    }
    for (unsigned k = 1; k < 16; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

std::uint32_t Crc16X25(const unsigned char* data, std::size_t length) {
    // Folding pays from a few lanes on.
    const std::uint32_t reg = length >= 64 && Crc16HasClmul() ? Crc16X25RegisterClmul(0xFFFF, data, length)
                                                               : Crc16X25Register(0xFFFF, data, length);
    return 0xFFFF0000u | (~reg & 0xFFFFu);
}

std::uint32_t Crc16X25Register(std::uint32_t reg, const unsigned char* data, std::size_t length) {
    reg &= 0xFFFF;
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const unsigned char* p = data + i;
        reg = kCrcTables[15][(reg ^ p[0]) & 0xFF] ^ kCrcTables[14][((reg >> 8) ^ p[1]) & 0xFF] ^
              kCrcTables[13][p[2]] ^ kCrcTables[12][p[3]] ^ kCrcTables[11][p[4]] ^ kCrcTables[10][p[5]] ^
              kCrcTables[9][p[6]] ^ kCrcTables[8][p[7]] ^ kCrcTables[7][p[8]] ^ kCrcTables[6][p[9]] ^
              kCrcTables[5][p[10]] ^ kCrcTables[4][p[11]] ^ kCrcTables[3][p[12]] ^ kCrcTables[2][p[13]] ^
              kCrcTables[1][p[14]] ^ kCrcTables[0][p[15]];
    }
    for (; i + 8 <= length; i += 8) {
        const unsigned char* p = data + i;
        reg = kCrcTables[7][(reg ^ p[0]) & 0xFF] ^ kCrcTables[6][((reg >> 8) ^ p[1]) & 0xFF] ^
              kCrcTables[5][p[2]] ^ kCrcTables[4][p[3]] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^
              kCrcTables[1][p[6]] ^ kCrcTables[0][p[7]];
    }
    for (; i < length; ++i) reg = kCrcTables[0][(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

unsigned CrcNibble(const unsigned char* data, std::size_t length) {
    const std::uint32_t c = Crc16X25(data, length) & 0xFFFF;
    return ((c >> 12) ^ (c >> 8) ^ (c >> 4) ^ c) & 0xF;
}

}  // namespace skp
