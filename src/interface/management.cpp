// Management and login data: the caller's items are packed into a
// tag-length-value record, encrypted by the proxy and executed on the disk
// as a safe command; one stored item is read back and unpacked.
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/bulk.h"
#include "interface/device_info.h"
#include "interface/globals.h"
#include "interface/safe_command.h"
#include "kavro_skp.h"
#include "records/declaration_record.h"
#include "records/tlv_record.h"

namespace {

constexpr char kRecordKeyId[] = "3000";
constexpr unsigned char kManageGen1 = 0x05;
constexpr unsigned char kManageGen2 = 0x85;
constexpr unsigned char kLoginInfo = 0x17;

CTaxDisk* OpenDiskOf(unsigned char diskType, int& result) {
    CTaxDisk* disk = SelectDisk(diskType);
    if (!disk) {
        result = kErrArgument;
        return nullptr;
    }
    if (!disk->IsOpen()) {
        result = kErrNotOpen;
        return nullptr;
    }
    return disk;
}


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
int EncryptAndExecute(unsigned char diskType, unsigned char command, const std::vector<unsigned char>& record) {
    std::vector<char> hex(2 * record.size() + 1);
    BytesToHexText(record.data(), record.size(), hex.data());
    // The proxy's result goes back into the 65,536-byte record buffer.
    std::vector<char> result(2 * kTlvRecordCapacity + 1, '\0');
    g_lastError = g_proxy.EncryptData(kRecordKeyId, SelectDisk(diskType)->diskNumberText, hex.data(), "", result.data(),
                                      result.size());
    if (g_lastError != 0) return kErrProxy;
    const std::size_t chars = std::strlen(result.data());
    if (!IsHexDigits(std::string_view(result.data(), chars))) {
        g_lastError = kProxyBadLength;
        return kErrProxy;
    }
    std::vector<unsigned char> data((chars + 1) / 2);
    HexToBytes(result.data(), chars, data.data());

    const unsigned char descriptor[kDescriptorLength] = {command};
    return ExecuteDataPackage(diskType, descriptor, data.data(), data.size());
}

int WriteManageData(unsigned char diskType, const char* text) {
    if (!text || !*text) return kErrArgument;
    std::vector<unsigned char> record;
    if (!Encode(diskType, text, record)) return kErrArgument;  // also a diskType other than 0 and 1
    int result = kOk;
    if (!OpenDiskOf(diskType, result)) return result;
    return EncryptAndExecute(diskType, diskType == 1 ? kManageGen2 : kManageGen1, record);
}

int ReadManageData(unsigned char diskType, unsigned char item, char* out) {
    if (!out) return kErrArgument;
    int result = kOk;
    if (!OpenDiskOf(diskType, result)) return result;
    std::vector<unsigned char> answer(kTlvRecordCapacity);
    std::size_t length = answer.size();
    const std::uint32_t status = diskType == 0 ? g_diskV1.ReadManageRecord(item, answer.data(), length)
                                               : g_diskV2.ReadManageRecord(item, answer.data(), length);
    if (StoreResult(status) != kOk) return kErrDevice;
    CByteString text;
    const std::uint8_t generation = diskType;
    if (length > answer.size() ||
        DecodeTlvRecord(&generation, answer.data(), static_cast<std::uint32_t>(length), text) != kTlvOk) {
        g_lastError = kNoDisk;  // 0xF101: the stored item does not have the expected form
        return kErrArgument;
    }
    std::memcpy(out, text.CStr(), text.Size() + 1);
    return kOk;
}

int UpdateLoginInfo(unsigned char diskType, unsigned char mode, const char* text) {
    if (mode > 1 || !text || !*text) return kErrArgument;
    const std::size_t n = std::strlen(text);
    // Mode 0 sends the hexadecimal text's bytes; mode 1 the encoded items.
    std::vector<unsigned char> record;
    if (mode == 0 && (n > 2 * kTlvRecordCapacity || !IsHexDigits(std::string_view(text, n)))) return kErrArgument;
    if (mode == 1 && !Encode(diskType, text, record)) return kErrArgument;
    int result = kOk;
    CTaxDisk* disk = OpenDiskOf(diskType, result);
    if (!disk) return result;
    if (mode == 1) return EncryptAndExecute(diskType, kLoginInfo, record);

    std::vector<unsigned char> bytes((n + 1) / 2);
    HexToBytes(text, n, bytes.data());
    const std::uint32_t status = diskType == 0 ? g_diskV1.UpdateLoginInfo(bytes.data(), bytes.size())
                                               : g_diskV2.UpdateLoginInfo(bytes.data(), bytes.size());
    return StoreResult(status);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteManageData(unsigned char diskType, char* text) {
    return GuardedExport([&] { return WriteManageData(diskType, text); });
}

extern "C" TC_API int TC_CALL TC_ReadManageData(unsigned char diskType, unsigned char item, char* out) {
    return GuardedExport([&] { return ReadManageData(diskType, item, out); });
}

extern "C" TC_API int TC_CALL TC_UpdateLoginInfo(unsigned char diskType, unsigned char mode, char* text) {
    return GuardedExport([&] { return UpdateLoginInfo(diskType, mode, text); });
}
