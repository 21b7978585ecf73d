// Declaration data: records written to and read from the disks of both
// generations (the generation-2 ones may be transformed and encrypted by the
// proxy first), their indexes, the data index and the last declaration date.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"
#include "device/scsi_device.h"
#include "interface/device_info.h"
#include "interface/globals.h"
#include "kavro_skp.h"
#include "records/declaration_record.h"
#include "records/tlv_record.h"

namespace {

constexpr std::size_t kIndexBuffer = 65536;
constexpr char kDeclareKeyId[] = "3000";
constexpr std::uint32_t kEmptyFilteredIndex = 0xD016;

// Data types of the generation-2 write with a body transformation.
constexpr unsigned char kTypeSectionList = 2;
constexpr unsigned char kTypeTlv = 3;
constexpr unsigned char kTypeModule = 4;
constexpr std::size_t kModuleTextLength = 120;  // header, 80 data, 16 factor characters

void WriteText(const std::string& text, char* out) { std::memcpy(out, text.c_str(), text.size() + 1); }

// The 24 header characters of a text as the 12 header bytes.
bool HeaderBytes(const char* text, std::size_t length, unsigned char header[kDeclareHeaderSize]) {
    if (!text || length < kDeclareHeaderText) return false;
    const std::string_view head(text, kDeclareHeaderText);
    if (!IsHexDigits(head)) return false;
    HexToBytes(text, kDeclareHeaderText, header);
    return true;
}

// Proxy result text of the declaration writer: held in an 8,192-character
// buffer; anything that would not fit is refused.
int ProxyResult(std::uint32_t code, const std::vector<char>& buffer, std::string& body) {
    g_lastError = code;
    if (code != 0) return kErrProxy;
    body.assign(buffer.data());
    if (body.size() >= kDeclareWorkText) return kErrArgument;
    return kOk;
}

int EncryptBody(const char* diskNumber, const std::string& data, std::string& body) {
    if (data.size() >= kDeclareWorkText || !IsHexDigits(data)) return kErrArgument;
    std::vector<char> result(2 * kDeclareWorkText, '\0');
    return ProxyResult(g_proxy.EncryptData(kDeclareKeyId, diskNumber, data.c_str(), "", result.data(), result.size()),
                       result, body);
}

int WriteDeclareData(const char* text) {
    if (!text) return kErrArgument;
    const std::size_t n = std::strlen(text);
    unsigned char header[kDeclareHeaderSize];
    if (!HeaderBytes(text, n, header)) return kErrArgument;
    // The disk-number text: the first 12 characters (hexadecimal, so with no
    // white space to remove).
    char diskNumber[13] = {};
    std::memcpy(diskNumber, text, 12);
    const std::string_view rest(text + kDeclareHeaderText, n - kDeclareHeaderText);

    const unsigned char type = header[7];
    if (n > kDeclareHeaderText && type == kTypeModule && n != kModuleTextLength) return kErrArgument;
    // No open test: the body is built (and encrypted under the header's disk
    // number) first, and an unopened disk fails the write command (-1).
    CTaxDiskV2& disk = g_diskV2;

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
        if (2u * length >= kDeclareWorkText) return kErrArgument;
        std::vector<char> hex(2u * length + 1);
        BytesToHexText(record.data(), length, hex.data());
        if (const int r = EncryptBody(diskNumber, hex.data(), body); r != kOk) return r;
    } else if (n > kDeclareHeaderText && type == kTypeModule) {
        const std::string_view data = rest.substr(0, 80), factor = rest.substr(80, 16);
        std::string rows, complement;
        if (!IsHexDigits(factor) || ParityRow(0, data, rows) != 0) return kErrArgument;
        ComplementFactor(factor, complement);
        const std::string dispersion = std::string(factor) + complement;
        std::vector<char> result(2 * kDeclareWorkText, '\0');
        const std::uint32_t code = g_proxy.ModuleSafeCommand(diskNumber, dispersion.c_str(), "", rows.c_str(), 0,
                                                             result.data(), result.size());
        if (const int r = ProxyResult(code, result, body); r != kOk) return r;
        body.append(factor);
        if (body.size() >= kDeclareWorkText) return kErrArgument;
    } else {
        body.assign(rest);
    }

    const std::vector<unsigned char> record = BuildDeclarationRecord(header, body);
    return StoreResult(disk.WriteDeclaration(record.data(), record.size()));
}

// Entries of a byte index whose bytes 6 and 7 match the filters (0 = any).
bool EntryMatches(const unsigned char* entry, unsigned char selector, unsigned char dataType) {
    return (selector == 0 || entry[6] == selector) && (dataType == 0 || entry[7] == dataType);
}

int ReadDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    if (!out) return kErrArgument;
    out[0] = '\0';
    CTaxDiskV2& disk = g_diskV2;
    if (!disk.IsOpen()) return kErrNotOpen;
    std::vector<unsigned char> index(kIndexBuffer);
    std::size_t length = index.size();
    if (StoreResult(disk.ReadDeclarationIndex(index.data(), length)) != kOk) return kErrDevice;
    if (length > index.size() || length % kDeclareHeaderSize != 0) {
        g_lastError = kNoDisk;
        return kErrDevice;
    }
    char* at = out;
    for (std::size_t p = 0; p < length; p += kDeclareHeaderSize) {
        if (!EntryMatches(&index[p], selector, dataType)) continue;
        BytesToHexText(&index[p], kDeclareHeaderSize, at);
        at += kDeclareEntryText;
    }
    *at = '\0';
    return kOk;
}

