// Acting on issued invoices and on the invoice stock by invoice code and
// number: voiding, recording (directly or as a safe command), the status of
// one invoice, the section list, and deleting unused invoices. Codes and
// numbers are decimal at the interface and binary on the disk; the rest of
// each text is the disk's hexadecimal and passes unchanged.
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
#include "kavro_skp.h"
#include "proxy/proxy_client.h"
#include "records/field_codec.h"
#include "records/invoice_volume.h"

namespace skp {

namespace {

// The void request: 132 characters, code and number, 16 characters.
constexpr std::size_t kVoidHead = 132;
constexpr std::size_t kVoidTail = 16;
// Working buffers of the safe-command exports (characters with the NUL).
constexpr std::size_t kRecordListBuffer = 2048;
constexpr std::size_t kRecordAnswerBuffer = 2048;
constexpr std::size_t kDeleteRequestBuffer = 4096;
constexpr std::size_t kDeleteAnswerBuffer = 1024;
constexpr std::size_t kSectionBuffer = 65536;
// One command carries at most this many data bytes.
constexpr std::size_t kMaxSendBytes = 65536;
// Key identifier and descriptors of the safe commands.
constexpr char kRecordKeyId[] = "3000";
constexpr unsigned char kDescriptorRecord = 0x0B;
constexpr unsigned char kDescriptorDeleteUnused = 0x25;

// templateItems: codeRecLen, numberRecLen, codeTextLen, numberTextLen.
unsigned CodeRecLen() { return g_diskV1.templateItems[0]; }
unsigned NumberRecLen() { return g_diskV1.templateItems[1]; }
unsigned CodeTextLen() { return g_diskV1.templateItems[2]; }
unsigned NumberTextLen() { return g_diskV1.templateItems[3]; }

std::vector<unsigned char> TextBytes(const CByteString& text) {
    std::vector<unsigned char> bytes((text.Size() + 1) / 2 + 1, 0);
    HexToBytes(text.CStr(), text.Size(), bytes.data());
    bytes.resize((text.Size() + 1) / 2);
    return bytes;
}

// EncryptData under the record key for the generation-1 disk, then the data
// package of the encrypted bytes and the safe command (as TC_ExeSafeCmd).
// roundUp: the proxy's answer gives (characters + 1) / 2 bytes, else
// characters / 2.
int SafeRecord(const CTaxDiskV1& disk, const CByteString& data, std::size_t answerRoom, bool roundUp,
               unsigned char descriptorByte) {
    std::vector<char> answer(answerRoom, '\0');
    if (StoreProxyResult(g_proxy.EncryptData(kRecordKeyId, disk.diskNumberText, data.CStr(), "", answer.data(),
                                             answer.size())) != kOk)
        return kErrProxy;

    const std::size_t chars = std::strlen(answer.data());
    const std::size_t count = roundUp ? (chars + 1) / 2 : chars / 2;
    std::vector<unsigned char> encrypted(count + 1, 0);
    HexToBytes(answer.data(), roundUp ? chars : 2 * count, encrypted.data());

    unsigned char descriptor[kDescriptorLength] = {};
    descriptor[0] = descriptorByte;
    return ExecuteDataPackage(0, descriptor, encrypted.data(), count);
}

int BlankoutInvo(CTaxDiskV1& disk, const char* request) {
    CByteString text(request);
    if (text.Size() != kVoidHead + 2u * (CodeTextLen() + NumberTextLen()) + kVoidTail) return kErrArgument;
    const InvoTemplate t = CachedTemplate();
    std::uint32_t pos = kVoidHead;
    if (PackCodeNumber(&t, text, pos) != 0) return kErrArgument;
    const std::vector<unsigned char> bytes = TextBytes(text);
    return StoreResult(disk.VoidInvoice(bytes.data(), bytes.size()));
}

int RecordInvo(CTaxDiskV1& disk, unsigned char recordMode, const char* records) {
    if (!records || records[0] == '\0') return kErrArgument;
    CByteString text(records);

    if (recordMode != 1) {
        // More than one command can carry is refused before anything is sent.
        if ((text.Size() + 1) / 2 > kMaxSendBytes) return kErrArgument;
        const std::vector<unsigned char> bytes = TextBytes(text);
        return StoreResult(disk.RecordInvoice(recordMode == 0 ? 0 : 1, bytes.data(), bytes.size()));
    }

    const InvoTemplate t = CachedTemplate();
    if (PackCodeNumberList(&t, text) != kListOk) return kErrArgument;
    // The converted list lives in a 2,048-byte buffer; its characters go into
    // a proxy message element as they stand.
    if (text.Size() + 1 > kRecordListBuffer || !IsProxyText(text.CStr())) return kErrArgument;
    return SafeRecord(disk, text, kRecordAnswerBuffer, true, kDescriptorRecord);
}

// The code and number must have the cached template's text lengths.
int InvoStatusArguments(const char* code, const char* number, const char* status) {
    if (!code || !number || !status) return kErrArgument;
    if (std::strlen(code) != 2u * CodeTextLen() || std::strlen(number) != 2u * NumberTextLen())
        return kErrArgument;
    return kOk;
}

int GetInvoStatus(CTaxDiskV1& disk, const char* code, const char* number, char* status) {
    CByteString text(code);
    text.Append(std::string_view(number));
    const InvoTemplate t = CachedTemplate();
    std::uint32_t pos = 0;
    if (PackCodeNumber(&t, text, pos) != 0) return kErrArgument;
    const std::vector<unsigned char> bytes = TextBytes(text);
    if (StoreResult(disk.GetInvoiceStatus(bytes.data(), bytes.size())) != kOk) return kErrDevice;

    std::string answer;
    const int fetched = FetchExeResult(disk, answer);
    if (fetched != kOk) return fetched;
    return WriteBounded(answer, status, KAVRO_SKP_MAX_GET_INVO_STATUS_OUT);
}

int QueryInvoSection(CTaxDiskV1& disk, unsigned char section, char* list) {
    std::vector<unsigned char> answer(kSectionBuffer, 0);
    std::size_t length = answer.size();
    if (StoreResult(disk.QueryInvoiceSection(section, answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) length = answer.size();

    std::string hex(2 * length + 1, '\0');
    BytesToHexText(answer.data(), length, hex.data());
    hex.resize(2 * length);
    CByteString text(hex);
    const InvoTemplate t = CachedTemplate();
    if (UnpackSectionList(&t, text) != kListOk) return MalformedAnswer();
    return WriteBounded(text.View(), list, KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT);
}

int DeleteUnusedInvo(const CTaxDiskV1& disk, unsigned char deleteMode, const char* request) {
    CByteString data;
    if (deleteMode == 0) {
        if (!request || request[0] == '\0') return kErrArgument;
        CByteString text(request);
        const InvoTemplate t = CachedTemplate();
        std::uint32_t pos = 0;
        if (PackCodeNumber(&t, text, pos) != 0) return kErrArgument;
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02x", CodeRecLen() + NumberRecLen());
        data.Assign(prefix);
        data.Append(text.View());
        // The request data live in a 4,096-byte buffer and go into a proxy
        // message element as they stand.
        if (data.Size() + 1 > kDeleteRequestBuffer || !IsProxyText(data.CStr())) return kErrArgument;
    } else {
        data.Assign("01FF");  // every unused invoice; the request text is not read
    }
    return SafeRecord(disk, data, kDeleteAnswerBuffer, false, kDescriptorDeleteUnused);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_BlankoutInvo(const char* request) {
    return ExportOnV1([&] { return !request ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return BlankoutInvo(disk, request); });
}

extern "C" TC_API int TC_CALL TC_RecordInvo(unsigned char recordMode, const char* records) {
    return ExportOnV1([&] { return recordMode > 2 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return RecordInvo(disk, recordMode, records); });
}

extern "C" TC_API int TC_CALL TC_GetInvoStatus(const char* code, const char* number, char* status) {
    return ExportOnV1([&] { return InvoStatusArguments(code, number, status); },
                      [&](CTaxDiskV1& disk) { return GetInvoStatus(disk, code, number, status); });
}

extern "C" TC_API int TC_CALL TC_QueryInvoSection(unsigned char section, char* list) {
    return ExportOnV1([&] { return section > 2 || !list ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return QueryInvoSection(disk, section, list); });
}

extern "C" TC_API int TC_CALL TC_DeleteUnusedInvo(unsigned char deleteMode, const char* request) {
    return ExportOnV1([&] { return deleteMode > 1 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return DeleteUnusedInvo(disk, deleteMode, request); });
}

}  // namespace skp
