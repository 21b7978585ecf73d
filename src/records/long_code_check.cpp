/*
 * Checks a long code in two passes: first block by block, then, except for invoice type 5, once
 * more over the data characters of all blocks joined together. Version 1 compares a CRC held in
 * each block, while the other versions turn the block into bytes and hand it to RsCheckBlock. The
 * first bad block ends the check and is described in out, so the whole-code CRC is reached only
 * when the blocks are sound.
 */
#include "records/long_code_check.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/reed_solomon.h"
#include "crypto/crc16.h"
#include "records/field_codec.h"
#include "records/number_base.h"
#include "text/hex_text.h"

namespace skp {

namespace {

// Four hexadecimal characters (the code is already mapped to 0-9a-f).
std::uint32_t Hex4(const char* p) { return HexNumber(std::string_view(p, 4)); }

// Masked to 16 bits so that it compares directly with the four digits read by Hex4.
std::uint32_t Crc16Of(const char* text, std::size_t length) {
    return Crc16X25(reinterpret_cast<const unsigned char*>(text), length) & 0xFFFF;
}

void ShowSymbol(char& c) {
    if (c >= 'a' && c <= 'f') c = kLongCodeSymbols[10 + (c - 'a')];
}

}  // namespace

bool LongCodeShape(std::uint8_t invoiceType, unsigned& codeLength, unsigned& blockLength) {
    switch (invoiceType) {
        case 2: case 9: codeLength = 144; blockLength = 36; return true;
        case 3: codeLength = 180; blockLength = 36; return true;
        case 4: case 7: codeLength = 112; blockLength = 28; return true;
        case 5: codeLength = 190; blockLength = 38; return true;
        default: return false;
    }
}

int CheckLongCode(std::uint8_t version, std::uint8_t invoiceType, std::uint8_t blockLength,
                  const char* code, char* out, RsErrorLocations* located) {
    if (code == nullptr || out == nullptr) return -3;
    if (version < 1 || version > 3) return -3;
    // A block holds at least its 4 check characters and one data character;
    // a Reed-Solomon block has at most 255 bytes.
    if (blockLength < 5 || blockLength > 254) return -3;
    out[0] = '\0';
    const std::size_t length = std::strlen(code);
    const std::size_t blocks = length / blockLength;
    const std::size_t dataChars = blockLength - 4u;

    for (std::size_t i = 0; i < blocks; ++i) {
        const char* block = code + i * blockLength;
        if (version == 1) {
            if (Crc16Of(block, dataChars) != Hex4(block + dataChars)) {
                std::snprintf(out, 9, "%02x000002", static_cast<unsigned>((i + 1) & 0xFF));
                return 1;
            }
            continue;
        }
        // Copied out because ParseHexText reads up to a NUL. The limit of 254 fits both buffers:
        // 254 characters and the NUL here, 127 bytes below.
        char text[256];
        std::memcpy(text, block, blockLength);
        text[blockLength] = '\0';
        unsigned char bytes[128];
        std::uint32_t count = 0;
        ParseHexText(text, count, bytes);
        const std::uint32_t result = RsCheckBlock(bytes, static_cast<int>(count), located);
        if (result != kRsSound) {
            std::snprintf(out, 9, "%02x%06x", static_cast<unsigned>((i + 1) & 0xFF),
                          static_cast<unsigned>(result & 0xFFFFFF));
            // Only the first correction byte changes alphabet: block 1 with result 0xb30105 prints
            // "01b30105" and becomes "01+30105".
            ShowSymbol(out[2]);
            ShowSymbol(out[3]);
            return 1;
        }
    }
    if (invoiceType == 5) return 0;

    std::string data;
    data.reserve(blocks * dataChars);
    for (std::size_t i = 0; i < blocks; ++i) data.append(code + i * blockLength, dataChars);
    if (data.size() < 4) return 2;
    // Four blocks of 36 give 4 * 32 = 128 data characters, so the CRC covers 124. The test above
    // keeps this from wrapping when there are too few.
    const std::size_t body = data.size() - 4;
    return Crc16Of(data.data(), body) == Hex4(data.data() + body) ? 0 : 2;
}

}  // namespace skp
