// Security operations: the disk and the security proxy authenticate each
// other, the proxy wraps commands for the disk (safe commands) and encrypts
// or decrypts data under its keys, the disk encrypts data with its own keys,
// and the proxy keeps a state record per disk.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "interface/safe_command.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "proxy/proxy_envelope.h"

namespace skp {

namespace {

// Working texts: randoms, the disk's answer, the proxy's encrypted random and
// the proxy's result texts.
constexpr std::size_t kWorkText = 1024;
// The disk encrypts or decrypts at most this many bytes per command.
constexpr std::size_t kCipherPiece = 512;
// A data answer of the proxy holds at most this many characters per piece.
constexpr std::size_t kDataAnswerPiece = kProxyPieceLength + 3;
static_assert(kWorkText == KAVRO_SKP_MAX_PROXY_TEXT_OUT);
static_assert(KAVRO_SKP_DATA_ENCRYPT_OUT(0) == kDataAnswerPiece + 1 &&
              KAVRO_SKP_DATA_ENCRYPT_OUT(kProxyPieceLength) == 2 * kDataAnswerPiece + 1);


// A hexadecimal answer of the proxy; anything else is refused like a result
// of the wrong length.
bool ProxyHex(const char* text) {
    if (IsHexText(text, std::strlen(text))) return true;
    KeepStatus(kProxyBadLength);
    return false;
}

void CopyText(const char* text, char* out) { std::memcpy(out, text, std::strlen(text) + 1); }

// The disk's random (get factor) as upper-case hexadecimal text. An answer
// that does not fit the 1,024-character working text is refused (-3, 0xF101).
template <class Disk>
int ReadFactor(Disk& disk, std::string& hex) {
    std::vector<unsigned char> answer(kMaxDataLength, 0);
    std::size_t length = answer.size();
    if (StoreResult(disk.GetFactor(answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) length = answer.size();
    if (2 * length + 1 > kWorkText) return MalformedAnswer();
    std::vector<char> text(2 * length + 1);
    BytesToHexText(answer.data(), length, text.data());
    hex.assign(text.data());
    return kOk;
}

template <class Disk>
int CheckDiskBody(Disk& disk, char* out) {
    const char* diskNumber = disk.diskNumberText;
    char random[kWorkText] = {};
    if (StoreProxyResult(g_proxy.GetAuthRandom(diskNumber, random, sizeof random)) != kOk) return kErrProxy;
    if (!ProxyHex(random)) return kErrProxy;
    // A random shorter than 8 bytes leaves zeros in the bytes sent.
    unsigned char bytes[kWorkText / 2 + 1] = {};
    HexToBytes(random, std::strlen(random), bytes);
    if (StoreResult(disk.InternalAuthenticate(bytes)) != kOk) return kErrDevice;

    std::string answer;
    const int rc = FetchExeResult(disk, answer);
    if (rc != kOk) return rc;
    if (answer.size() + 1 > kWorkText) return MalformedAnswer();
    char result[kWorkText] = {};
    if (StoreProxyResult(g_proxy.InternalAuth(disk.selectedApp, diskNumber, random, answer.c_str(), result,
                                              sizeof result)) != kOk)
        return kErrProxy;
    CopyText(result, out);
    return kOk;
}

template <class Disk>
int CheckProxyBody(Disk& disk, unsigned char keyType) {
    std::string factor;
    const int rc = ReadFactor(disk, factor);
    if (rc != kOk) return rc;

    char encrypted[kWorkText] = {};
    if (StoreProxyResult(g_proxy.ExternalAuth(disk.selectedApp, keyType, disk.diskNumberText, factor.c_str(),
                                              encrypted, sizeof encrypted)) != kOk)
        return kErrProxy;
    if (!ProxyHex(encrypted)) return kErrProxy;
    unsigned char bytes[kWorkText / 2 + 1] = {};
    HexToBytes(encrypted, std::strlen(encrypted), bytes);
    return StoreResult(disk.ExternalAuthenticate(keyType, bytes));
}

template <class Disk>
int EncryptInsideBody(Disk& disk, const unsigned char random[8], char* out) {
    // A tax application must have been selected.
    if (disk.selectedApp == 0) return kErrArgument;
    if (StoreResult(disk.InternalAuthenticate(random)) != kOk) return kErrDevice;
    std::string answer;
    const int fetched = FetchExeResult(disk, answer);
    if (fetched != kOk) return fetched;
    return WriteBounded(answer, out, KAVRO_SKP_MAX_ENCRYPT_INSIDE_OUT);
}

// The caller's hexadecimal data as bytes filled to whole 8-byte blocks:
// 0x80, then zeros. Data that already fill whole blocks get nothing.
int CipherBlocks(const char* data, std::vector<unsigned char>& buffer, std::size_t& n) {
    const std::size_t chars = std::strlen(data);
    if (chars == 0 || !IsHexText(data, chars)) return kErrArgument;
    n = (chars + 1) / 2;
    buffer.assign(n + 8, 0);
    HexToBytes(data, chars, buffer.data());
    if (n % 8 != 0) {
        buffer[n] = 0x80;
        n = (n + 7) / 8 * 8;
    }
    return kOk;
}

template <class Disk>
int DataEnDecryptBody(Disk& disk, unsigned char mode, std::vector<unsigned char>& buffer, std::size_t n,
                      char* out) {
    for (std::size_t offset = 0; offset < n;) {
        const std::size_t piece = n - offset < kCipherPiece ? n - offset : kCipherPiece;
        unsigned char* at = buffer.data() + offset;
        if (StoreResult(disk.DataEnDecrypt(mode, at, piece)) != kOk) return kErrDevice;
        // The transformed piece is read back over the same bytes; a longer
        // answer does not fit and fails in the transport (4).
        std::size_t length = piece;
        if (StoreResult(disk.ReadAnswer(0, at, length)) != kOk) return kErrDevice;
        offset += piece;
    }
    BytesToHexText(buffer.data(), n, out);
    return kOk;
}

// TC_DataEncrypt and TC_DataDecrypt: the proxy's data requests, no disk.
int DataRequestBody(bool encrypt, const char* keyId, const char* diskNumber, const char* data,
                    const char* factor, char* out) {
    if (keyId == nullptr || diskNumber == nullptr || data == nullptr || factor == nullptr || out == nullptr)
        return kErrArgument;
    if (std::strlen(keyId) != 4 || std::strlen(diskNumber) != 12 || data[0] == '\0') return kErrArgument;
    if (!IsProxyText(keyId) || !IsProxyText(diskNumber) || !IsProxyText(data) || !IsProxyText(factor))
        return kErrArgument;
    const std::size_t pieces = std::strlen(data) / kProxyPieceLength + 1;
    std::vector<char> result(pieces * kDataAnswerPiece + 1, '\0');
    if (StoreProxyResult(encrypt ? g_proxy.EncryptData(keyId, diskNumber, data, factor, result.data(), result.size())
                                 : g_proxy.DecryptData(keyId, diskNumber, data, factor, result.data(),
                                                       result.size())) != kOk)
        return kErrProxy;
    CopyText(result.data(), out);
    return kOk;
}

// The three state requests: the proxy's "结果" text into out.
template <class Request>
int StateRequest(char* out, Request&& request) {
    char result[kWorkText] = {};
    if (StoreProxyResult(request(result, sizeof result)) != kOk) return kErrProxy;
    CopyText(result, out);
    return kOk;
}

}  // namespace

int ExecuteSafeCommand(unsigned char diskType, const unsigned char* command, std::size_t commandLength,
                       const unsigned char* extra, std::size_t extraLength) {
    const auto checks = [&] {
        if (command == nullptr || commandLength == 0 || commandLength > kMaxSafeCommandLength) return kErrArgument;
        if (extraLength > 0 && extra == nullptr) return kErrArgument;
        if (extraLength > std::numeric_limits<std::size_t>::max() - commandLength - 8) return kErrArgument;
        return kOk;
    };
    return ExportOnDisk(diskType, checks, [&](auto& disk) {
        std::string factor;
        const int rc = ReadFactor(disk, factor);
        if (rc != kOk) return rc;

        const std::size_t n = commandLength;
        std::vector<char> commandHex(2 * n + 1);
        BytesToHexText(command, n, commandHex.data());
        // The proxy's answer replaces the command one for one; it has room for
        // 2n + 15 characters, and the device buffer for their bytes.
        std::vector<char> wrapped(2 * n + 16, '\0');
        std::vector<unsigned char> device(n + extraLength + 8, 0);

        // A failed request leaves the last status as the factor command left it.
        const std::uint32_t code = g_proxy.SafeCommand(disk.selectedApp, disk.diskNumberText, factor.c_str(),
                                                       commandHex.data(), wrapped.data(), wrapped.size());
        if (code != 0) return kErrProxy;
        const std::size_t wrappedChars = std::strlen(wrapped.data());
        if (!IsHexText(wrapped.data(), wrappedChars)) return kErrProxy;
        HexToBytes(wrapped.data(), wrappedChars, device.data());
        // A shorter answer leaves zeros before the extra bytes; bytes of a
        // longer one beyond n are overwritten or not sent.
        if (extraLength > 0) std::memcpy(device.data() + n, extra, extraLength);

        return StoreResult(disk.ExecuteSafeCommand(device.data(), n + extraLength));
    });
}

int ExecuteDataPackage(unsigned char diskType, const unsigned char descriptor[kDescriptorLength],
                       const unsigned char* data, std::size_t length) {
    return ExportOnDisk(
        diskType, [&] { return descriptor == nullptr || (length > 0 && data == nullptr) ? kErrArgument : kOk; },
        [&](auto&) {
            const std::vector<unsigned char> header = BuildDataPackage(descriptor, data, length);
            return ExecuteSafeCommand(diskType, header.data(), header.size(), data, length);
        });
}

extern "C" TC_API int TC_CALL TC_CheckDisk(unsigned char DiskType, char* out) {
    return ExportOnDisk(
        DiskType, [&] { return out == nullptr ? kErrArgument : kOk; },
        [&](auto& disk) { return CheckDiskBody(disk, out); });
}

extern "C" TC_API int TC_CALL TC_CheckProxy(unsigned char DiskType, unsigned char keyType) {
    return ExportOnDisk(DiskType, [&](auto& disk) { return CheckProxyBody(disk, keyType); });
}

extern "C" TC_API int TC_CALL TC_EncryptInside(unsigned char DiskType, const char* random, char* out) {
    unsigned char bytes[8] = {};
    const auto checks = [&] {
        if (out == nullptr) return kErrArgument;
        out[0] = '\0';
        if (random == nullptr || std::strlen(random) != 16 || !IsHexText(random, 16)) return kErrArgument;
        HexToBytes(random, 16, bytes);
        return kOk;
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) { return EncryptInsideBody(disk, bytes, out); });
}

extern "C" TC_API int TC_CALL TC_ExeSafeCmd(unsigned char DiskType, const unsigned char* command,
                                            unsigned long commandLength, const unsigned char* extra,
                                            unsigned long extraLength) {
    return ExecuteSafeCommand(DiskType, command, commandLength, extra, extraLength);
}

extern "C" TC_API int TC_CALL TC_DataEncrypt(const char* keyId, const char* diskNumber, const char* data, const char* factor, char* out) {
    return Export([&] { return DataRequestBody(true, keyId, diskNumber, data, factor, out); });
}

extern "C" TC_API int TC_CALL TC_DataDecrypt(const char* keyId, const char* diskNumber, const char* data, const char* factor, char* out) {
    return Export([&] { return DataRequestBody(false, keyId, diskNumber, data, factor, out); });
}

extern "C" TC_API int TC_CALL TC_DataEnDecrypt(unsigned char DiskType, unsigned char mode, const char* data, char* out) {
    std::vector<unsigned char> buffer;
    std::size_t n = 0;
    const auto checks = [&] {
        if (data == nullptr || out == nullptr) return kErrArgument;
        return CipherBlocks(data, buffer, n);
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) { return DataEnDecryptBody(disk, mode, buffer, n, out); });
}

extern "C" TC_API int TC_CALL TC_QueryState(const char* diskNumber, char* out) {
    return Export([&] {
        if (!IsDecimalText(diskNumber, 12) || out == nullptr) return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.QueryDiskState(diskNumber, result, size);
        });
    });
}

extern "C" TC_API int TC_CALL TC_ChangeState(const char* diskNumber, unsigned char state, char* out) {
    return Export([&] {
        if (!IsDecimalText(diskNumber, 12) || state > 3 || out == nullptr) return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.ChangeDiskState(diskNumber, state, result, size);
        });
    });
}

extern "C" TC_API int TC_CALL TC_ChangeJspState(const char* authorityCode, const char* taxNumber, const char* diskNumber,
                                                unsigned char state, char* out) {
    return Export([&] {
        if (!IsDigitId(authorityCode) || !IsShortPrintable(taxNumber) || !IsProxyText(taxNumber) ||
            !IsDecimalText(diskNumber, 12) || state < 2 || state > 5 || out == nullptr)
            return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.ChangeJspState(diskNumber, taxNumber, authorityCode, state, result, size);
        });
    });
}

}  // namespace skp
