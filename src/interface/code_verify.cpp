// Verification of printed tax control codes through the security proxy: the
// caller's fields are brought into the forms the proxy expects (12-digit
// authority code, taxpayer number as 26 hexadecimal digits, the long code
// stripped to its data, or the invoice's plain text for the short code), and
// the long code's answer is decoded back into the invoice's plain text.
// Neither export touches a disk.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "interface/export_frame.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "platform/platform.h"
#include "proxy/proxy_client.h"
#include "records/number_base.h"
#include "records/tax_number_text.h"

namespace skp {

namespace {

// Results of the long code's decoding (kept as the last status).
constexpr std::uint32_t kLayoutWrong = 0xFFFFFFFDu;
constexpr std::uint32_t kContentNotDate = 0x80010002u;
// The short code's plain text and the result text each fit 1,024
// characters with the terminator; the caller's result buffer needs that room.
constexpr std::size_t kTextRoom = 1024;
static_assert(kTextRoom == KAVRO_SKP_MAX_VERIFY_LONG_SKM_OUT && kTextRoom == KAVRO_SKP_MAX_VERIFY_SHORT_SKM_OUT);

bool IsCompactDate(const std::string& text) {
    if (text.size() != 8) return false;
    const std::string dashed = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
    return skp::platform::IsDateText(dashed.c_str());
}

bool HexField(const std::string& text, std::size_t at, std::size_t width, unsigned& value) {
    if (at + width > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const int d = HexDigitValue(text[at + i]);
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

struct CodeItem {
    unsigned type = 0;
    std::size_t textWidth = 0;
    std::size_t hexWidth = 0;
    bool converted = false;
    std::uint8_t kind = 0;
    bool inLong = false;
    bool inShort = false;
};

struct CodeLayout {
    unsigned longFlags = 0;
    unsigned shortFlags = 0;
    std::vector<CodeItem> items;
};

// The template as hexadecimal text: exactly 12 + 2n characters, n the
// item-list length at characters 2-5; items are read up to the code
// parameters item (0xFD) or n / 4 items.
bool ReadLayout(const std::string& layout, CodeLayout& out) {
    unsigned n = 0;
    if (!HexField(layout, 2, 4, n) || layout.size() != 12 + 2 * static_cast<std::size_t>(n)) return false;
    if (!HexField(layout, 8, 2, out.longFlags) || !HexField(layout, 10, 2, out.shortFlags)) return false;
    out.items.clear();
    for (unsigned i = 0; i < n / 4; ++i) {
        const std::size_t at = 12 + 8 * static_cast<std::size_t>(i);
        unsigned type = 0, units = 0, bytes = 0, flags = 0;
        if (!HexField(layout, at, 2, type) || !HexField(layout, at + 2, 2, units) ||
            !HexField(layout, at + 4, 2, bytes) || !HexField(layout, at + 6, 2, flags))
            return false;
        if (type == 0xFD) break;
        CodeItem item;
        item.type = type;
        item.converted = (flags & 0x08) != 0;
        item.kind = static_cast<std::uint8_t>(flags >> 4);
        item.textWidth = item.kind == kNumberPrintable && item.converted ? units : 2 * units;
        item.hexWidth = 2 * static_cast<std::size_t>(bytes);
        item.inLong = (flags & 0x01) != 0;
        item.inShort = (flags & 0x02) != 0;
        out.items.push_back(item);
    }
    return true;
}

bool Convert(std::uint8_t mode, const std::string& in, std::uint8_t kind, std::size_t width, std::string& out) {
    if (width >= 256) return false;
    char buffer[256];
    if (ConvertNumberText(mode, in.c_str(), kind, buffer, static_cast<std::uint32_t>(width)) != kNumberOk)
        return false;
    out = buffer;
    return true;
}

std::string UpToSpace(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    return text.substr(0, n);
}

// 9 digits get "200" in front, 11 digits "0", 12 stay; otherwise empty.
std::string NormalizeAuthorityCode(const std::string& code) {
    if (code.size() == 9) return "200" + code;
    if (code.size() == 11) return "0" + code;
    if (code.size() == 12) return code;
    return "";
}

// The long code's data: symbols as hexadecimal digits, each block's last 4
// characters (its parity) dropped, the fill and check at the end removed,
// then the two version characters.
std::string ExtractLongCodeData(std::size_t block, const std::string& code) {
    static const char kDigits[] = "0123456789abcdef";
    std::string t = UpToSpace(code);
    for (char& c : t)
        if (c < '0' || c > '9') c = kDigits[static_cast<unsigned char>(c) & 15];
    const std::size_t whole = block + 4;
    const std::size_t q = t.size() / whole;
    const std::size_t r = t.size() % whole;
    std::string data;
    for (std::size_t i = 0; i < q; ++i) data += t.substr(i * whole, block);
    if (r > 1) data += t.substr(q * whole, r - 1);
    const std::size_t v = q * block;
    std::size_t cut = 0;
    if (v % 16 == 0) cut = 14;
    else if (v % 16 > 2) cut = v % 16 - 2;
    data.resize(data.size() > cut ? data.size() - cut : 0);
    return data.size() > 2 ? data.substr(2) : std::string();
}

// A fixed field of the flags: its width in the caller's form (short code)
// or in the content (long code); bits 4 and 5-7 are converted.
std::size_t FixedWidth(int bit, bool content) {
    static const std::size_t kCopied[4] = {8, 12, 72, 12};
    if (bit < 4) return kCopied[bit];
    if (bit == 4) return 10;
    return content ? 26 : 20;
}

std::string Chunk(const std::string& text, std::size_t at, std::size_t width) {
    return at < text.size() ? text.substr(at, width) : std::string();
}

// The short code's plain text: a count byte k, the fields, k bytes 0x80.
int BuildShortPlainText(const std::string& data, const std::string& layout, std::string& out) {
    CodeLayout l;
    if (!ReadLayout(layout, l)) return kErrArgument;
    std::string o;
    std::size_t p = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((l.shortFlags & (1u << bit)) == 0) continue;
        const std::size_t w = FixedWidth(bit, false);
        std::string field = Chunk(data, p, w);
        if (bit == 4) {
            if (!Convert(0, field, kNumberDecimal, 12, field)) return kErrArgument;
        } else if (bit > 4) {
            if (!TaxNumberToHex(field, field)) return kErrArgument;
        }
        o += field;
        p += w;
    }
    for (const CodeItem& item : l.items) {
        if (!item.inShort) continue;
        std::string field = Chunk(data, p, item.textWidth);
        if (item.converted && !Convert(0, field, item.kind, item.hexWidth, field)) return kErrArgument;
        o += field;
        p += item.textWidth;
        if (o.size() >= kTextRoom) return kErrArgument;
    }
    const unsigned k = 7 - static_cast<unsigned>((o.size() / 2) % 8);
    char count[3];
    std::snprintf(count, sizeof count, "%02x", k);
    std::string text = count + o;
    for (unsigned i = 0; i < k; ++i) text += "80";
    if (text.size() >= kTextRoom) return kErrArgument;
    out = text;
    return kOk;
}

// The proxy's answer to a long code back into the invoice's plain text.
std::uint32_t DecodeLongCodeContent(const std::string& content, const std::string& layout, std::string& out) {
    std::vector<unsigned char> bytes(content.size() / 2 + 1);
    std::uint32_t m = 0;
    ParseHexText(content.c_str(), m, bytes.data());
    for (std::uint32_t i = 8; i < m; ++i) bytes[i] ^= bytes[i % 8];
    std::string h(2 * static_cast<std::size_t>(m) + 1, '\0');
    std::uint32_t length = m;
    HexTextLower(length, bytes.data(), h.data());
    h.resize(length);

    if (!IsCompactDate(Chunk(h, 10, 8))) return kContentNotDate;
    CodeLayout l;
    if (!ReadLayout(layout, l) || l.items.size() < 2) return kLayoutWrong;

    // Item 1, the invoice number, comes first.
    const CodeItem& number = l.items[1];
    std::string text;
    if (!Convert(1, Chunk(h, 2, number.hexWidth), number.kind, number.textWidth, text)) return kLayoutWrong;
    std::size_t p = 2 + number.hexWidth;
    for (int bit = 0; bit < 8; ++bit) {
        if ((l.longFlags & (1u << bit)) == 0) continue;
        const std::size_t w = FixedWidth(bit, true);
        std::string field = Chunk(h, p, w);
        if (bit == 4) {
            if (!Convert(1, field, kNumberDecimal, 12, field)) return kLayoutWrong;
        } else if (bit > 4) {
            if (!TaxNumberFromHex(field, field)) return kLayoutWrong;
        }
        text += field;
        p += w;
    }
    for (std::size_t i = 0; i < l.items.size(); ++i) {
        const CodeItem& item = l.items[i];
        if (i == 1 || !item.inLong) continue;
        std::string field = Chunk(h, p, item.hexWidth);
        if (item.converted && !Convert(1, field, item.kind, item.textWidth, field)) return kLayoutWrong;
        text += field;
        p += item.hexWidth;
        if (text.size() >= kTextRoom) return kLayoutWrong;
    }
    if (text.size() >= kTextRoom) return kLayoutWrong;
    out = text;
    return 0;
}

// The checks shared by both exports, in their order.
bool CommonArguments(const char* diskNo, const char* invoiceDate, unsigned char appType, const char* taxNo,
                     const char* authorityCode) {
    return IsDecimalText(diskNo, 12) && invoiceDate != nullptr && IsCompactDate(invoiceDate) &&
           (appType == 1 || appType == 2) && IsShortPrintable(taxNo) && IsDigitId(authorityCode);
}

int VerifyLong(const char* userName, const char* systemId, const char* diskNo, const char* invoiceDate,
               unsigned char appType, const char* taxNo, const char* authorityCode, const char* longCode,
               const char* layout, char* result) {
    if (systemId == nullptr || (std::strcmp(systemId, "00") != 0 && std::strcmp(systemId, "01") != 0))
        return kErrArgument;
    if (!CommonArguments(diskNo, invoiceDate, appType, taxNo, authorityCode)) return kErrArgument;
    if (userName == nullptr || !IsProxyText(userName) || longCode == nullptr || layout == nullptr ||
        result == nullptr)
        return kErrArgument;

    const std::string authority = NormalizeAuthorityCode(authorityCode);
    std::string taxHex;
    if (!TaxNumberToHex(taxNo, taxHex)) return kErrArgument;
    // An odd-length layout is read with a "0" in front (the caller's text
    // stays as it is).
    std::string layoutText(layout);
    if (layoutText.size() % 2 != 0) layoutText.insert(0, 1, '0');
    if (layoutText.size() < 6) return kErrArgument;
    // The block length: the textUnits of the last item, third byte from the end.
    std::vector<unsigned char> layoutBytes(layoutText.size() / 2);
    std::uint32_t layoutLength = 0;
    ParseHexText(layoutText.c_str(), layoutLength, layoutBytes.data());
    const unsigned block = layoutBytes[layoutLength - 3];
    const std::string data = ExtractLongCodeData(block, longCode);

    char answer[kTextRoom] = {};
    if (StoreProxyResult(g_proxy.VerifyLongCode(userName, systemId, diskNo, invoiceDate, appType, taxHex.c_str(),
                                                authority.c_str(), data.c_str(), answer, sizeof answer)) != kOk)
        return kErrProxy;
    std::memcpy(result, answer, std::strlen(answer) + 1);

    std::string plain;
    if (KeepStatus(DecodeLongCodeContent(answer, layoutText, plain)) != 0) return kErrProxy;
    std::memcpy(result, plain.c_str(), plain.size() + 1);
    return kOk;
}

int VerifyShort(const char* diskNo, const char* invoiceDate, unsigned char appType, const char* taxNo,
                const char* authorityCode, const char* invoiceData, const char* layout, const char* shortCode,
                char* result) {
    if (!CommonArguments(diskNo, invoiceDate, appType, taxNo, authorityCode)) return kErrArgument;
    if (invoiceData == nullptr || layout == nullptr || shortCode == nullptr || result == nullptr)
        return kErrArgument;
    const char* code = std::strlen(shortCode) >= 2 ? shortCode + 2 : "";
    if (!IsProxyText(code)) return kErrArgument;

    const std::string authority = NormalizeAuthorityCode(authorityCode);
    std::string taxHex;
    if (!TaxNumberToHex(taxNo, taxHex)) return kErrArgument;
    std::string plain;
    if (BuildShortPlainText(invoiceData, layout, plain) != kOk || !IsProxyText(plain.c_str())) return kErrArgument;

    char answer[kTextRoom] = {};
    if (StoreProxyResult(g_proxy.VerifyShortCode(diskNo, invoiceDate, appType, taxHex.c_str(), authority.c_str(),
                                                 plain.c_str(), code, answer, sizeof answer)) != kOk)
        return kErrProxy;
    std::memcpy(result, answer, std::strlen(answer) + 1);
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_VerifyLongSKM(const char* userName, const char* systemId, const char* diskNo, const char* invoiceDate,
                                               unsigned char appType, const char* taxNo, const char* authorityCode,
                                               const char* longCode, const char* layout, char* result) {
    return Export([&] {
        return VerifyLong(userName, systemId, diskNo, invoiceDate, appType, taxNo, authorityCode, longCode, layout,
                          result);
    });
}

extern "C" TC_API int TC_CALL TC_VerifyShortSKM(const char* diskNo, const char* invoiceDate, unsigned char appType, const char* taxNo,
                                                const char* authorityCode, const char* invoiceData, const char* layout,
                                                const char* shortCode, char* result) {
    return Export([&] {
        return VerifyShort(diskNo, invoiceDate, appType, taxNo, authorityCode, invoiceData, layout, shortCode,
                           result);
    });
}

}  // namespace skp
