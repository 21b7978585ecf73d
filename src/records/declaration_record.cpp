/*
 * Builds stored declaration records and reads their text back, compacts section lists, and
 * computes parity rows and complemented factors. The hexadecimal inputs are mostly turned into
 * bytes, worked on and written out again as text. CompactSectionList also depends on shared state:
 * it parses the layout at the front of its input into the module-wide table, then converts the
 * items with a copy of that table.
 */
#include "records/declaration_record.h"

#include "records/field_codec.h"
#include "records/number_base.h"
#include "text/hex_text.h"

namespace skp {

namespace {

// Hexadecimal text (checked by the caller) -> its whole bytes; a last odd
// character is left out.
std::vector<unsigned char> HexBytes(std::string_view hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    HexToBytes(hex.data(), 2 * out.size(), out.data());
    return out;
}

constexpr std::size_t kRowBytes = 8;
constexpr std::size_t kDataRows = 5;

}  // namespace

std::vector<unsigned char> BuildDeclarationRecord(const unsigned char header[kDeclareHeaderSize],
                                                  std::string_view body) {
    std::size_t length = kDeclareHeaderSize + body.size();
    const std::size_t rest = length % 512;
    // A 52-byte body gives 12 + 52 = 64 and so a record of 66 bytes. The vector is filled with
    // spaces beforehand, so the padding is simply the part that the copies below leave alone.
    const bool padded = rest == 64 || rest == 65;
    std::vector<unsigned char> record(length + (padded ? 2 : 0), ' ');
    for (std::size_t i = 0; i < kDeclareHeaderSize; ++i) record[i] = header[i];
    for (std::size_t i = 0; i < body.size(); ++i) record[kDeclareHeaderSize + i] = static_cast<unsigned char>(body[i]);
    return record;
}

// Trailing spaces go whether they were padding or part of the body, so a body ending in spaces
// does not come back unchanged.
std::string DeclarationTextFromHex(std::string_view hex) {
    std::string text;
    text.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const char c = static_cast<char>(LooseHexDigit(hex[i]) << 4 | LooseHexDigit(hex[i + 1]));
        if (c == '\0') break;
        text.push_back(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int CompactSectionList(std::string_view s, std::string& out) {
    constexpr int kRejected = -3;
    if (s.size() < 6 || !IsHexDigits(s.substr(0, 6))) return kRejected;
    const unsigned marker = HexNumber(s.substr(0, 2));
    // The length field counts bytes: 0010 means 16 bytes, hence 32 + 12 = 44 characters of layout.
    const std::size_t layoutChars = 2u * HexNumber(s.substr(2, 4)) + 12;
    if (layoutChars > kSectionLayoutMax) return kRejected;
    // The 48 fixed characters and the count must be there in any case.
    if (s.size() < layoutChars + 50) return kRejected;
    // Only marker 0xC0 may end right after the count, which must then be 0.
    if (marker != 0xC0 && s.size() <= layoutChars + 50) return kRejected;

    const std::string layout(s.substr(0, layoutChars));
    if (ParseFieldLayout(layout.c_str()) != 0) return kRejected;
    // Must directly follow the parse, before anything else replaces the shared table. A list
    // rejected further down has already changed that table.
    const FieldLayoutTable table = CurrentFieldLayout();
    const std::vector<unsigned char> layoutBytes = HexBytes(layout);
    // Byte widths become character widths: 5 and 4 give 18, so an item takes 22 characters.
    const std::size_t width = 2u * (layoutBytes[7] + layoutBytes[11]);

    const std::string_view countText = s.substr(layoutChars + 48, 2);
    if (!IsHexDigits(countText)) return kRejected;
    const std::size_t count = HexNumber(countText);
    if ((s.size() - 50 - layoutChars) / (width + 4) != count) return kRejected;

    std::string o(s.substr(layoutChars, 50));
    CByteString converted;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t p = layoutChars + 50 + i * (width + 4);
        if (ConvertFieldPair(table, 0, s.substr(p, width), converted) != 0) return kRejected;
        o.append(converted.View());
        o.append(s.substr(p + width, 4));
    }
    out = std::move(o);
    return 0;
}

std::uint32_t ParityRow(std::uint8_t mode, std::string_view in, std::string& out) {
    const std::size_t rows = mode == 0 ? kDataRows : kDataRows + 1;
    if (mode > 1 || in.size() != 2 * kRowBytes * rows || !IsHexDigits(in)) return kParityRowFailed;
    std::vector<unsigned char> bytes = HexBytes(in);
    if (mode == 0) {
        for (std::size_t j = 0; j < kRowBytes; ++j) {
            // Starting from 0xFF makes all six bytes of a column XOR to 0xFF. Data bytes 01 02 04
            // 08 10 XOR to 1F, so the parity byte is E0.
            unsigned char v = 0xFF;
            for (std::size_t r = 0; r < kDataRows; ++r) v ^= bytes[r * kRowBytes + j];
            bytes.push_back(v);
        }
        out = HexString(bytes.data(), bytes.size(), true);
        return 0;
    }
    for (std::size_t j = 0; j < kRowBytes; ++j) {
        unsigned char v = 0;
        for (std::size_t r = 0; r < kDataRows + 1; ++r) v ^= bytes[r * kRowBytes + j];
        if (v != 0xFF) return kParityRowFailed;
    }
    // Only the five data rows are returned; the parity row has served its purpose.
    out = HexString(bytes.data(), kDataRows * kRowBytes, true);
    return 0;
}

void ComplementFactor(std::string_view in, std::string& out) {
    const std::string text(in);
    // The extra byte makes room for an odd length: "ABC" is read as 0A BC, two bytes, and becomes
    // "f543".
    std::vector<unsigned char> bytes(text.size() / 2 + 1);
    std::uint32_t n = 0;
    ParseHexText(text.c_str(), n, bytes.data());
    for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(~bytes[i]);
    out = HexString(bytes.data(), n, true);
}

}  // namespace skp
