// RTC invoices and provisioning: records that the proxy protects for the
// disk's RTC module (invoice volumes, the clock, the taxpayer binding, its
// removal), the module's own invoice payloads, and their decryption.
#include <cstring>
#include <string>

#include "text/hex_text.h"
#include "interface/bounded_output.h"
#include "interface/export_frame.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "proxy/proxy_client.h"
#include "records/field_codec.h"
#include "rtc/rtc_frame.h"
#include "records/declaration_record.h"
#include "rtc/rtc_records.h"

namespace skp {

namespace {

// The proxy's protected frame: 61 bytes as 122 characters.
constexpr std::size_t kProtectedText = 2 * kRtcProtectedRoom;
// A stored payload: the 96-character encrypted record and the 16-character key part.
constexpr std::size_t kPayloadText = 2 * kRtcPlainRoom;
static_assert(kPayloadText + 1 == KAVRO_SKP_MAX_READ_RTC_INVOICE_OUT);
constexpr std::size_t kRecordText = 80;
constexpr std::size_t kSealedText = 96;
constexpr std::size_t kKeyText = 16;
constexpr std::uint32_t kWrongLength = kProxyBadLength;  // 0x80020005

bool HasLength(const char* text, std::size_t n) { return text != nullptr && std::strlen(text) == n; }


// One 64-byte frame to the module with the write lead byte; 'Y' in answer
// byte 0 is success, anything else a refusal with the reason in byte 1.
int SendWriteFrame(unsigned char diskType, unsigned char frame[kRtcFrameLength]) {
    unsigned char lead = kRtcLeadWrite;
    unsigned char answer[256] = {};
    const int rc = TC_RTCOperate(diskType, kRtcFrameLength, frame, &lead, answer);
    if (rc != kOk) return rc;
    if (answer[0] == kRtcYes) return kOk;
    KeepStatus(kRtcRefusalBase + answer[1]);
    return kErrDevice;
}

// The common tail of the protected writes: a fresh module random, the
// proxy's protected frame for it, the frame to the module.
int ProtectedWrite(const CTaxDisk& disk, unsigned char diskType, const std::string& commandWord,
                   const std::string& data, bool exactLength, int proxyFailure) {
    char random[33] = {};
    int rc = TC_GetRTCRand(diskType, random);
    if (rc != kOk) return rc;

    // Room for exactly one frame: a longer answer is refused by the client
    // with 0x80020005 instead of running over the frame.
    char sealed[kProtectedText + 1] = {};
    if (KeepStatus(g_proxy.ModuleSafeCommand(disk.diskNumberText, random, commandWord.c_str(), data.c_str(), 2,
                                             sealed, sizeof sealed)) != kProxyOk)
        return proxyFailure;
    const std::size_t n = std::strlen(sealed);
    if (exactLength && n != kProtectedText) {
        KeepStatus(kWrongLength);
        return kErrProxy;
    }
    unsigned char bytes[kRtcProtectedRoom] = {};
    HexToBytes(sealed, n, bytes);
    unsigned char frame[kRtcFrameLength];
    if (!BuildProtectedFrame(bytes, (n + 1) / 2, frame)) return kErrArgument;
    return SendWriteFrame(diskType, frame);
}

// Checks shared by the invoice-volume load and delete.
bool VolumeArguments(unsigned char kind, unsigned char count, const char* start) {
    return (kind == 1 || kind == 2) && count != 0 && HasLength(start, 8);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteRTCInvoice(unsigned char mode, const char* data) {
    const auto checks = [&] {
        if (mode > 1 || data == nullptr) return kErrArgument;
        if (mode == 1 && (!HasLength(data, kSealedText) || !IsProxyText(data))) return kErrArgument;
        if (mode == 0 && !HasLength(data, kPayloadText)) return kErrArgument;
        return kOk;
    };
    return ExportOnV1(checks, [&](CTaxDiskV1& disk) {
        std::string payload;
        if (mode == 1) {
            const std::string text(data);
            const std::string key = text.substr(kRecordText, kKeyText);
            std::string record;
            if (ParityRow(0, std::string_view(text).substr(0, kRecordText), record) != 0) return kErrDevice;
            char sealed[kSealedText + 1] = {};
            if (KeepStatus(g_proxy.ModuleSafeCommand(disk.diskNumberText, RtcInvoiceFactor(key).c_str(), "",
                                                     record.c_str(), 0, sealed, sizeof sealed)) != kProxyOk)
                return kErrProxy;
            // The payload must fill the frame exactly, or the stored record
            // could never be decrypted again.
            if (std::strlen(sealed) != kSealedText) {
                KeepStatus(kWrongLength);
                return kErrProxy;
            }
            payload = std::string(sealed) + key;
        } else {
            payload = data;
        }

        unsigned char bytes[kRtcPlainRoom] = {};
        HexToBytes(payload.c_str(), payload.size(), bytes);
        unsigned char frame[kRtcFrameLength];
        if (!BuildPlainFrame("SETIB", bytes, sizeof bytes, frame)) return kErrArgument;
        return SendWriteFrame(0, frame);
    });
}

extern "C" TC_API int TC_CALL TC_ReadRTCInvoice(unsigned char kind, unsigned char index, char* out) {
    return ExportOnV1([&] { return (kind != 1 && kind != 2) || index == 0 || out == nullptr ? kErrArgument : kOk; },
                      [&](CTaxDiskV1&) {
                          const unsigned char select[2] = {kind, index};
                          unsigned char frame[kRtcFrameLength];
                          if (!BuildPlainFrame("GETIB", select, sizeof select, frame)) return kErrArgument;
                          unsigned char lead = kRtcLeadRead;
                          unsigned char answer[256] = {};
                          const int rc = TC_RTCOperate(0, kRtcFrameLength, frame, &lead, answer);
                          if (rc != kOk) return rc;
                          if (answer[1] != kRtcYes) {
                              KeepStatus(kRtcRefusalBase + answer[1]);
                              return kErrDevice;
                          }
                          BytesToHexText(answer + 3, kRtcPlainRoom, out);
                          return kOk;
                      });
}

extern "C" TC_API int TC_CALL TC_LoadRTCInvoice(unsigned char kind, unsigned char count, const char* start, const char* code) {
    return ExportOnV1([&] { return !VolumeArguments(kind, count, start) || !HasLength(code, 32) ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) {
                          const std::string_view c(code);
                          std::string sealed;
                          if (ParityRow(0, LoadInvoiceRecord(kind, count, start, c.substr(0, 12), c.substr(12)),
                                        sealed) != 0)
                              return kErrArgument;
                          // A proxy failure is reported as -1 here.
                          return ProtectedWrite(disk, 0, kRtcWordLoadInvoice, sealed, false, kErrDevice);
                      });
}

extern "C" TC_API int TC_CALL TC_DeleteRTCInvoice(unsigned char kind, unsigned char count, const char* start) {
    return ExportOnV1([&] { return !VolumeArguments(kind, count, start) ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) {
                          std::string sealed;
                          if (ParityRow(0, DeleteInvoiceRecord(kind, count, start), sealed) != 0) return kErrArgument;
                          return ProtectedWrite(disk, 0, kRtcWordDeleteInvoice, sealed, false, kErrProxy);
                      });
}

extern "C" TC_API int TC_CALL TC_DecryptRTCInvoice(const char* diskNo, const char* secondDiskNo, const char* data, char* out) {
    return Export([&] {
        if (!IsDecimalText(diskNo, 12) || !HasLength(data, kPayloadText) || !IsProxyText(data) || out == nullptr)
            return kErrArgument;
        // With a second disk number the request names it, and the first
        // goes into the command word.
        const bool second = HasLength(secondDiskNo, 12);
        if (second && !IsProxyText(secondDiskNo)) return kErrArgument;
        const std::string text(data);
        const std::string sealed = text.substr(0, kSealedText);
        const std::string key = text.substr(kSealedText, kKeyText);

        char plain[kSealedText + 1] = {};
        if (KeepStatus(g_proxy.ModuleSafeCommand(second ? secondDiskNo : diskNo, RtcInvoiceFactor(key).c_str(),
                                                 second ? diskNo : "", sealed.c_str(), 1, plain, sizeof plain)) !=
            kProxyOk)
            return kErrProxy;
        if (std::strlen(plain) != kSealedText) {
            KeepStatus(kWrongLength);
            return kErrProxy;
        }
        std::string record;
        if (KeepStatus(static_cast<std::uint32_t>(ParityRow(1, plain, record))) != 0) return kErrProxy;
        return WriteBounded(record, out, KAVRO_SKP_MAX_DECRYPT_RTC_INVOICE_OUT);
    });
}

extern "C" TC_API int TC_CALL TC_InitializeRTC(unsigned char DiskType, const char* taxNo, const char* code) {
    unsigned char packed[13] = {};
    const auto checks = [&] {
        if (taxNo == nullptr || std::strlen(taxNo) > 20) return kErrArgument;
        if (PackTaxNumber(taxNo, packed) != 0) return kErrArgument;
        if (!HasLength(code, 8) || !IsProxyText(code)) return kErrArgument;
        return kOk;
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) {
        char taxHex[27];
        BytesToHexText(packed, sizeof packed, taxHex);
        return ProtectedWrite(disk, DiskType, kRtcWordInitialize, InitializeData(taxHex, code), true, kErrProxy);
    });
}

extern "C" TC_API int TC_CALL TC_DeleteRTC(unsigned char DiskType, const char* code) {
    return ExportOnDisk(
        DiskType, [&] { return !HasLength(code, 8) || !IsProxyText(code) ? kErrArgument : kOk; },
        [&](auto& disk) {
            return ProtectedWrite(disk, DiskType, DeleteRtcWord(disk.selectedApp), DeleteRtcData(code), true,
                                  kErrProxy);
        });
}

extern "C" TC_API int TC_CALL TC_SetClock(unsigned char DiskType, const char* clock) {
    // The record takes the last 12 of the 14 characters; a clock that makes
    // no record is refused before the open test.
    std::string sealed;
    const auto checks = [&] {
        if (!HasLength(clock, 14)) return kErrArgument;
        return ParityRow(0, ClockRecord(std::string_view(clock).substr(2)), sealed) != 0 ? kErrArgument : kOk;
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) {
        return ProtectedWrite(disk, DiskType, kRtcWordSetClock, sealed, true, kErrProxy);
    });
}

}  // namespace skp
