/*
 * Converts hexadecimal text to bytes, finds elements in a message, computes the verification value
 * and loads the proxy key table. The key travels from LoadProxyKeyTable, which picks a path,
 * through LoadProxyKeyTableFile, which reads the text, to ParseProxyKeyTable, which fills the 128
 * bytes; FoldProxyKey then reduces such a table to the 16-byte size that ComputeVerifyValue takes.
 * Both ExtractElement overloads rest on FindElement and differ in how they deliver the value. No
 * state is kept between calls.
 */
#include "text/hex_text.h"
#include "crypto/wipe.h"
#include "proxy/proxy_envelope.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/idea.h"
#include "crypto/md5.h"
#include "platform/platform.h"
#include "proxy/proxy_codes.h"

namespace skp {

namespace {

// HexToBytes: 48 off digits, 55 off anything else, low half masked.
unsigned char PairValue(char c0, char c1) {
    // Lower-case digits come out right as well, because the masks drop the surplus: 'a' - 55 is
    // 42, so as the low digit 42 & 15 gives 10, and as the high digit 16 * 42 = 672 is cut by 0xFF
    // to 0xA0. No character is rejected here; IsHexText is the check for that.
    const int h = (c0 >= '0' && c0 <= '9') ? c0 - 48 : c0 - 55;
    const int l = (c1 >= '0' && c1 <= '9') ? c1 - 48 : c1 - 55;
    return static_cast<unsigned char>((16 * h + (l & 15)) & 0xFF);
}

bool FindElement(const char* text, std::size_t textLen, const char* name, std::size_t& start,
                 std::size_t& length, std::uint32_t& code) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    const std::string_view view(text, textLen);
    const std::size_t o = view.find(open);
    if (o == std::string_view::npos) {
        code = kProxyElementMissing;
        return false;
    }
    const std::size_t valueStart = o + open.size();
    // The search runs from the start of the text, so a closing tag that stands before the opening
    // one gives the same code as an empty value. For "<A></A>" valueStart and c are both 3, and 3
    // < 4 reports it as empty.
    const std::size_t c = view.find(close);
    if (c == std::string_view::npos || c < valueStart + 1) {
        code = kProxyElementEmpty;
        return false;
    }
    start = valueStart;
    length = c - valueStart;
    return true;
}

}  // namespace


std::size_t HexPairsToBytes(const char* text, std::size_t length, unsigned char* out, std::size_t outSize) {
    std::size_t n = 0;
    // "ABC" gives the bytes AB and C0 and returns 2. Digits beyond outSize bytes are dropped
    // without an error.
    for (std::size_t i = 0; i < length && n < outSize; i += 2, ++n)
        out[n] = PairValue(text[i], i + 1 < length ? text[i + 1] : '0');
    return n;
}

bool IsHexText(const char* text, std::size_t length) {
    // An empty text passes, so a caller that needs at least one digit has to check the length
    // itself.
    for (std::size_t i = 0; i < length; ++i)
        if (HexDigitValue(text[i]) < 0) return false;
    return true;
}

void ComputeVerifyValue(const unsigned char proxyKey[16], const char* clientRandom,
                        const char* proxyRandom, const char* message, std::size_t length,
                        char out[33]) {
    unsigned char a[32] = {};
    HexPairsToBytes(clientRandom, std::strlen(clientRandom), a, 16);
    std::size_t n = 16;
    const std::size_t pLen = std::strlen(proxyRandom);
    if (pLen > 0) {
        unsigned char p[32] = {};
        // The proxy random sets how much of A is encrypted below. With 16 digits n is 8, and bytes
        // 8 to 15 of A stay the plain client random; with 64 digits n is 32, and the upper 16
        // bytes are the proxy random alone, since A is zero there.
        n = HexPairsToBytes(proxyRandom, pLen, p, sizeof p);
        for (std::size_t i = 0; i < n; ++i) a[i] ^= p[i];
    }
    IdeaEcb(0, proxyKey, a, n);  // a length that is not a multiple of 8 stays as it is

    char digestText[33];
    Md5TextN(message, length, digestText);
    unsigned char d[16];
    HexPairsToBytes(digestText, 32, d, 16);
    IdeaEcb(0, a, d, 16);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    out[32] = '\0';
    SecureWipe(a, sizeof a);
}

std::uint32_t ExtractElement(const char* text, const char* name, char* out, std::size_t outSize) {
    std::size_t start = 0, length = 0;
    std::uint32_t code = 0;
    if (!FindElement(text, std::strlen(text), name, start, length, code)) return code;
    // The extra 1 is for the NUL: a value of 10 characters needs an outSize of 11.
    if (length + 1 > outSize) return kProxyBadLength;
    std::memcpy(out, text + start, length);
    out[length] = '\0';
    return kProxyOk;
}

std::uint32_t ExtractElement(const std::string& text, const char* name, std::string& out) {
    std::size_t start = 0, length = 0;
    std::uint32_t code = 0;
    // As a C text: nothing after a NUL counts.
    const std::size_t textLen = std::strlen(text.c_str());
    if (!FindElement(text.c_str(), textLen, name, start, length, code)) return code;
    out.assign(text, start, length);
    return kProxyOk;
}

bool ParseProxyKeyTable(const char* text, std::size_t length, unsigned char table[kProxyKeyTableSize]) {
    std::size_t digits = 0;
    std::memset(table, 0, kProxyKeyTableSize);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const int v = HexDigitValue(c);
        // The digit count is checked before the write, so a 257th digit fails instead of landing
        // behind the table.
        if (v < 0 || digits >= 2 * kProxyKeyTableSize) {
            SecureWipe(table, kProxyKeyTableSize);
            return false;
        }
        // The first digit of a pair fills the high half and the second is OR-ed into the low half,
        // which relies on the zeroed table: "A5" makes A0, then A5.
        table[digits / 2] = static_cast<unsigned char>(table[digits / 2] | (digits % 2 ? v : v << 4));
        ++digits;
    }
    if (digits != 2 * kProxyKeyTableSize) {
        SecureWipe(table, kProxyKeyTableSize);
        return false;
    }
    return true;
}

bool LoadProxyKeyTableFile(const std::string& path, unsigned char table[kProxyKeyTableSize]) {
    std::memset(table, 0, kProxyKeyTableSize);
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Unbuffered: no copy of the key text stays in a stream buffer.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // A well-formed file is 256 digits with some blanks: anything much larger
    // is not a key file.
    std::vector<char> text(8192);
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    // A full buffer counts as too large, because it can't show whether more follows; a file of
    // exactly 8,192 bytes is therefore refused too.
    const bool tooLarge = got == text.size();
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    const bool ok = !tooLarge && !readError && ParseProxyKeyTable(text.data(), got, table);
    SecureWipe(text.data(), text.size());
    return ok;
}

bool LoadProxyKeyTable(unsigned char table[kProxyKeyTableSize]) {
    std::string path;
    if (!skp::platform::GetEnv("KAVRO_SKP_KEY_FILE", path) || path.empty()) {
        const std::string folder = skp::platform::LibraryFolder();
        path = folder + "KAVRO_SKP.key";
        // The empty path makes the loader zero the table and return false, instead of looking for
        // the bare file name in the current directory.
        if (folder.empty()) return LoadProxyKeyTableFile("", table);
    }
    return LoadProxyKeyTableFile(path, table);
}

void FoldProxyKey(const unsigned char table[kProxyKeyTableSize], unsigned char key[16]) {
    std::memset(key, 0, 16);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 16; ++j) key[j] ^= table[16 * r + j];
}

}  // namespace skp
