#include <cstdio>
#include <cstring>
#include <vector>

#include "text/hex_text.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "platform/platform.h"

namespace skp {

namespace {

static_assert(2 * kRsaBlockBytes + 1 == KAVRO_SKP_MAX_RSA_VALIDATE_OUT);
constexpr std::size_t kRsaKeyAnswer = 4096;
static_assert(2 * kRsaKeyAnswer + 1 == KAVRO_SKP_MAX_GENERATE_RSA_KEY_OUT);

// The first count bytes of a hexadecimal text read with a leading '0' when
// its length is odd; false on a character that is not a hexadecimal digit.
// The caller's text is never written to.
bool ParseHexPrefix(const char* text, std::size_t length, unsigned char* out, std::size_t count) {
    const bool odd = length % 2 != 0;
    for (std::size_t i = 0; i < 2 * count; ++i) {
        // Position i of the text as if it began with the implied '0'.
        const int v = odd ? (i == 0 ? 0 : HexDigitValue(text[i - 1])) : HexDigitValue(text[i]);
        if (v < 0) return false;
        if (i % 2 == 0)
            out[i / 2] = static_cast<unsigned char>(v << 4);
        else
            out[i / 2] |= static_cast<unsigned char>(v);
    }
    return true;
}

// The file is one text: the digest covers its bytes up to the first zero
// byte, read in a fixed piece whatever the file's size. Only a regular file
// is read, and opening it never waits (a FIFO without a writer is refused).
int Md5OfFile(const char* path, char* output) {
    skp::platform::InputFile file;
    if (!file.Open(path)) return kErrArgument;
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<char> piece(kPiece);
    CMd5Text md5;
    for (;;) {
        const long got = file.Read(piece.data(), piece.size());
        if (got < 0) return kErrArgument;
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        const void* zero = std::memchr(piece.data(), 0, n);
        const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - piece.data()) : n;
        md5.Update(piece.data(), length);
        if (zero) break;
    }
    md5.Final(output);
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_MD5(unsigned char mode, const char* input, char* output) {
    return Export([&] {
        if (!input || !output) return kErrArgument;
        if (mode == 0) {
            if (input[0] == '\0') return kErrArgument;
            Md5Text(input, output);
            return kOk;
        }
        if (input[0] == '\0') return kErrArgument;
        return Md5OfFile(input, output);
    });
}

extern "C" TC_API int TC_CALL TC_RSAValidate(const char* data, const char* key, char* out) {
    return Export([&] {
        if (!data || !key || !out) return kErrArgument;
        if (std::strlen(data) != 2 * kRsaBlockBytes) return kErrArgument;
        // The modulus is key bytes 2..129: a key text shorter than 260 characters
        // does not hold all of it.
        const std::size_t keyLength = std::strlen(key);
        if (keyLength < 2 * (2 + kRsaBlockBytes)) return kErrArgument;

        unsigned char block[kRsaBlockBytes];
        unsigned char keyBytes[2 + kRsaBlockBytes];
        if (!ParseHexPrefix(data, 2 * kRsaBlockBytes, block, sizeof block) ||
            !ParseHexPrefix(key, keyLength, keyBytes, sizeof keyBytes))
            return kErrArgument;
        unsigned char result[kRsaBlockBytes];
        if (!RsaPublicBlock(block, sizeof block, keyBytes, sizeof keyBytes, result, sizeof result))
            return kErrArgument;
        static const char digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < kRsaBlockBytes; ++i) {
            out[2 * i] = digits[result[i] >> 4];
            out[2 * i + 1] = digits[result[i] & 15];
        }
        out[2 * kRsaBlockBytes] = '\0';
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GenerateRSAKey(char* out) {
    return ExportOnV1([&] { return !out ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) {
                          std::vector<unsigned char> answer(kRsaKeyAnswer);
                          std::size_t length = answer.size();
                          if (StoreResult(disk.GenerateRSAKey(answer.data(), length)) != kOk) return kErrDevice;
                          if (length > answer.size()) length = answer.size();
                          static const char digits[] = "0123456789ABCDEF";
                          for (std::size_t i = 0; i < length; ++i) {
                              out[2 * i] = digits[answer[i] >> 4];
                              out[2 * i + 1] = digits[answer[i] & 15];
                          }
                          out[2 * length] = '\0';
                          return kOk;
                      });
}

}  // namespace skp
