// Reading invoices back: the stored record of one invoice, and the disk's
// invoice read operations, rendered by the cached template.
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/scsi_device.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "records/field_codec.h"
#include "records/invoice_record.h"

namespace skp {

namespace {

// Rewrites the hexadecimal text in place. A nonzero result can leave it partly converted, so both
// callers drop the text and report a malformed answer.
int DecodeRecords(const CTaxDiskV1& disk, std::string& text) {
    unsigned char diskNumber[6];
    DiskNumberBytes(diskNumber);
    return DecodeInvoiceRecord(disk.invoTemplate, disk.invoTypeInfo, diskNumber, text);
}

int ReadInvoDetailArguments(unsigned char keyKind, unsigned char detailKind) {
    if (keyKind > 1) return kErrArgument;
    if (detailKind != 0 && detailKind != 1 && detailKind != 0x10 && detailKind != 0x11) return kErrArgument;
    return kOk;
}

int ReadInvoDetail(CTaxDiskV1& disk, unsigned char keyKind, unsigned char detailKind, const char* key,
                   char* detail) {
    if (!key) return kErrArgument;

    CByteString keyText(key);
    if (keyKind == 0) {
        // The template counts text lengths in units of two characters, and 4 more characters
        // follow the number. With units of 5 and 4, the key must have 2 * 9 + 4 = 22 characters.
        const std::size_t expected = 2u * (disk.templateItems[2] + disk.templateItems[3]) + 4;
        if (keyText.Size() != expected) return kErrArgument;
        const InvoTemplate t = CachedTemplate();
        std::uint32_t pos = 0;
        // Packing turns the decimal code and number into their record form inside keyText, which
        // can change its length. The byte count below is therefore taken from keyText again and
        // not from the expected length.
        if (PackCodeNumber(&t, keyText, pos) != 0) return kErrArgument;
    } else if (keyText.Size() != 16) {
        return kErrArgument;
    }
    std::vector<unsigned char> bytes(keyText.Size() / 2 + 1, 0);
    HexToBytes(keyText.CStr(), keyText.Size(), bytes.data());
    if (StoreResult(disk.RequestInvoiceDetail(keyKind, detailKind, bytes.data(), keyText.Size() / 2)) != kOk)
        return kErrDevice;

    std::string text;
    if (StoreResult(disk.ReadAnswerLong(text)) != kOk) return kErrDevice;
    // Kinds 0 and 1 bring back records that need the template. Kinds 0x10 and 0x11 bring back 16
    // characters, which are handed out unchanged.
    if (detailKind <= 1) {
        if (DecodeRecords(disk, text) != 0) return MalformedAnswer();
    } else if (text.size() != 16) {
        return MalformedAnswer();
    }
    return WriteBounded(text, detail, KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT);
}

// Entries of invoice code, invoice number and 4 further bytes after a count:
// code and number in decimal, the rest unchanged. Built in one pass so that
// long lists stay linear.
std::string RenderEntries(const std::string& text, std::uint32_t count) {
    const InvoTemplate t = CachedTemplate();
    // Without a valid template the entry widths are unknown, so the list goes out still in
    // hexadecimal.
    if (!t.IsValid()) return text;
    const TemplateItem code = t.Item(0), number = t.Item(1);
    std::string out(text, 0, 8);
    std::size_t p = 8;
    CByteString piece;
    const std::string_view view(text);
    // The loop does not check bounds itself; it relies on the caller having matched the text's
    // length to the count. With a 5-byte code and a 4-byte number, the first entry moves p from 8
    // to 18, 26 and then 34.
    for (std::uint32_t i = 0; i < count; ++i) {
        BaseConvert(view.substr(p, 2u * code.recordBytes), 16, piece, 10, 2u * code.textUnits);
        out.append(piece.View());
        p += 2u * code.recordBytes;
        BaseConvert(view.substr(p, 2u * number.recordBytes), 16, piece, 10, 2u * number.textUnits);
        out.append(piece.View());
        p += 2u * number.recordBytes;
        out.append(view.substr(p, 8));
        p += 8;
    }
    if (p < text.size()) out.append(view.substr(p));
    return out;
}

int InvoOperateR(CTaxDiskV1& disk, unsigned char operation, char* answer) {
    std::string text;
    if (StoreResult(disk.InvoiceVolumeReadLong(operation, text)) != kOk) return kErrDevice;
    // Hexadecimal characters that one code and number take up as the disk sends them, two for each
    // record byte.
    const std::size_t pair = 2u * (disk.templateItems[0] + disk.templateItems[1]);
    switch (operation) {
        case 0x80:
            if (text.size() != 14) return MalformedAnswer();
            break;
        case 0x81:
        case 0x82: {
            if (text.size() != pair) return MalformedAnswer();
            CByteString s(text);
            const InvoTemplate t = CachedTemplate();
            std::uint32_t pos = 0;
            UnpackCodeNumber(&t, s, pos);
            text = s.Str();
            break;
        }
        case 0x83:
            // Half-decoded text is never handed out as a success.
            if (DecodeRecords(disk, text) != 0) return MalformedAnswer();
            break;
        case 0x84:
        case 0x85:
        case 0x86: {
            // A list needs more than the 8 characters of its count, so an answer holding only a
            // count of zero ends here as an argument error.
            if (text.size() < 17) return kErrArgument;
            std::uint32_t count = 0;
            HexFieldToInt(std::string_view(text).substr(0, 8), count);
            // The product is formed in 64 bits because the count comes from the answer. With 32
            // characters an entry and a count of 0x08000001, a 32-bit product would wrap to 32 and
            // wrongly match a 40-character text.
            if (text.size() - 8 != std::uint64_t(pair + 8) * count) return kErrArgument;
            text = RenderEntries(text, count);
            break;
        }
        // Operations from 0x87 upwards have no known layout here, and their text passes through as
        // the disk gave it.
        default:
            break;
    }
    return WriteBounded(text, answer, KAVRO_SKP_MAX_INVO_OPERATE_R_OUT);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_ReadInvoDetail(unsigned char keyKind, unsigned char detailKind, const char* key,
                                                char* detail) {
    return ExportOnV1([&] { return ReadInvoDetailArguments(keyKind, detailKind); },
                      [&](CTaxDiskV1& disk) { return ReadInvoDetail(disk, keyKind, detailKind, key, detail); });
}

extern "C" TC_API int TC_CALL TC_InvoOperateR(unsigned char operation, char* answer) {
    // Refusing values below 0x80 here means the switch in InvoOperateR sees only 0x80 and above.
    return ExportOnV1([&] { return operation < 0x80 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) { return InvoOperateR(disk, operation, answer); });
}

}  // namespace skp
