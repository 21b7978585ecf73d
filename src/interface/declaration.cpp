// Declaration data: records written to and read from the disks of both
// generations (the generation-2 ones may be transformed and encrypted by the
// proxy first), their indexes, the data index and the last declaration date.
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
#include "records/declaration_record.h"
#include "records/tlv_record.h"

namespace skp {

namespace {

// Moves declaration records and their indexes between text and the byte form of the disks. The
// first 24 characters of a declaration text are its 12-byte header, and header byte 7 decides how
// WriteDeclareData treats the rest: pack and encrypt it, run it through a proxy module command, or
// pass it on as it is. Index entries have the same 12-byte shape, so one header conversion serves
// writes and record reads, and both index filters compare bytes 6 and 7. The exported functions
// pick the generation through ExportOnV1 or ExportOnV2 and hand over checks that run before the
// disk is used; device and proxy results end up in the shared last status.
constexpr std::size_t kIndexBuffer = 65536;
static_assert(2 * kIndexBuffer + 1 == KAVRO_SKP_MAX_ANSWER_OUT);
// A full buffer holds 65536 / 12 = 5461 whole entries. The strict comparison leaves room for the
// terminator that ReadDeclareIndex writes after the last one.
static_assert(kIndexBuffer / kDeclareHeaderSize * kDeclareEntryText < KAVRO_SKP_MAX_READ_DECLARE_INDEX_OUT);
constexpr char kDeclareKeyId[] = "3000";
// Status kept by ReadSkpDeclareIndex when the disk has entries but the filters match none of them.
constexpr std::uint32_t kEmptyFilteredIndex = 0xD016;

// Data types of the generation-2 write with a body transformation.
constexpr unsigned char kTypeSectionList = 2;
constexpr unsigned char kTypeTlv = 3;
constexpr unsigned char kTypeModule = 4;
// With the 24 header characters this makes 24 + 80 + 16 = 120, the only length accepted for a
// module text that has a body.
constexpr std::size_t kModuleTextLength = 120;  // header, 80 data, 16 factor characters

// The 24 header characters of a text as the 12 header bytes.
bool HeaderBytes(const char* text, std::size_t length, unsigned char header[kDeclareHeaderSize]) {
    // The length must be tested before the view is made, because the view reads 24 characters
    // without looking for a terminator.
    if (!text || length < kDeclareHeaderText) return false;
    const std::string_view head(text, kDeclareHeaderText);
    if (!IsHexDigits(head)) return false;
    HexToBytes(text, kDeclareHeaderText, header);
    return true;
}

// Proxy result text of the declaration writer: held in an 8,192-character
// buffer; anything that would not fit is refused.
int ProxyResult(std::uint32_t code, const std::vector<char>& buffer, std::string& body) {
    if (StoreProxyResult(code) != kOk) return kErrProxy;
    body.assign(buffer.data());
    // The proxy buffer is twice the limit, so a result that is too long arrives whole and is
    // refused here instead of being cut. The longest body accepted is 8191 characters.
    if (body.size() >= kDeclareWorkText) return kErrArgument;
    return kOk;
}

int EncryptBody(const char* diskNumber, const std::string& data, std::string& body) {
    // The limit applies to the plain text as well: data of 8192 characters or more never reaches
    // the proxy.
    if (data.size() >= kDeclareWorkText || !IsHexDigits(data)) return kErrArgument;
    std::vector<char> result(2 * kDeclareWorkText, '\0');
    return ProxyResult(g_proxy.EncryptData(kDeclareKeyId, diskNumber, data.c_str(), "", result.data(), result.size()),
                       result, body);
}

// No open test: the body is built (and encrypted under the header's disk
// number) first, and an unopened disk fails the write command (-1).
int WriteDeclareData(CTaxDiskV2& disk, const char* text) {
    if (!text) return kErrArgument;
    const std::size_t n = std::strlen(text);
    unsigned char header[kDeclareHeaderSize];
    if (!HeaderBytes(text, n, header)) return kErrArgument;
    // The disk-number text: the first 12 characters (hexadecimal, so with no
    // white space to remove).
    char diskNumber[13] = {};
    // The encryption uses the number written in the header, not that of the connected disk, which
    // is why the body can be built without an open disk.
    std::memcpy(diskNumber, text, 12);
    const std::string_view rest(text + kDeclareHeaderText, n - kDeclareHeaderText);

    // Byte 7 is characters 14 and 15 of the text, so "03" there selects the TLV branch.
    const unsigned char type = header[7];
    // A text that is only a header skips this test and the transforming branches below, and is
    // written with an empty body whatever its type.
    if (n > kDeclareHeaderText && type == kTypeModule && n != kModuleTextLength) return kErrArgument;
    std::string body;
    if (n > kDeclareHeaderText && type == kTypeSectionList) {
        std::string compact;
        if (CompactSectionList(rest, compact) != 0) return kErrArgument;
        if (const int r = EncryptBody(diskNumber, compact, body); r != kOk) return r;
    } else if (n > kDeclareHeaderText && type == kTypeTlv) {
        const std::uint8_t generation = 1;
        std::vector<unsigned char> record(kTlvRecordCapacity);
        std::uint32_t length = 0;
        if (EncodeTlvRecord(&generation, CByteString(rest), record.data(), record.size(), length) != kTlvOk)
            return kErrArgument;
        // The record is measured as text before it is converted: 4095 bytes give 8190 characters
        // and pass, 4096 give 8192 and are refused.
        if (2u * length >= kDeclareWorkText) return kErrArgument;
        std::vector<char> hex(2u * length + 1);
        BytesToHexText(record.data(), length, hex.data());
        if (const int r = EncryptBody(diskNumber, hex.data(), body); r != kOk) return r;
    } else if (n > kDeclareHeaderText && type == kTypeModule) {
        // The exact length checked above guarantees 80 data and 16 factor characters here, so
        // neither substr can come up short.
        const std::string_view data = rest.substr(0, 80), factor = rest.substr(80, 16);
        std::string rows, complement;
        if (!IsHexDigits(factor) || ParityRow(0, data, rows) != 0) return kErrArgument;
        ComplementFactor(factor, complement);
        // The proxy gets the factor followed by its complement as the dispersion; only the factor
        // itself is stored with the record.
        const std::string dispersion = std::string(factor) + complement;
        std::vector<char> result(2 * kDeclareWorkText, '\0');
        const std::uint32_t code = g_proxy.ModuleSafeCommand(diskNumber, dispersion.c_str(), "", rows.c_str(), 0,
                                                             result.data(), result.size());
        if (const int r = ProxyResult(code, result, body); r != kOk) return r;
        body.append(factor);
        // The body passed the limit in ProxyResult before the 16 factor characters were added, so
        // it is checked again: a result of 8176 characters becomes 8192 and is refused.
        if (body.size() >= kDeclareWorkText) return kErrArgument;
    } else {
        // Other types keep their text unchanged, and its digits are not checked here.
        body.assign(rest);
    }

    const std::vector<unsigned char> record = BuildDeclarationRecord(header, body);
    return StoreResult(disk.WriteDeclaration(record.data(), record.size()));
}

// Entries of a byte index whose bytes 6 and 7 match the filters (0 = any).
bool EntryMatches(const unsigned char* entry, unsigned char selector, unsigned char dataType) {
    return (selector == 0 || entry[6] == selector) && (dataType == 0 || entry[7] == dataType);
}

int ReadDeclareIndex(CTaxDiskV2& disk, unsigned char selector, unsigned char dataType, char* out) {
    std::vector<unsigned char> index(kIndexBuffer);
    std::size_t length = index.size();
    if (StoreResult(disk.ReadDeclarationIndex(index.data(), length)) != kOk) return kErrDevice;
    // A length that is not a multiple of 12 would leave a partial entry at the end, and the loop
    // would filter and convert bytes beyond the answer.
    if (length > index.size() || length % kDeclareHeaderSize != 0) {
        KeepStatus(kNoDisk);
        return kErrDevice;
    }
    // The write position moves only for entries that match, so the kept ones follow each other
    // without gaps. If none match, the output is an empty text and the call still succeeds, unlike
    // the generation-1 index read.
    char* at = out;
    for (std::size_t p = 0; p < length; p += kDeclareHeaderSize) {
        if (!EntryMatches(&index[p], selector, dataType)) continue;
        BytesToHexText(&index[p], kDeclareHeaderSize, at);
        at += kDeclareEntryText;
    }
    *at = '\0';
    return kOk;
}

// The arguments of a record read: the header text as the entry's 12 bytes.
int DeclareRecordArguments(const char* header, const char* out, unsigned char selector[kDeclareHeaderSize]) {
    // The header must be exactly 24 characters; a full declaration text is not accepted as a
    // selector.
    if (!header || !out || std::strlen(header) != kDeclareHeaderText) return kErrArgument;
    if (!HeaderBytes(header, kDeclareHeaderText, selector)) return kErrArgument;
    return kOk;
}

// The record of one index entry, read on either generation, as text.
int DeclareRecordText(std::uint32_t status, const std::string& hex, char* out) {
    if (StoreResult(status) != kOk) return kErrDevice;
    // Both generations share this function and one output limit, so the build stops if their
    // public sizes ever differ.
    static_assert(KAVRO_SKP_MAX_READ_DECLARE_DATA_OUT == KAVRO_SKP_MAX_READ_SKP_DECLARE_DATA_OUT);
    return WriteBounded(DeclarationTextFromHex(hex), out, KAVRO_SKP_MAX_READ_DECLARE_DATA_OUT);
}

// The arguments of a generation-1 record write: the header text as 12 bytes.
int SkpDeclareArguments(const char* text, unsigned char header[kDeclareHeaderSize]) {
    if (!text) return kErrArgument;
    return HeaderBytes(text, std::strlen(text), header) ? kOk : kErrArgument;
}

int WriteSkpDeclareData(CTaxDiskV1& disk, const char* text, const unsigned char header[kDeclareHeaderSize]) {
    // SkpDeclareArguments has already made sure that the text holds a whole header, so the
    // subtraction below cannot wrap. The body goes into the record without any transformation or
    // encryption, whatever the type.
    const std::size_t n = std::strlen(text);
    const std::vector<unsigned char> record =
        BuildDeclarationRecord(header, std::string_view(text + kDeclareHeaderText, n - kDeclareHeaderText));
    return StoreResult(disk.WriteSkpDeclaration(record.data(), record.size()));
}

unsigned HexByteAt(const std::string& text, std::size_t at) {
    unsigned char b = 0;
    HexToBytes(text.c_str() + at, 2, &b);
    return b;
}

int ReadSkpDeclareIndex(CTaxDiskV1& disk, unsigned char selector, unsigned char dataType, char* out) {
    std::string text;
    if (StoreResult(disk.ReadSkpDeclarationIndexLong(text)) != kOk) return kErrDevice;
    // The tests come before the filters because HexByteAt reads at fixed offsets within an entry.
    // An empty index counts as malformed here.
    if (text.empty() || text.size() % kDeclareEntryText != 0 || !IsHexDigits(text)) return MalformedAnswer();
    // Without filters the text is passed on exactly as the disk gave it.
    if (selector == 0 && dataType == 0) return WriteBounded(text, out, KAVRO_SKP_MAX_READ_SKP_DECLARE_INDEX_OUT);
    // Bytes 6 and 7 of each entry (characters 12-15) against the key
    // "%.2x%.2x" of the filters, in either case; 0 matches any value.
    std::string matched;
    for (std::size_t p = 0; p < text.size(); p += kDeclareEntryText) {
        if (selector != 0 && HexByteAt(text, p + 12) != selector) continue;
        if (dataType != 0 && HexByteAt(text, p + 14) != dataType) continue;
        matched.append(text, p, kDeclareEntryText);
    }
    // No match is an error with its own status, so a caller can tell it from a failed read; the
    // output is emptied first.
    if (matched.empty()) {
        out[0] = '\0';
        KeepStatus(kEmptyFilteredIndex);
        return kErrDevice;
    }
    return WriteBounded(matched, out, KAVRO_SKP_MAX_READ_SKP_DECLARE_INDEX_OUT);
}

int ReadSkpDataIndex(CTaxDiskV2& disk, char* out) {
    std::vector<unsigned char> index(kIndexBuffer);
    std::size_t length = index.size();
    if (StoreResult(disk.ReadSkpDataIndex(index.data(), length)) != kOk) return kErrDevice;
    // Only the capacity is checked: the index is returned as one run of hexadecimal text, with no
    // division into entries.
    if (length > index.size()) return MalformedAnswer();
    BytesToHexText(index.data(), length, out);
    return kOk;
}

int ReadLastDeclareDate(CTaxDiskV1& disk, char* out) {
    unsigned char date[1024] = {};
    std::size_t length = sizeof date;
    if (StoreResult(disk.LastDeclarationDate(date, length)) != kOk) return kErrDevice;
    // Just the first 4 bytes are used, giving 8 characters and a terminator. A shorter answer is
    // refused, as the zeros the buffer starts with would otherwise pass for part of the date.
    if (length < 4) return MalformedAnswer();
    BytesToHexText(date, 4, out);
    return kOk;
}

// An output text that must be given; checked before the open test.
int OutputGiven(const char* out) { return out ? kOk : kErrArgument; }

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteDeclareData(const char* text) {
    // Uses the any-state form because the text is checked and encrypted before the disk matters;
    // an argument error is therefore reported even when no disk is open.
    return ExportOnV2AnyState(NoChecks, [&](CTaxDiskV2& disk) { return WriteDeclareData(disk, text); });
}

extern "C" TC_API int TC_CALL TC_ReadDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    const auto checks = [&] {
        if (!out) return kErrArgument;
        out[0] = '\0';
        return kOk;
    };
    return ExportOnV2(checks, [&](CTaxDiskV2& disk) { return ReadDeclareIndex(disk, selector, dataType, out); });
}

extern "C" TC_API int TC_CALL TC_ReadDeclareData(const char* header, char* out) {
    // The checks fill this array and the second lambda reads it, so it lives outside both and the
    // checks must run first.
    unsigned char selector[kDeclareHeaderSize] = {};
    return ExportOnV2([&] { return DeclareRecordArguments(header, out, selector); },
                      [&](CTaxDiskV2& disk) {
                          std::string hex;
                          // DeclareRecordText takes hex by reference, so it sees the text filled
                          // in by the read whatever order the arguments are evaluated in. Taking
                          // it by value could copy the string while it is still empty.
                          return DeclareRecordText(disk.ReadDeclarationDataLong(selector, hex), hex, out);
                      });
}

extern "C" TC_API int TC_CALL TC_WriteSKPDeclareData(const char* text) {
    // Filled by the checks, then used for the record, so the header is converted only once.
    unsigned char header[kDeclareHeaderSize] = {};
    return ExportOnV1([&] { return SkpDeclareArguments(text, header); },
                      [&](CTaxDiskV1& disk) { return WriteSkpDeclareData(disk, text, header); });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    return ExportOnV1([&] { return OutputGiven(out); },
                      [&](CTaxDiskV1& disk) { return ReadSkpDeclareIndex(disk, selector, dataType, out); });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDeclareData(const char* header, char* out) {
    unsigned char selector[kDeclareHeaderSize] = {};
    return ExportOnV1([&] { return DeclareRecordArguments(header, out, selector); },
                      [&](CTaxDiskV1& disk) {
                          std::string hex;
                          return DeclareRecordText(disk.ReadSkpDeclarationDataLong(selector, hex), hex, out);
                      });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDataIndex(char* out) {
    return ExportOnV2([&] { return OutputGiven(out); },
                      [&](CTaxDiskV2& disk) { return ReadSkpDataIndex(disk, out); });
}

extern "C" TC_API int TC_CALL TC_ReadLastDeclareDate(char* out) {
    return ExportOnV1([&] { return OutputGiven(out); },
                      [&](CTaxDiskV1& disk) { return ReadLastDeclareDate(disk, out); });
}

}  // namespace skp
