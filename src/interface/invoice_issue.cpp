// Issuing an invoice: the caller's invoice text becomes a record by the
// cached template, the disk issues it, and its answer becomes the short and
// long tax control codes, the invoice code and number and the time of issue.
#include <cstdio>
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

// The answer is fetched through a 4,096-byte buffer.
constexpr std::size_t kAnswerBuffer = 4096;
// Fields of the invoice record that the long code's check covers: the
// invoice code (5 packed bytes) and taxpayer number 3 (13 packed bytes).
constexpr std::size_t kRecordInvoiceCodeAt = 52;
constexpr std::size_t kRecordInvoiceCodeBytes = 5;
constexpr std::size_t kRecordTaxNumber3At = 83;
constexpr std::size_t kRecordTaxNumberBytes = 13;

int MakeoutInvo(CTaxDiskV1& disk, unsigned char mode, const char* invoice, char* result) {
    if (!invoice) return kErrArgument;

    std::string text(invoice);
    InvoiceCodeParams params;
    if (EncodeInvoiceRecord(disk.invoTemplate, text, params) != 0) return kErrArgument;

    const std::size_t length = text.size() / 2;
    std::vector<unsigned char> record(length + 1, 0);
    HexToBytes(text.data(), 2 * length, record.data());
    unsigned char code[kRecordInvoiceCodeBytes], taxNumber3[kRecordTaxNumberBytes];
    std::memcpy(code, record.data() + kRecordInvoiceCodeAt, sizeof code);
    std::memcpy(taxNumber3, record.data() + kRecordTaxNumber3At, sizeof taxNumber3);

    // The disk cannot take a record of these lengths.
    if (length % 512 == 64 || length % 512 == 65) return 9;

    if (StoreResult(disk.IssueInvoice(mode, record.data(), length)) != kOk) return kErrDevice;

    std::string answer;
    const int fetched = FetchExeResult(disk, answer);
    if (fetched != kOk) return fetched;
    const unsigned char* items = disk.templateItems;
    const unsigned codeRec = items[0], numberRec = items[1], codeText = items[2], numberText = items[3];
    const unsigned shortRec = items[4], longRec = items[5], shortText = items[6], longBlock = items[7];
    // An answer the work buffer cannot hold is refused, never overrun.
    if (answer.size() + 1 > kAnswerBuffer ||
        answer.size() != 2u * (shortRec + longRec + codeRec + numberRec) + 14) {
        return MalformedAnswer();
    }

    unsigned char issued[7];
    HexToBytes(answer.data() + answer.size() - 14, 14, issued);
    char version[3];
    std::snprintf(version, sizeof version, "%02X", params.codeVersion);
    const std::string_view view(answer);

    std::string out;
    std::size_t q = 0;
    CByteString piece;
    if (shortRec != 0) {
        FormatShortCode(version, view.substr(0, 2 * shortRec), shortText, piece);
        out.append(piece.View());
        q = 2 * shortRec;
    }
    if (longRec != 0) {
        unsigned char diskNumber[6];
        DiskNumberBytes(diskNumber);
        CByteString nibbles;
        CodeCheckNibbles(issued, diskNumber, code, taxNumber3, nibbles);
        std::string check;
        check += static_cast<char>('0' + mode);
        check += static_cast<char>('0' + params.codeVariant);
        check.append(nibbles.View());
        // A long-code field the template's blocks cannot hold has no code.
        if (EncodeLongCode(disk.invoTemplate[3], disk.invoTypeInfo[kInvoTypeInfoSize - 1], version,
                           view.substr(q, 2 * longRec), check, longBlock, piece) != kLongCodeOk) {
            return MalformedAnswer();
        }
        out.append(piece.View());
        q += 2 * longRec;
    }
    BaseConvert(view.substr(q, 2 * codeRec), 16, piece, 10, 2 * codeText);
    out.append(piece.View());
    q += 2 * codeRec;
    BaseConvert(view.substr(q, 2 * numberRec), 16, piece, 10, 2 * numberText);
    out.append(piece.View());
    out.append(view.substr(answer.size() - 14));

    return WriteBounded(out, result, KAVRO_SKP_MAX_MAKEOUT_INVO_OUT);
}

}  // namespace

extern "C" TC_API int TC_CALL TC_MakeoutInvo(unsigned char mode, unsigned char reserved, const char* invoice,
                                             char* result) {
    (void)reserved;  // accepted and not used
    return ExportOnV1([&](CTaxDiskV1& disk) { return MakeoutInvo(disk, mode, invoice, result); });
}

}  // namespace skp
