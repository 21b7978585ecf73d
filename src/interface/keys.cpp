// Keys, PINs and registrations: changes to what the disk holds that need the
// security proxy's consent. Most exports let the proxy encrypt a record
// under a key identifier and hand it to the disk as a safe command.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "crypto/wipe.h"
#include "text/hex_text.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "interface/safe_command.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "proxy/proxy_envelope.h"
#include "records/field_codec.h"
#include "records/tax_number_text.h"

namespace skp {

namespace {

constexpr std::size_t kWorkText = 1024;
static_assert(kWorkText == KAVRO_SKP_MAX_PROXY_TEXT_OUT);
// Key identifiers of the proxy's encryptions.
constexpr char kPinUnlockKeyId[] = "7064";
constexpr char kRecordKeyId[] = "3000";
// Command word of the RTC key loading request.
constexpr char kRtcKeyCommandWord[] = "bc11101422299464";

// Safe-command descriptors (first byte, generation 1 / generation 2).
constexpr unsigned char kUnlockPinGen1 = 0x14;
constexpr unsigned char kUnlockPinGen2 = 0x92;
constexpr unsigned char kDeleteAppGen1 = 0x26;
constexpr unsigned char kDeleteAppGen2 = 0x99;
constexpr unsigned char kUpdateInvoType = 0x1E;
constexpr unsigned char kSendCtlData = 0x10;

// RTC module requests.
constexpr unsigned char kRtcLeadKeyState = 0x22;
constexpr unsigned char kRtcLeadProtected = 0x02;
constexpr unsigned char kRtcProtectedFrame = 0x81;
constexpr std::size_t kRtcFrame = 64;
constexpr std::size_t kRtcKeyStateAnswer = 34;
constexpr std::uint32_t kRtcRefusalBase = 0xFF00;

// Control data in mode 1: part A is 92 characters, the whole at most 2,146;
// the second part 14 and its factor 32 characters.
constexpr std::size_t kCtlPartA = 92;
constexpr std::size_t kCtlMaxData = 2146;
constexpr std::size_t kCtlSecondPart = 14;
constexpr std::size_t kCtlFactor = 32;
constexpr unsigned char kCtlTag = 0x06;

// The bytes of a hexadecimal text ((characters + 1) / 2), appended.
void AppendBytes(const char* text, std::size_t chars, std::vector<unsigned char>& out) {
    const std::size_t at = out.size();
    out.resize(at + (chars + 1) / 2, 0);
    HexToBytes(text, chars, out.data() + at);
}

// EncryptData of the proxy under a key identifier and a disk number; the
// bytes of its answer are appended to out. The proxy's code is kept as the
// last status; -4 when it is not 0 or the answer is not hexadecimal
// (0x80020005).
int EncryptToBytes(const char* keyId, const char* diskNumber, const char* data, const char* factor,
                   std::vector<unsigned char>& out) {
    const std::size_t pieces = std::strlen(data) / kProxyPieceLength + 1;
    std::vector<char> answer(pieces * (kProxyPieceLength + 3) + 1, '\0');
    if (StoreProxyResult(g_proxy.EncryptData(keyId, diskNumber, data, factor, answer.data(), answer.size())) != kOk)
        return kErrProxy;
    const std::size_t chars = std::strlen(answer.data());
    if (!IsHexText(answer.data(), chars)) {
        KeepStatus(kProxyBadLength);
        return kErrProxy;
    }
    AppendBytes(answer.data(), chars, out);
    return kOk;
}

// A protected record: descriptor bytes (the rest zero) and data.
int RunPackage(unsigned char diskType, std::initializer_list<unsigned char> descriptorBytes,
               const std::vector<unsigned char>& data) {
    unsigned char descriptor[kDescriptorLength] = {};
    std::size_t i = 0;
    for (unsigned char b : descriptorBytes) descriptor[i++] = b;
    return ExecuteDataPackage(diskType, descriptor, data.data(), data.size());
}

// ---------------------------------------------------------------- update key

// The disk is open; the module requests go through the RTC exports.
template <class Disk>
int LoadRtcKey(Disk& disk, unsigned char diskType, const char* keyId) {
    // The module's key state: a 34-byte answer with bit 0 of byte 1 set
    // means the key is there already.
    unsigned char request[kRtcFrame] = {0x0D};
    unsigned char lead = kRtcLeadKeyState;
    unsigned char answer[256] = {};
    int rc = TC_RTCOperate(diskType, kRtcFrame, request, &lead, answer);
    if (rc != kOk) return rc;
    if (lead == kRtcKeyStateAnswer && (answer[1] & 1) != 0) return kOk;

    // Only the keys 0, 1 and 2 exist; asked for after the key state, so that
    // a key the module already holds is reported as present.
    if (!IsDecimalText(keyId, 4)) return kErrArgument;
    const int number = (keyId[1] - '0') * 100 + (keyId[2] - '0') * 10 + (keyId[3] - '0');
    if (number > 2) return kErrArgument;
    const unsigned char keyNumber = static_cast<unsigned char>(number);

    char random[2 * 16 + 1] = {};
    rc = TC_GetRTCRand(diskType, random);
    if (rc != kOk) return rc;

    // The key text and the frame that carries it are wiped on every way out.
    char loaded[kWorkText] = {};
    const ScopedWipe wipeLoaded(loaded, sizeof loaded);
    unsigned char frame[kRtcFrame] = {kRtcProtectedFrame};
    const ScopedWipe wipeFrame(frame, sizeof frame);
    if (StoreProxyResult(g_proxy.LoadKey(keyNumber, disk.diskNumberText, kRtcKeyCommandWord, random, loaded,
                                         sizeof loaded)) != kOk)
        return kErrProxy;
    // "验证码" (10) and "密钥密文" (112): the 61 bytes of the frame.
    if (std::strlen(loaded) != 122 || !IsHexText(loaded, 122)) {
        KeepStatus(kProxyBadLength);
        return kErrProxy;
    }
    HexToBytes(loaded, 122, frame + 1);
    const std::uint32_t sum = ByteSum(frame, 62);
    frame[62] = static_cast<unsigned char>(sum >> 8);
    frame[63] = static_cast<unsigned char>(sum);
    SecureWipe(loaded, sizeof loaded);  // not needed past here

    lead = kRtcLeadProtected;
    std::memset(answer, 0, sizeof answer);
    rc = TC_RTCOperate(diskType, kRtcFrame, frame, &lead, answer);
    SecureWipe(frame, sizeof frame);
    if (rc != kOk) return rc;
    if (answer[0] == 'Y') return kOk;
    KeepStatus(kRtcRefusalBase + answer[1]);
    return kErrDevice;
}

template <class Disk>
int UpdateDiskKey(Disk& disk, unsigned char diskType, const char* keyId, const char* systemId,
                  const unsigned char factor[13]) {
    char factorHex[2 * 13 + 1] = {};
    BytesToHexText(factor, 13, factorHex);
    char challenge[2 * 256 + 1] = {};
    const int rc = TC_GetChallenge(diskType, 4, challenge);
    if (rc != kOk) return rc;
    const std::string header = std::string("84d4") + keyId + "1c";

    // The proxy's answer and its bytes are wiped on every way out.
    char answer[kWorkText] = {};
    const ScopedWipe wipeAnswer(answer, sizeof answer);
    unsigned char data[kWorkText / 2 + 1] = {};
    const ScopedWipe wipeData(data, sizeof data);
    if (StoreProxyResult(g_proxy.UpdateKey(keyId, systemId, disk.diskNumberText, header.c_str(), challenge,
                                           factorHex, answer, sizeof answer)) != kOk)
        return kErrProxy;
    const std::size_t chars = std::strlen(answer);
    if (!IsHexText(answer, chars)) {
        KeepStatus(kProxyBadLength);
        return kErrProxy;
    }
    HexToBytes(answer, chars, data);
    return StoreResult(disk.UpdateKey(data, chars / 2));
}

// The checks of TC_UpdateKey, all before the open test; packed: the factor's
// 13 bytes.
int UpdateKeyArguments(const char* keyId, const char* systemId, const char* factor, unsigned char packed[13]) {
    if (keyId == nullptr || systemId == nullptr || factor == nullptr) return kErrArgument;
    if (std::strlen(keyId) != 4 || std::strlen(factor) > 20) return kErrArgument;
    if (!IsProxyText(keyId) || !IsProxyText(systemId) || !IsProxyText(factor)) return kErrArgument;
    if (PackTaxNumber(factor, packed) != 0) return kErrArgument;
    return kOk;
}

// ---------------------------------------------------------------- control data

// The disk is open and the mode is 0 or 1.
int SendCtlDataBody(CTaxDiskV1& disk, unsigned char mode, const char* data, const char* secondPart,
                    const char* factor) {
    if (data == nullptr) return kErrArgument;
    const std::size_t chars = std::strlen(data);
    if (mode == 0) {
        // One send command: at most 65,536 bytes.
        if (chars == 0 || chars > 2 * kMaxDataLength || !IsHexText(data, chars)) return kErrArgument;
        std::vector<unsigned char> bytes;
        AppendBytes(data, chars, bytes);
        return StoreResult(disk.SendCtlData(bytes.data(), bytes.size()));
    }

    if (secondPart == nullptr || factor == nullptr) return kErrArgument;
    if (chars < kCtlPartA || chars > kCtlMaxData || !IsProxyText(data)) return kErrArgument;
    if (std::strlen(secondPart) != kCtlSecondPart || std::strlen(factor) != kCtlFactor) return kErrArgument;
    if (!IsProxyText(secondPart) || !IsProxyText(factor)) return kErrArgument;
    const std::string partA(data, kCtlPartA);
    const std::string partB(data + kCtlPartA);
    if (!partB.empty()) {
        // A tagged element: 0x06 and the number of bytes after these three
        // (high byte first).
        if (partB.size() < 6 || !IsHexText(partB.c_str(), partB.size())) return kErrArgument;
        unsigned char head[3] = {};
        HexToBytes(partB.c_str(), 6, head);
        const std::size_t length = (partB.size() - 6) / 2;
        if (head[0] != kCtlTag || static_cast<std::size_t>(head[1] * 256 + head[2]) != length) return kErrArgument;
    }

    const char* diskNumber = disk.diskNumberText;
    std::vector<unsigned char> payload;
    int rc = EncryptToBytes(kRecordKeyId, diskNumber, partA.c_str(), "", payload);
    if (rc != kOk) return rc;
    rc = EncryptToBytes(kRecordKeyId, diskNumber, secondPart, factor, payload);
    if (rc != kOk) return rc;
    if (!partB.empty()) {
        rc = EncryptToBytes(kRecordKeyId, diskNumber, partB.c_str(), "", payload);
        if (rc != kOk) return rc;
    }
    return RunPackage(0, {kSendCtlData}, payload);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_UpdateKey(unsigned char DiskType, const char* keyId, const char* systemId, const char* factor) {
    unsigned char packed[13] = {};
    return ExportOnDisk(
        DiskType, [&] { return UpdateKeyArguments(keyId, systemId, factor, packed); },
        [&](auto& disk) {
            if (keyId[0] == '0') return LoadRtcKey(disk, DiskType, keyId);  // an RTC key
            return UpdateDiskKey(disk, DiskType, keyId, systemId, packed);
        });
}

extern "C" TC_API int TC_CALL TC_UnlockPIN(unsigned char DiskType) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        const char* diskNumber = disk.diskNumberText;
        std::vector<unsigned char> encrypted;
        const int encryptedRc = EncryptToBytes(kPinUnlockKeyId, diskNumber, diskNumber, "", encrypted);
        if (encryptedRc != kOk) return encryptedRc;
        return RunPackage(DiskType, {IsFirstGeneration(disk) ? kUnlockPinGen1 : kUnlockPinGen2}, encrypted);
    });
}

