// Security operations: the disk and the security proxy authenticate each
// other, the proxy wraps commands for the disk (safe commands) and encrypts
// or decrypts data under its keys, the disk encrypts data with its own keys,
// and the proxy keeps a state record per disk.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "interface/device_info.h"
#include "interface/globals.h"
#include "interface/safe_command.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "proxy/proxy_envelope.h"

namespace {

// Working texts: randoms, the disk's answer, the proxy's encrypted random and
// the proxy's result texts.
constexpr std::size_t kWorkText = 1024;
// The disk encrypts or decrypts at most this many bytes per command.
constexpr std::size_t kCipherPiece = 512;
// A data answer of the proxy holds at most this many characters per piece.
constexpr std::size_t kDataAnswerPiece = kProxyPieceLength + 3;


// 0 when the DiskType names an open disk; -3 for a bad type, -2 when closed.
int CheckOpen(unsigned char diskType) {
    CTaxDisk* disk = SelectDisk(diskType);
    if (disk == nullptr) return kErrArgument;
    if (!disk->IsOpen()) return kErrNotOpen;
    return kOk;
}

// A hexadecimal answer of the proxy; anything else is refused like a result
// of the wrong length.
bool ProxyHex(const char* text) {
    if (IsHexText(text, std::strlen(text))) return true;
    g_lastError = kProxyBadLength;
    return false;
}

void CopyText(const char* text, char* out) { std::memcpy(out, text, std::strlen(text) + 1); }

// The disk's random (get factor) as upper-case hexadecimal text. An answer
// that does not fit the 1,024-character working text is refused (-3, 0xF101).
int ReadFactor(unsigned char diskType, std::string& hex) {
    const int rc = CheckOpen(diskType);
    if (rc != kOk) return rc;
    std::vector<unsigned char> answer(kMaxDataLength, 0);
    std::size_t length = answer.size();
    const std::uint32_t result = diskType == 0 ? g_diskV1.GetFactor(answer.data(), length)
                                               : g_diskV2.GetFactor(answer.data(), length);
    if (StoreResult(result) != kOk) return kErrDevice;
    if (length > answer.size()) length = answer.size();
    if (2 * length + 1 > kWorkText) {
        g_lastError = kNoDisk;
        return kErrArgument;
    }
    std::vector<char> text(2 * length + 1);
    BytesToHexText(answer.data(), length, text.data());
    hex.assign(text.data());
    return kOk;
}

int InternalAuthenticate(unsigned char diskType, const unsigned char random[8]) {
    const std::uint32_t result = diskType == 0 ? g_diskV1.InternalAuthenticate(random)
                                               : g_diskV2.InternalAuthenticate(random);
    return StoreResult(result);
}

int CheckDiskBody(unsigned char diskType, char* out) {
    if (out == nullptr) return kErrArgument;
    int rc = CheckOpen(diskType);
    if (rc != kOk) return rc;
    const char* diskNumber = SelectDisk(diskType)->diskNumberText;

    char random[kWorkText] = {};
    g_lastError = g_proxy.GetAuthRandom(diskNumber, random, sizeof random);
    if (g_lastError != 0) return kErrProxy;
    if (!ProxyHex(random)) return kErrProxy;
    // A random shorter than 8 bytes leaves zeros in the bytes sent.
    unsigned char bytes[kWorkText / 2 + 1] = {};
    HexToBytes(random, std::strlen(random), bytes);
    if (InternalAuthenticate(diskType, bytes) != kOk) return kErrDevice;

    std::string answer;
    rc = FetchExeResult(diskType, answer);
    if (rc != kOk) return rc;
    if (answer.size() + 1 > kWorkText) {
        g_lastError = kNoDisk;
        return kErrArgument;
    }
    char result[kWorkText] = {};
    g_lastError = g_proxy.InternalAuth(SelectDisk(diskType)->selectedApp, diskNumber, random, answer.c_str(), result,
                                       sizeof result);
    if (g_lastError != 0) return kErrProxy;
    CopyText(result, out);
    return kOk;
}

int CheckProxyBody(unsigned char diskType, unsigned char keyType) {
    std::string factor;
    const int rc = ReadFactor(diskType, factor);
    if (rc != kOk) return rc;

    char encrypted[kWorkText] = {};
    g_lastError = g_proxy.ExternalAuth(SelectDisk(diskType)->selectedApp, keyType, SelectDisk(diskType)->diskNumberText, factor.c_str(),
                                       encrypted, sizeof encrypted);
    if (g_lastError != 0) return kErrProxy;
    if (!ProxyHex(encrypted)) return kErrProxy;
    unsigned char bytes[kWorkText / 2 + 1] = {};
    HexToBytes(encrypted, std::strlen(encrypted), bytes);
    const std::uint32_t result = diskType == 0 ? g_diskV1.ExternalAuthenticate(keyType, bytes)
                                               : g_diskV2.ExternalAuthenticate(keyType, bytes);
    return StoreResult(result);
}

int EncryptInsideBody(unsigned char diskType, const char* random, char* out) {
    if (out == nullptr) return kErrArgument;
    out[0] = '\0';
    if (random == nullptr || std::strlen(random) != 16 || !IsHexText(random, 16)) return kErrArgument;
    unsigned char bytes[8] = {};
    HexToBytes(random, 16, bytes);
    const int rc = CheckOpen(diskType);
    if (rc != kOk) return rc;
    // A tax application must have been selected.
    if (SelectDisk(diskType)->selectedApp == 0) return kErrArgument;
    if (InternalAuthenticate(diskType, bytes) != kOk) return kErrDevice;
    std::string answer;
    const int fetched = FetchExeResult(diskType, answer);
    if (fetched != kOk) return fetched;
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    return kOk;
}

int DataEnDecryptBody(unsigned char diskType, unsigned char mode, const char* data, char* out) {
    if (data == nullptr || out == nullptr) return kErrArgument;
    const std::size_t chars = std::strlen(data);
    if (chars == 0 || !IsHexText(data, chars)) return kErrArgument;
    std::size_t n = (chars + 1) / 2;
    std::vector<unsigned char> buffer(n + 8, 0);
    HexToBytes(data, chars, buffer.data());
    // Filling to whole 8-byte blocks: 0x80, then zeros. Data that already
    // fill whole blocks get nothing.
    if (n % 8 != 0) {
        buffer[n] = 0x80;
        n = (n + 7) / 8 * 8;
    }
    const int rc = CheckOpen(diskType);
    if (rc != kOk) return rc;

    for (std::size_t offset = 0; offset < n;) {
        const std::size_t piece = n - offset < kCipherPiece ? n - offset : kCipherPiece;
        unsigned char* at = buffer.data() + offset;
        std::uint32_t result = diskType == 0 ? g_diskV1.DataEnDecrypt(mode, at, piece)
                                             : g_diskV2.DataEnDecrypt(mode, at, piece);
        if (StoreResult(result) != kOk) return kErrDevice;
        // The transformed piece is read back over the same bytes; a longer
        // answer does not fit and fails in the transport (4).
        std::size_t length = piece;
        result = diskType == 0 ? g_diskV1.ReadAnswer(0, at, length) : g_diskV2.ReadAnswer(0, at, length);
        if (StoreResult(result) != kOk) return kErrDevice;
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
    g_lastError = encrypt ? g_proxy.EncryptData(keyId, diskNumber, data, factor, result.data(), result.size())
                          : g_proxy.DecryptData(keyId, diskNumber, data, factor, result.data(), result.size());
    if (g_lastError != 0) return kErrProxy;
    CopyText(result.data(), out);
    return kOk;
}

// The three state requests: the proxy's "结果" text into out.
template <class Request>
int StateRequest(char* out, Request&& request) {
    char result[kWorkText] = {};
    g_lastError = request(result, sizeof result);
    if (g_lastError != 0) return kErrProxy;
    CopyText(result, out);
    return kOk;
}

}  // namespace

int ExecuteSafeCommand(unsigned char diskType, const unsigned char* command, std::size_t commandLength,
                       const unsigned char* extra, std::size_t extraLength) {
    return GuardedExport([&] {
        if (command == nullptr || commandLength == 0 || commandLength > kMaxSafeCommandLength) return kErrArgument;
        if (extraLength > 0 && extra == nullptr) return kErrArgument;
        if (extraLength > std::numeric_limits<std::size_t>::max() - commandLength - 8) return kErrArgument;

        std::string factor;
        const int rc = ReadFactor(diskType, factor);
        if (rc != kOk) return rc;

        const std::size_t n = commandLength;
        std::vector<char> commandHex(2 * n + 1);
        BytesToHexText(command, n, commandHex.data());
        // The proxy's answer replaces the command one for one; it has room for
        // 2n + 15 characters, and the device buffer for their bytes.
        std::vector<char> wrapped(2 * n + 16, '\0');
        std::vector<unsigned char> device(n + extraLength + 8, 0);

        // A failed request leaves g_lastError as the factor command left it.
        const std::uint32_t code = g_proxy.SafeCommand(SelectDisk(diskType)->selectedApp, SelectDisk(diskType)->diskNumberText,
                                                       factor.c_str(), commandHex.data(), wrapped.data(),
                                                       wrapped.size());
        if (code != 0) return kErrProxy;
        const std::size_t wrappedChars = std::strlen(wrapped.data());
        if (!IsHexText(wrapped.data(), wrappedChars)) return kErrProxy;
        HexToBytes(wrapped.data(), wrappedChars, device.data());
        // A shorter answer leaves zeros before the extra bytes; bytes of a
        // longer one beyond n are overwritten or not sent.
        if (extraLength > 0) std::memcpy(device.data() + n, extra, extraLength);

        const std::uint32_t result = diskType == 0 ? g_diskV1.ExecuteSafeCommand(device.data(), n + extraLength)
                                                   : g_diskV2.ExecuteSafeCommand(device.data(), n + extraLength);
        return StoreResult(result);
    });
}

int ExecuteDataPackage(unsigned char diskType, const unsigned char descriptor[kDescriptorLength],
                       const unsigned char* data, std::size_t length) {
    return GuardedExport([&] {
        if (descriptor == nullptr || (length > 0 && data == nullptr)) return kErrArgument;
        const int rc = CheckOpen(diskType);
        if (rc != kOk) return rc;
        const std::vector<unsigned char> header = BuildDataPackage(descriptor, data, length);
        return ExecuteSafeCommand(diskType, header.data(), header.size(), data, length);
    });
}

extern "C" TC_API int TC_CALL TC_CheckDisk(unsigned char DiskType, char* out) {
    return GuardedExport([&] { return CheckDiskBody(DiskType, out); });
}

extern "C" TC_API int TC_CALL TC_CheckProxy(unsigned char DiskType, unsigned char keyType) {
    return GuardedExport([&] { return CheckProxyBody(DiskType, keyType); });
}

extern "C" TC_API int TC_CALL TC_EncryptInside(unsigned char DiskType, char* random, char* out) {
    return GuardedExport([&] { return EncryptInsideBody(DiskType, random, out); });
}

extern "C" TC_API int TC_CALL TC_ExeSafeCmd(unsigned char DiskType, unsigned char* command,
                                            unsigned long commandLength, unsigned char* extra,
                                            unsigned long extraLength) {
    return ExecuteSafeCommand(DiskType, command, commandLength, extra, extraLength);
}

extern "C" TC_API int TC_CALL TC_DataEncrypt(char* keyId, char* diskNumber, char* data, char* factor, char* out) {
    return GuardedExport([&] { return DataRequestBody(true, keyId, diskNumber, data, factor, out); });
}

extern "C" TC_API int TC_CALL TC_DataDecrypt(char* keyId, char* diskNumber, char* data, char* factor, char* out) {
    return GuardedExport([&] { return DataRequestBody(false, keyId, diskNumber, data, factor, out); });
}

extern "C" TC_API int TC_CALL TC_DataEnDecrypt(unsigned char DiskType, unsigned char mode, char* data, char* out) {
    return GuardedExport([&] { return DataEnDecryptBody(DiskType, mode, data, out); });
}

extern "C" TC_API int TC_CALL TC_QueryState(char* diskNumber, char* out) {
    return GuardedExport([&] {
        if (!IsDecimalText(diskNumber, 12) || out == nullptr) return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.QueryDiskState(diskNumber, result, size);
        });
    });
}

extern "C" TC_API int TC_CALL TC_ChangeState(char* diskNumber, unsigned char state, char* out) {
    return GuardedExport([&] {
        if (!IsDecimalText(diskNumber, 12) || state > 3 || out == nullptr) return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.ChangeDiskState(diskNumber, state, result, size);
        });
    });
}

extern "C" TC_API int TC_CALL TC_ChangeJspState(char* authorityCode, char* taxNumber, char* diskNumber,
                                                unsigned char state, char* out) {
    return GuardedExport([&] {
        if (!IsDigitId(authorityCode) || !IsShortPrintable(taxNumber) || !IsProxyText(taxNumber) ||
            !IsDecimalText(diskNumber, 12) || state < 2 || state > 5 || out == nullptr)
            return kErrArgument;
        return StateRequest(out, [&](char* result, std::size_t size) {
            return g_proxy.ChangeJspState(diskNumber, taxNumber, authorityCode, state, result, size);
        });
    });
}
