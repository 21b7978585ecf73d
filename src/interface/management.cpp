// Management and login data: the caller's items are packed into a
// tag-length-value record, encrypted by the proxy and executed on the disk
// as a safe command; one stored item is read back and unpacked.
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/bulk.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "interface/safe_command.h"
#include "kavro_skp.h"
#include "records/declaration_record.h"
#include "records/tlv_record.h"

namespace skp {

namespace {

constexpr char kRecordKeyId[] = "3000";
constexpr unsigned char kManageGen1 = 0x05;
constexpr unsigned char kManageGen2 = 0x85;
constexpr unsigned char kLoginInfo = 0x17;

// Encodes the caller's items; false for a text the encoder refuses.
bool Encode(unsigned char diskType, const char* text, std::vector<unsigned char>& record) {
    record.assign(kTlvRecordCapacity, 0);
    std::uint32_t length = 0;
    const std::uint8_t generation = diskType;
    if (EncodeTlvRecord(&generation, CByteString(text), record.data(), record.size(), length) != kTlvOk) return false;
    record.resize(length);
    return true;
}

// The record encrypted by the proxy, in a data package with `command` in
// its descriptor, run as a safe command on the disk.
int EncryptAndExecute(unsigned char diskType, const char* diskNumber, unsigned char command,
                      const std::vector<unsigned char>& record) {
    std::vector<char> hex(2 * record.size() + 1);
    BytesToHexText(record.data(), record.size(), hex.data());
    // The proxy's result goes back into the 65,536-byte record buffer.
    std::vector<char> result(2 * kTlvRecordCapacity + 1, '\0');
    if (StoreProxyResult(g_proxy.EncryptData(kRecordKeyId, diskNumber, hex.data(), "", result.data(),
                                             result.size())) != kOk)
        return kErrProxy;
    const std::size_t chars = std::strlen(result.data());
    if (!IsHexDigits(std::string_view(result.data(), chars))) {
        KeepStatus(kProxyBadLength);
        return kErrProxy;
    }
    std::vector<unsigned char> data((chars + 1) / 2);
    HexToBytes(result.data(), chars, data.data());

    const unsigned char descriptor[kDescriptorLength] = {command};
    return ExecuteDataPackage(diskType, descriptor, data.data(), data.size());
}

template <class Disk>
int ReadManageData(Disk& disk, unsigned char diskType, unsigned char item, char* out) {
    std::vector<unsigned char> answer(kTlvRecordCapacity);
    std::size_t length = answer.size();
    if (StoreResult(disk.ReadManageRecord(item, answer.data(), length)) != kOk) return kErrDevice;
    CByteString text;
    const std::uint8_t generation = diskType;
    if (length > answer.size() ||
        DecodeTlvRecord(&generation, answer.data(), static_cast<std::uint32_t>(length), text) != kTlvOk)
        return MalformedAnswer();  // the stored item does not have the expected form
    return WriteBounded(text.View(), out, KAVRO_SKP_MAX_READ_MANAGE_DATA_OUT);
}

// Mode 0 sends the hexadecimal text's bytes; mode 1 the encoded items.
template <class Disk>
int UpdateLoginInfo(Disk& disk, unsigned char diskType, unsigned char mode, const char* text,
                    const std::vector<unsigned char>& record) {
    if (mode == 1) return EncryptAndExecute(diskType, disk.diskNumberText, kLoginInfo, record);
    const std::size_t n = std::strlen(text);
    std::vector<unsigned char> bytes((n + 1) / 2);
    HexToBytes(text, n, bytes.data());
    return StoreResult(disk.UpdateLoginInfo(bytes.data(), bytes.size()));
}

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteManageData(unsigned char diskType, const char* text) {
    std::vector<unsigned char> record;
    const auto checks = [&] {
        if (!text || !*text) return kErrArgument;
        return Encode(diskType, text, record) ? kOk : kErrArgument;  // also a diskType other than 0 and 1
    };
    return ExportOnDisk(diskType, checks, [&](auto& disk) {
        return EncryptAndExecute(diskType, disk.diskNumberText, IsFirstGeneration(disk) ? kManageGen1 : kManageGen2,
                                 record);
    });
}

extern "C" TC_API int TC_CALL TC_ReadManageData(unsigned char diskType, unsigned char item, char* out) {
    return ExportOnDisk(
        diskType, [&] { return !out ? kErrArgument : kOk; },
        [&](auto& disk) { return ReadManageData(disk, diskType, item, out); });
}

extern "C" TC_API int TC_CALL TC_UpdateLoginInfo(unsigned char diskType, unsigned char mode, const char* text) {
    std::vector<unsigned char> record;
    const auto checks = [&] {
        if (mode > 1 || !text || !*text) return kErrArgument;
        const std::size_t n = std::strlen(text);
        if (mode == 0 && (n > 2 * kTlvRecordCapacity || !IsHexDigits(std::string_view(text, n)))) return kErrArgument;
        if (mode == 1 && !Encode(diskType, text, record)) return kErrArgument;
        return kOk;
    };
    return ExportOnDisk(diskType, checks,
                        [&](auto& disk) { return UpdateLoginInfo(disk, diskType, mode, text, record); });
}

}  // namespace skp