extern "C" TC_API int TC_CALL TC_DeleteTaxApp(unsigned char DiskType, unsigned char app) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        return RunPackage(DiskType, {IsFirstGeneration(disk) ? kDeleteAppGen1 : kDeleteAppGen2, app}, {});
    });
}

extern "C" TC_API int TC_CALL TC_RegInvoType(unsigned char operation, const char* diskNumber, const char* invoiceKinds,
                                             const char* authorityCode, const char* taxNumber, char* out) {
    return Export([&] {
        if (operation < 1 || operation > 2 || !IsDecimalText(diskNumber, 12) || !IsTripletDigits(invoiceKinds, 0) ||
            !IsDigitId(authorityCode) || !IsShortPrintable(taxNumber) || !IsProxyText(taxNumber) || out == nullptr)
            return kErrArgument;
        const std::size_t n = std::strlen(authorityCode);
        const std::string authority =
            n == 9 ? "200" + std::string(authorityCode) : n == 11 ? "0" + std::string(authorityCode) : authorityCode;
        std::string taxHex;
        if (!TaxNumberToHex(taxNumber, taxHex)) return kErrArgument;
        char result[kWorkText] = {};
        if (StoreProxyResult(g_proxy.UpdateInvoiceType(diskNumber, authority.c_str(), taxHex.c_str(), invoiceKinds,
                                                       operation, result, sizeof result)) != kOk)
            return kErrProxy;
        std::memcpy(out, result, std::strlen(result) + 1);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_RegCompType(unsigned char operation, const char* taxNumber, const char* companyType,
                                             char* out) {
    return Export([&] {
        if (operation < 1 || operation > 2 || !IsShortPrintable(taxNumber) || !IsProxyText(taxNumber) ||
            companyType == nullptr || std::strlen(companyType) != 6 || !IsProxyText(companyType) || out == nullptr)
            return kErrArgument;
        std::string taxHex;
        if (!TaxNumberToHex(taxNumber, taxHex)) return kErrArgument;
        char result[kWorkText] = {};
        if (StoreProxyResult(g_proxy.RegisterCompanyType(taxHex.c_str(), companyType, operation, result,
                                                         sizeof result)) != kOk)
            return kErrProxy;
        std::memcpy(out, result, std::strlen(result) + 1);
        return kOk;
    });
}

// A closed disk is reported before the data's form is checked.
extern "C" TC_API int TC_CALL TC_UpdateInvoType(unsigned char invoiceType, unsigned char operation, const char* data) {
    return ExportOnV1([&] { return invoiceType == 0 || operation > 1 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) {
                          if (operation == 0 && (data == nullptr || data[0] == '\0' || !IsProxyText(data)))
                              return kErrArgument;
                          std::vector<unsigned char> payload;
                          if (operation == 0) {
                              const int rc = EncryptToBytes(kRecordKeyId, disk.diskNumberText, data, "", payload);
                              if (rc != kOk) return rc;
                          }
                          return RunPackage(0, {kUpdateInvoType, invoiceType, operation}, payload);
                      });
}

// A closed disk is reported before the data's form is checked.
extern "C" TC_API int TC_CALL TC_SendCtlData(unsigned char mode, const char* data, const char* secondPart, const char* factor) {
    return ExportOnV1([&] { return mode > 1 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return SendCtlDataBody(disk, mode, data, secondPart, factor); });
}

}  // namespace skp