// The record of one index entry, on either generation.
template <class Read>
int ReadDeclareRecord(const char* header, char* out, CTaxDisk& disk, Read&& read) {
    if (!header || !out || std::strlen(header) != kDeclareHeaderText) return kErrArgument;
    unsigned char selector[kDeclareHeaderSize];
    if (!HeaderBytes(header, kDeclareHeaderText, selector)) return kErrArgument;
    if (!disk.IsOpen()) return kErrNotOpen;
    std::string hex;
    if (StoreResult(read(selector, hex)) != kOk) return kErrDevice;
    WriteText(DeclarationTextFromHex(hex), out);
    return kOk;
}

int WriteSkpDeclareData(const char* text) {
    if (!text) return kErrArgument;
    const std::size_t n = std::strlen(text);
    unsigned char header[kDeclareHeaderSize];
    if (!HeaderBytes(text, n, header)) return kErrArgument;
    CTaxDiskV1& disk = g_diskV1;
    if (!disk.IsOpen()) return kErrNotOpen;
    const std::vector<unsigned char> record =
        BuildDeclarationRecord(header, std::string_view(text + kDeclareHeaderText, n - kDeclareHeaderText));
    return StoreResult(disk.WriteSkpDeclaration(record.data(), record.size()));
}

unsigned HexByteAt(const std::string& text, std::size_t at) {
    unsigned char b = 0;
    HexToBytes(text.c_str() + at, 2, &b);
    return b;
}

int ReadSkpDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    if (!out) return kErrArgument;
    CTaxDiskV1& disk = g_diskV1;
    if (!disk.IsOpen()) return kErrNotOpen;
    std::string text;
    if (StoreResult(disk.ReadSkpDeclarationIndexLong(text)) != kOk) return kErrDevice;
    if (text.empty() || text.size() % kDeclareEntryText != 0 || !IsHexDigits(text)) return MalformedAnswer();
    if (selector == 0 && dataType == 0) {
        WriteText(text, out);
        return kOk;
    }
    // Bytes 6 and 7 of each entry (characters 12-15) against the key
    // "%.2x%.2x" of the filters, in either case; 0 matches any value.
    std::string matched;
    for (std::size_t p = 0; p < text.size(); p += kDeclareEntryText) {
        if (selector != 0 && HexByteAt(text, p + 12) != selector) continue;
        if (dataType != 0 && HexByteAt(text, p + 14) != dataType) continue;
        matched.append(text, p, kDeclareEntryText);
    }
    out[0] = '\0';
    if (matched.empty()) {
        g_lastError = kEmptyFilteredIndex;
        return kErrDevice;
    }
    WriteText(matched, out);
    return kOk;
}

int ReadSkpDataIndex(char* out) {
    if (!out) return kErrArgument;
    CTaxDiskV2& disk = g_diskV2;
    if (!disk.IsOpen()) return kErrNotOpen;
    std::vector<unsigned char> index(kIndexBuffer);
    std::size_t length = index.size();
    if (StoreResult(disk.ReadSkpDataIndex(index.data(), length)) != kOk) return kErrDevice;
    if (length > index.size()) return MalformedAnswer();
    BytesToHexText(index.data(), length, out);
    return kOk;
}

int ReadLastDeclareDate(char* out) {
    if (!out) return kErrArgument;
    CTaxDiskV1& disk = g_diskV1;
    if (!disk.IsOpen()) return kErrNotOpen;
    unsigned char date[1024] = {};
    std::size_t length = sizeof date;
    if (StoreResult(disk.LastDeclarationDate(date, length)) != kOk) return kErrDevice;
    if (length < 4) return MalformedAnswer();
    BytesToHexText(date, 4, out);
    return kOk;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_WriteDeclareData(char* text) {
    return GuardedExport([&] { return WriteDeclareData(text); });
}

extern "C" TC_API int TC_CALL TC_ReadDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    return GuardedExport([&] { return ReadDeclareIndex(selector, dataType, out); });
}

extern "C" TC_API int TC_CALL TC_ReadDeclareData(char* header, char* out) {
    return GuardedExport([&] {
        return ReadDeclareRecord(header, out, g_diskV2, [](const unsigned char* selector, std::string& hex) {
            return g_diskV2.ReadDeclarationDataLong(selector, hex);
        });
    });
}

extern "C" TC_API int TC_CALL TC_WriteSKPDeclareData(char* text) {
    return GuardedExport([&] { return WriteSkpDeclareData(text); });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDeclareIndex(unsigned char selector, unsigned char dataType, char* out) {
    return GuardedExport([&] { return ReadSkpDeclareIndex(selector, dataType, out); });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDeclareData(char* header, char* out) {
    return GuardedExport([&] {
        return ReadDeclareRecord(header, out, g_diskV1, [](const unsigned char* selector, std::string& hex) {
            return g_diskV1.ReadSkpDeclarationDataLong(selector, hex);
        });
    });
}

extern "C" TC_API int TC_CALL TC_ReadSKPDataIndex(char* out) {
    return GuardedExport([&] { return ReadSkpDataIndex(out); });
}

extern "C" TC_API int TC_CALL TC_ReadLastDeclareDate(char* out) {
    return GuardedExport([&] { return ReadLastDeclareDate(out); });
}
