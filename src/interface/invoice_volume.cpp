// Moving invoice volumes: writing volume data to the disk (one volume, a
// list, or a list protected by a digest that the proxy encrypts), returning
// bought invoices, and reading the last returned invoices. Codes and numbers
// are decimal at the interface and binary on the disk.
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/scsi_device.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "proxy/proxy_client.h"
#include "records/field_codec.h"
#include "records/invoice_volume.h"

namespace skp {

namespace {

constexpr unsigned char kVolumeSingle = 0x00;
constexpr unsigned char kVolumeList = 0x01;
constexpr unsigned char kVolumeProtectedList = 0x40;
constexpr std::size_t kVolumeListHead = 64;  // characters before the count of a plain list
constexpr std::size_t kVolumeCount = 8;      // characters of the count / the 4 bytes after a single volume
constexpr std::size_t kDigestAnswerBuffer = 256;  // the proxy's encrypted digest block, with the NUL
constexpr std::size_t kReturnRequestBuffer = 4096;  // bytes of the return request
constexpr std::size_t kLastReturnedBuffer = 4096;   // bytes of the last returned invoices answer
constexpr char kVolumeKeyId[] = "3000";

std::vector<unsigned char> HexBytes(const CByteString& text, std::size_t count) {
    std::vector<unsigned char> bytes(count + 1, 0);
    HexToBytes(text.CStr(), 2 * count <= text.Size() ? 2 * count : text.Size(), bytes.data());
    bytes.resize(count);
    return bytes;
}

// Returned-invoice answers: code and number after the 14 leading characters
// become decimal; at most `largest` characters with the NUL.
int RenderReturned(std::string hex, char* returned, std::size_t largest) {
    CByteString text(hex);
    const InvoTemplate t = CachedTemplate();
    const int r = UnpackReturnedInvoices(&t, text);
    if (r == kListNoTemplate) return kErrArgument;
    if (r != kListOk) return MalformedAnswer();
    return WriteBounded(text.View(), returned, largest);
}

int InvoOperateW(CTaxDiskV1& disk, unsigned char volumeOp, const char* volumes) {
    if (!volumes) return kErrArgument;
    const InvoTemplate t = CachedTemplate();
    const CodeNumberShape shape = CodeNumberShapeOf(&t);
    CByteString text(volumes);
    std::vector<unsigned char> data;
    unsigned char a = volumeOp;

    switch (volumeOp) {
        case kVolumeSingle: {
            if (text.Size() <= shape.TextChars() + kVolumeCount) return kErrArgument;
            std::uint32_t pos = 0;
            PackCodeNumber(&t, text, pos);  // no valid template: the text stays as it is
            // Code, number and 4 bytes in binary; the rest as the characters it is.
            const std::size_t n = shape.codeRec + shape.numberRec + kVolumeCount / 2;
            if (text.Size() < 2 * n) return kErrArgument;
            data = HexBytes(text, n);
            const std::string_view rest = text.Sub(2 * n);
            data.insert(data.end(), rest.begin(), rest.end());
            break;
        }
        case kVolumeList:
            if (PackVolumeList(&t, kVolumeListHead, text) != kListOk) return kErrArgument;
            data = HexBytes(text, text.Size() / 2);
            break;
        case kVolumeProtectedList: {
            if (PackVolumeList(&t, 0, text) != kListOk) return kErrArgument;
            std::string block;
            if (!VolumeDigestBlock(text.View(), block)) return kErrArgument;
            char answer[kDigestAnswerBuffer] = {};
            if (StoreProxyResult(g_proxy.EncryptData(kVolumeKeyId, disk.diskNumberText, block.c_str(), "", answer,
                                                     sizeof answer)) != kOk)
                return kErrProxy;
            CByteString whole(answer);
            whole.Append(text.View());
            data = HexBytes(whole, whole.Size() / 2);
            a = kVolumeList;  // the disk takes the protected list with parameter 1
            break;
        }
        default:
            return kErrArgument;
    }
    return StoreResult(disk.InvoiceVolumeWrite(a, data.data(), data.size()));
}

int RetrBuyInvoArguments(const char* request, const char* returned) {
    if (!request || request[0] == '\0' || !returned) return kErrArgument;
    // The request goes through a 4,096-byte buffer.
    if ((std::strlen(request) + 1) / 2 > kReturnRequestBuffer) return kErrArgument;
    return kOk;
}

int SkpRetrBuyInvo(CTaxDiskV1& disk, const char* request, char* returned) {
    const std::size_t chars = std::strlen(request);
    std::vector<unsigned char> bytes((chars + 1) / 2 + 1, 0);
    HexToBytes(request, chars, bytes.data());
    if (StoreResult(disk.ReturnBoughtInvoices(bytes.data(), (chars + 1) / 2)) != kOk) return kErrDevice;
    std::string hex;
    if (StoreResult(disk.ReadAnswerLong(hex)) != kOk) return kErrDevice;
    return RenderReturned(std::move(hex), returned, KAVRO_SKP_MAX_SKP_RETR_BUY_INVO_OUT);
}

int QueryLastRetrInvo(CTaxDiskV1& disk, char* returned) {
    std::vector<unsigned char> answer(kLastReturnedBuffer, 0);
    std::size_t length = answer.size();
    if (StoreResult(disk.QueryLastReturnedInvoices(answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) length = answer.size();
    std::string hex(2 * length + 1, '\0');
    BytesToHexText(answer.data(), length, hex.data());
    hex.resize(2 * length);
    return RenderReturned(std::move(hex), returned, KAVRO_SKP_MAX_QUERY_LAST_RETR_INVO_OUT);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_InvoOperateW(unsigned char volumeOp, const char* volumes) {
    return ExportOnV1([&](CTaxDiskV1& disk) { return InvoOperateW(disk, volumeOp, volumes); });
}

extern "C" TC_API int TC_CALL TC_SkpRetrBuyInvo(const char* request, char* returned) {
    return ExportOnV1([&] { return RetrBuyInvoArguments(request, returned); },
                      [&](CTaxDiskV1& disk) { return SkpRetrBuyInvo(disk, request, returned); });
}

extern "C" TC_API int TC_CALL TC_QueryLastRetrInvo(char* returned) {
    return ExportOnV1([&] { return !returned ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return QueryLastRetrInvo(disk, returned); });
}

}  // namespace skp
