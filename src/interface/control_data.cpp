// Control data and distributed invoices of a generation-2 transfer disk:
// control data kept for other disks, invoice volumes written, queried,
// deleted, handed out, asked back and revoked.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/bulk.h"
#include "device/scsi_device.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "interface/safe_command.h"
#include "interface/text_checks.h"
#include "kavro_skp.h"
#include "records/control_record.h"
#include "records/declaration_record.h"
#include "records/number_base.h"

namespace skp {

namespace {

// Turns the text arguments of the exported calls into binary requests for the open generation-2
// disk and turns its answers back into text. An exported function passes a lambda to ExportOnV2,
// which supplies the disk to a worker of the same name in the unnamed namespace; the worker checks
// and converts its arguments before anything reaches the device. Writing control data and writing
// or deleting volumes go through proxy encryption and a data package, while the other operations
// call a method of the disk object. The workers share the last status, set by KeepStatus and the
// Store functions, and the module-wide field layout, which a call replaces when it parses its own.
constexpr char kKeyId[] = "3000";
constexpr std::size_t kAnswerBuffer = 65536;
// Ties the binary buffer to the public output size: 65536 bytes make 131072 hexadecimal
// characters, and the terminator brings that to 131073. Changing one without the other stops the
// build instead of overrunning a caller's buffer.
static_assert(2 * kAnswerBuffer + 1 == KAVRO_SKP_MAX_ANSWER_OUT);
constexpr std::size_t kCtlBuffer = 1024;          // encrypted data, dispersed key, combined text
constexpr std::size_t kCtlDataLength = 92;
constexpr std::size_t kClockFactorLength = 32;
constexpr std::size_t kMaxSendText = 2 * kPieceLength;  // hexadecimal text of one send
constexpr unsigned char kWriteCtlCommand = 0x8D;
constexpr unsigned char kWriteVolumesCommand = 0x9E;
constexpr unsigned char kDeleteVolumesCommand = 0x9F;

// Copies the terminator too and knows no limit, so the caller's buffer must hold size() + 1
// characters. Texts that could outgrow the output go through WriteBounded instead.
void WriteText(const std::string& text, char* out) { std::memcpy(out, text.c_str(), text.size() + 1); }

bool IsHex(const char* text) { return text && IsHexDigits(text); }

// A 12-digit disk number as the 6 bytes its digits make as hexadecimal.
bool DiskKey(const char* targetDisk, unsigned char key[6]) {
    // The digits are packed, not converted as a number: "123456789012" becomes 12 34 56 78 90 12.
    // The decimal test comes first because the key has room for 6 bytes only, and a longer text
    // would write past it.
    if (!IsDecimalText(targetDisk, 12)) return false;
    std::uint32_t n = 0;
    ParseHexText(targetDisk, n, key);
    return n == 6;
}

// Even or odd hexadecimal text -> bytes (an odd text is read with a "0" in front).
std::vector<unsigned char> Bytes(const std::string& hex) {
    // The extra byte leaves room for the odd case: "abc" has 3 / 2 + 1 = 2 bytes, 0A BC. For an
    // even text it is surplus, and the resize to the parsed count drops it.
    std::vector<unsigned char> out(hex.size() / 2 + 1);
    std::uint32_t n = 0;
    ParseHexText(hex.c_str(), n, out.data());
    out.resize(n);
    return out;
}

// The count goes in as bytes and is expected back as characters, since the resize uses it to cut
// off the terminator, for which the string is made one character longer.
std::string LowerHex(const unsigned char* bytes, std::size_t n) {
    std::string out(2 * n + 1, '\0');
    std::uint32_t length = static_cast<std::uint32_t>(n);
    HexTextLower(length, bytes, out.data());
    out.resize(length);
    return out;
}

// Proxy encryption of a hexadecimal text under key "3000" and the open
// disk's number; the result must be hexadecimal text of at most room - 1
// characters.
std::uint32_t Encrypt(const CTaxDiskV2& disk, const std::string& data, const char* factor, std::size_t room,
                      std::string& result) {
    std::vector<char> buffer(room, '\0');
    std::uint32_t code =
        g_proxy.EncryptData(kKeyId, disk.diskNumberText, data.c_str(), factor, buffer.data(), buffer.size());
    // A proxy call that reports success but leaves something other than hexadecimal digits is
    // turned into a failure here, because the callers feed the result to Bytes. On any failure
    // result is left untouched.
    if (code == 0 && !IsHexDigits(buffer.data())) code = kProxyBadLength;
    if (code == 0) result.assign(buffer.data());
    return code;
}

// The bytes in a data package with the descriptor, as a safe command.
int ExecutePackage(const unsigned char descriptor[kDescriptorLength], const std::vector<unsigned char>& data) {
    return ExecuteDataPackage(1, descriptor, data.data(), data.size());
}

// Builds one package from four parts in a fixed order: target disk number, item as two digits,
// encrypted control data, dispersed key. The target number also serves as the encryption factor
// and as the first input of the key dispersal. A proxy failure is kept as the last status and
// reported as kErrDevice, unlike in DeleteInvoInfo, which returns kErrProxy.
int WriteCtlData(CTaxDiskV2& disk, const char* targetDisk, unsigned char item, const char* ctlData,
                 const char* clockFactor) {
    if (!IsDecimalText(targetDisk, 12) || !IsHex(ctlData) || std::strlen(ctlData) != kCtlDataLength ||
        !IsHex(clockFactor) || std::strlen(clockFactor) != kClockFactorLength)
        return kErrArgument;

    std::string encrypted;
    if (KeepStatus(Encrypt(disk, ctlData, targetDisk, kCtlBuffer, encrypted)) != 0) return kErrDevice;
    std::vector<char> key(kCtlBuffer, '\0');
    std::uint32_t code = g_proxy.DisperseKey(targetDisk, disk.diskNumberText, clockFactor, key.data(), key.size());
    if (code == 0 && !IsHexDigits(key.data())) code = kProxyBadLength;
    if (KeepStatus(code) != 0) return kErrDevice;

    char itemText[3];
    std::snprintf(itemText, sizeof itemText, "%02x", item);
    const std::string text = std::string(targetDisk) + itemText + encrypted + key.data();
    // Both answers can fit their own 1024-character buffers and still be too long together. The
    // disk number and item take 14 characters, so with a limit of 1023 the two answers may have
    // 1009 between them.
    if (text.size() >= kCtlBuffer) {
        KeepStatus(kProxyBadLength);  // the answers do not fit the combined text
        return kErrDevice;
    }
    // The remaining descriptor bytes are zero through aggregate initialisation.
    const unsigned char descriptor[kDescriptorLength] = {kWriteCtlCommand};
    return ExecutePackage(descriptor, Bytes(text));
}

// Index 0 is refused here, before the disk is asked. The output must have room for twice the
// answer length plus the terminator.
int ReadCtlData(CTaxDiskV2& disk, const char* targetDisk, unsigned char index, char* out) {
    unsigned char key[6];
    if (!DiskKey(targetDisk, key) || index == 0) return kErrArgument;
    std::vector<unsigned char> answer(kAnswerBuffer);
    std::size_t length = answer.size();
    if (StoreResult(disk.ReadCtlData(key, index, answer.data(), length)) != kOk) return kErrDevice;
    // The length goes in as the buffer's capacity and comes back as the answer's size. A larger
    // value than the capacity must stop here, or the conversion would read past the buffer.
    if (length > answer.size()) return MalformedAnswer();
    BytesToHexText(answer.data(), length, out);
    return kOk;
}

int DeleteCtlData(CTaxDiskV2& disk, const char* targetDisk, unsigned char index) {
    unsigned char key[6];
    if (!DiskKey(targetDisk, key) || index == 0) return kErrArgument;
    return StoreResult(disk.DeleteCtlData(key, index));
}

// Kind 0 returns the answer as plain hexadecimal text; any other kind has it expanded into a
// readable volume list. The expansion can fail after a successful device call, and then its result
// replaces the device status and the call returns kErrArgument.
int QueryInvoInfo(CTaxDiskV2& disk, unsigned char kind, char* out) {
    std::vector<unsigned char> answer(kAnswerBuffer);
    std::size_t length = answer.size();
    if (StoreResult(disk.QueryDistributedInvoices(kind, answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) return MalformedAnswer();
    if (kind == 0) {
        BytesToHexText(answer.data(), length, out);
        return kOk;
    }
    // The expansion's own result is the last status; it empties the output first.
    std::string list;
    const int expanded = ExpandVolumeList(1, LowerHex(answer.data(), length), list);
    KeepStatus(static_cast<std::uint32_t>(expanded));
    if (expanded == 0) return WriteBounded(list, out, KAVRO_SKP_MAX_BSP_QUERY_INVO_INFO_OUT);
    WriteText(list, out);
    return kErrArgument;
}

// The layout text parsed into the module-wide table and as bytes.
bool Layout(const char* layout, FieldLayoutTable& table, std::vector<unsigned char>& bytes) {
    // Parsing overwrites the module-wide table, so the result is copied into the caller's table
    // straight away and the worker no longer depends on the shared one.
    if (!layout || ParseFieldLayout(layout) != 0) return false;
    table = CurrentFieldLayout();
    bytes = Bytes(layout);
    // WriteInvoInfo reads bytes up to t[12], so at least 13 bytes are needed. DeleteInvoInfo uses
    // only t[3] but is held to the same minimum.
    return bytes.size() > 12;
}

// The layout is used twice: its table drives the compaction of the list, and selected raw bytes of
// it go into the descriptor. The compacted list must fit one send, as nothing here splits it.
int WriteInvoInfo(CTaxDiskV2& disk, const char* layout, const char* list) {
    FieldLayoutTable table;
    std::vector<unsigned char> t;
    if (!Layout(layout, table, t) || !list) return kErrArgument;
    const unsigned char descriptor[kDescriptorLength] = {kWriteVolumesCommand, t[3], t[8], t[12], t[7], t[11]};
    std::string compact;
    if (CompactVolumeList(table, list, compact) != 0) return kErrArgument;
    if (compact.size() > kMaxSendText || !IsHexDigits(compact)) return kErrArgument;

    std::string encrypted;
    // The room allows encrypted text up to twice the longest plain text, plus the terminator.
    if (KeepStatus(Encrypt(disk, compact, "", 2 * kMaxSendText + 1, encrypted)) != 0) return kErrDevice;
    return ExecutePackage(descriptor, Bytes(encrypted));
}

// Mode 1 takes no item and sends a fixed body; mode 0 converts one item with the layout and puts
// its byte count in front. Modes above 1 are refused.
int DeleteInvoInfo(CTaxDiskV2& disk, const char* layout, unsigned char mode, const char* item) {
    FieldLayoutTable table;
    std::vector<unsigned char> t;
    if (!Layout(layout, table, t) || mode > 1) return kErrArgument;
    const unsigned char descriptor[kDescriptorLength] = {kDeleteVolumesCommand, t[3]};

    std::string data;
    if (mode == 1) {
        if (item && *item) return kErrArgument;
        // Has the same form as the other branch: a count byte of 01, then the single byte FF.
        data = "01FF";
    } else {
        CByteString pair;
        if (!item || ConvertFieldPair(table, 0, item, pair) != 0) return kErrArgument;
        // The count travels as one byte, so a pair of more than 255 bytes cannot be described. A
        // pair of 6 characters is 3 bytes and gives "03" followed by the pair.
        if (!IsHexDigits(pair.View()) || pair.Size() / 2 > 0xFF) return kErrArgument;
        char count[3];
        std::snprintf(count, sizeof count, "%02x", static_cast<unsigned>(pair.Size() / 2));
        data = std::string(count) + pair.Str();
    }
    std::string encrypted;
    if (StoreProxyResult(Encrypt(disk, data, "", 2 * kAnswerBuffer + 1, encrypted)) != kOk) return kErrProxy;
    return ExecutePackage(descriptor, Bytes(encrypted));
}

// The section is converted to hexadecimal text with mode 0 for the request, and the answer is
// converted back with mode 1. An answer that does not convert is treated as a malformed one, not
// as an argument error.
int DispInvoInfo(CTaxDiskV2& disk, const char* targetDisk, unsigned char selector, const char* section, char* out) {
    unsigned char key[6];
    std::string s;
    if (!DiskKey(targetDisk, key) || !section || ConvertSectionRecord(0, section, s) != 0 || !IsHexDigits(s))
        return kErrArgument;
    const std::vector<unsigned char> request = Bytes(s);
    std::vector<unsigned char> answer(kAnswerBuffer);
    std::size_t length = answer.size();
    if (StoreResult(disk.HandOutDistributedInvoices(selector, key, request.data(), request.size(), answer.data(),
                                                    length)) != kOk)
        return kErrDevice;
    std::string text;
    // The length test has to stay first: the short circuit keeps LowerHex from reading beyond the
    // answer buffer.
    if (length > answer.size() || ConvertSectionRecord(1, LowerHex(answer.data(), length), text) != 0)
        return MalformedAnswer();
    return WriteBounded(text, out, KAVRO_SKP_MAX_BSP_DISP_INVO_INFO_OUT);
}

int QueryLastDispInvo(CTaxDiskV2& disk, unsigned char selector, char* out) {
    std::vector<unsigned char> answer(kAnswerBuffer);
    std::size_t length = answer.size();
    if (StoreResult(disk.QueryLastDistributedInvoice(selector, answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) return MalformedAnswer();
    // The conversion's own result is the last status.
    std::string text;
    // Here the conversion result is kept as the status whether or not it succeeded, and a failure
    // gives kErrArgument; DispInvoInfo reports the same failure through MalformedAnswer.
    const int converted = ConvertSectionRecord(1, LowerHex(answer.data(), length), text);
    KeepStatus(static_cast<std::uint32_t>(converted));
    if (converted != 0) return kErrArgument;
    return WriteBounded(text, out, KAVRO_SKP_MAX_QUERY_LAST_DISP_INVO_OUT);
}

int ReqRetrInvo(CTaxDiskV2& disk, const char* targetDisk, unsigned char selector, const char* section, char* out) {
    unsigned char key[6];
    std::string s;
    if (!DiskKey(targetDisk, key) || selector == 0 || !section || ConvertSectionRecord(2, section, s) != 0 ||
        !IsHexDigits(s))
        return kErrArgument;
    unsigned char lengths[4];
    // The four bytes come from the first 8 characters of the caller's section, not from the
    // converted text, and go to the disk beside the request. Reading them must wait for the
    // conversion, since nothing else here checks that the section is that long.
    HexToBytes(section, 8, lengths);  // cb, nb, cd, nd (checked by the conversion)
    const std::vector<unsigned char> request = Bytes(s);
    std::vector<unsigned char> answer(kAnswerBuffer);
    std::size_t length = answer.size();
    if (StoreResult(disk.RequestReturnedInvoices(selector, key, lengths, request.data(), request.size(),
                                                 answer.data(), length)) != kOk)
        return kErrDevice;
    if (length > answer.size()) return MalformedAnswer();
    WriteText(LowerHex(answer.data(), length), out);
    return kOk;
}

// The data must be non-empty hexadecimal text that fits one send, at most kPieceLength bytes. It
// goes to the disk as given, without proxy encryption.
int RevokeInvoInfo(CTaxDiskV2& disk, const char* targetDisk, unsigned char selector, const char* data) {
    unsigned char key[6];
    if (!DiskKey(targetDisk, key) || !IsHex(data) || !*data || std::strlen(data) > kMaxSendText) return kErrArgument;
    const std::vector<unsigned char> bytes = Bytes(data);
    return StoreResult(disk.RevokeDistributedInvoices(selector, key, bytes.data(), bytes.size()));
}

// An output text that must be given; checked before the open test.
int OutputGiven(const char* out) { return out ? kOk : kErrArgument; }

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteCtlData(const char* targetDisk, unsigned char item, const char* ctlData, const char* clockFactor) {
    return ExportOnV2([&](CTaxDiskV2& disk) { return WriteCtlData(disk, targetDisk, item, ctlData, clockFactor); });
}

// The output is emptied in the checks, so a later failure, including a disk that is not open,
// leaves the caller with an empty text.
extern "C" TC_API int TC_CALL TC_ReadCtlData(const char* targetDisk, unsigned char index, char* out) {
    const auto checks = [&] {
        if (!out) return kErrArgument;
        out[0] = '\0';
        return kOk;
    };
    return ExportOnV2(checks, [&](CTaxDiskV2& disk) { return ReadCtlData(disk, targetDisk, index, out); });
}

extern "C" TC_API int TC_CALL TC_DeleteCtlData(const char* targetDisk, unsigned char index) {
    return ExportOnV2([&](CTaxDiskV2& disk) { return DeleteCtlData(disk, targetDisk, index); });
}

// The check only tests the pointer. When the disk reports an error the output keeps its earlier
// content, so callers must look at the return code first.
extern "C" TC_API int TC_CALL TC_BspQueryInvoInfo(unsigned char kind, char* out) {
    return ExportOnV2([&] { return OutputGiven(out); },
                      [&](CTaxDiskV2& disk) { return QueryInvoInfo(disk, kind, out); });
}

extern "C" TC_API int TC_CALL TC_BspWriteInvoInfo(const char* layout, const char* list) {
    return ExportOnV2([&](CTaxDiskV2& disk) { return WriteInvoInfo(disk, layout, list); });
}

extern "C" TC_API int TC_CALL TC_BspDeleteInvoInfo(const char* layout, unsigned char mode, const char* item) {
    return ExportOnV2([&](CTaxDiskV2& disk) { return DeleteInvoInfo(disk, layout, mode, item); });
}

extern "C" TC_API int TC_CALL TC_BspDispInvoInfo(const char* targetDisk, unsigned char selector, const char* section, char* out) {
    return ExportOnV2([&] { return OutputGiven(out); },
                      [&](CTaxDiskV2& disk) { return DispInvoInfo(disk, targetDisk, selector, section, out); });
}

extern "C" TC_API int TC_CALL TC_BspReqRetrInvo(const char* targetDisk, unsigned char selector, const char* section, char* out) {
    return ExportOnV2([&] { return OutputGiven(out); },
                      [&](CTaxDiskV2& disk) { return ReqRetrInvo(disk, targetDisk, selector, section, out); });
}

extern "C" TC_API int TC_CALL TC_BspRevokeInvoInfo(const char* targetDisk, unsigned char selector, const char* data) {
    return ExportOnV2([&](CTaxDiskV2& disk) { return RevokeInvoInfo(disk, targetDisk, selector, data); });
}

extern "C" TC_API int TC_CALL TC_QueryLastDispInvo(unsigned char selector, char* out) {
    return ExportOnV2([&] { return OutputGiven(out); },
                      [&](CTaxDiskV2& disk) { return QueryLastDispInvo(disk, selector, out); });
}

}  // namespace skp
