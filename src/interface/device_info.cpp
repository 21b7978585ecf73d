// Device information exports: state, identity, answers, PINs, tax
// application and invoice-type selection (which caches the invoice template
// the invoice exports rely on), sums, signatures and direct data-link access.
#include "text/hex_text.h"
#include "crypto/wipe.h"
#include "interface/bounded_output.h"
#include "interface/device_info.h"
#include "interface/export_frame.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/bulk.h"
#include "kavro_skp.h"
#include "records/invoice_record.h"
#include "records/number_base.h"

namespace skp {

namespace {

constexpr std::size_t kWorkBuffer = 4096;
constexpr std::size_t kChallengeBuffer = 256;
constexpr std::size_t kPinField = 8;
// TC_SkpRecvDispInvo works in a 4,096-byte buffer: 8,192 hexadecimal characters.
constexpr std::size_t kMaxDistributedText = 2 * kWorkBuffer;
static_assert(2 * kWorkBuffer + 1 == KAVRO_SKP_MAX_SMALL_ANSWER_OUT);
static_assert(2 * kMaxDataLength + 1 == KAVRO_SKP_MAX_ANSWER_OUT);
static_assert(2 * (kChallengeBuffer - 1) + 1 == KAVRO_SKP_MAX_GET_CHALLENGE_OUT);

void WriteText(const std::string& text, char* out) { std::memcpy(out, text.c_str(), text.size() + 1); }

// A PIN of 1 to 8 characters, copied into its zero-filled 8-byte field.
bool PinField(const char* pin, unsigned char field[kPinField]) {
    if (!pin) return false;
    const std::size_t n = std::strlen(pin);
    if (n == 0 || n > kPinField) return false;
    std::memset(field, 0, kPinField);
    // An 8-character PIN fills the field and leaves no terminating zero, so the field must be
    // handled as 8 fixed bytes, not as a C string.
    std::memcpy(field, pin, n);
    return true;
}

}  // namespace

// For a command that succeeded but gave unusable content: its status 0 is already kept, and is
// replaced here so that TC_GetLastErr gives "09f101" beside the -3.
int MalformedAnswer() {
    KeepStatus(kNoDisk);  // 0xF101
    return kErrArgument;
}

// Takes no lock, so the caller must be inside a generation-1 export body, or another thread's
// selection could rewrite the cache during the read.
InvoTemplate CachedTemplate() {
    InvoTemplate t;
    t.Assign(g_diskV1.invoTemplate, kInvoTemplateSize);
    return t;
}

void DiskNumberBytes(unsigned char out[6]) {
    std::memset(out, 0, 6);
    const std::size_t n = std::strlen(g_diskV1.diskNumberText);
    HexToBytes(g_diskV1.diskNumberText, n < 12 ? n : 12, out);
}

namespace {

template <class Disk>
int ReadExeResult(Disk& disk, std::string& hex) {
    std::string text;
    if (StoreResult(disk.ReadAnswerLong(text)) != kOk) return kErrDevice;
    hex.swap(text);
    return kOk;
}

}  // namespace

int FetchExeResult(CTaxDiskV1& disk, std::string& hex) { return ReadExeResult(disk, hex); }
int FetchExeResult(CTaxDiskV2& disk, std::string& hex) { return ReadExeResult(disk, hex); }

// Checks the template's first byte, refreshes the cached template and item table, then gives the
// hexadecimal text. It changes the disk object, so it must run under the disk's lock. A failed
// command gives -1, an unusable answer -3.
int QueryCurrentTemplate(CTaxDiskV1& disk, std::string& hex) {
    std::vector<unsigned char> answer(kWorkBuffer, 0);
    std::size_t length = answer.size();
    if (StoreResult(disk.QueryCurrentInvoiceTemplate(answer.data(), length)) != kOk) return kErrDevice;
    if (length > answer.size()) length = answer.size();
    // Tested before the cache is touched: an answer refused here leaves the earlier template
    // cached and hex unchanged.
    if (length == 0 || answer[0] != 0xC0) {
        return MalformedAnswer();  // the answer is not a template
    }
    // The cache holds the template head and at most 30 items; a shorter
    // template leaves no stale items of an earlier one behind.
    std::memset(disk.invoTemplate, 0, sizeof disk.invoTemplate);
    std::memcpy(disk.invoTemplate, answer.data(),
                length < sizeof disk.invoTemplate ? length : sizeof disk.invoTemplate);
    // Bytes 1 and 2 are the big-endian byte length of the 4-byte items: 00 78 is 120, so 30 items.
    // The count is kept modulo 256, so 04 00 (1,024 bytes) gives 0.
    const std::size_t count = (length >= 3 ? ((answer[1] * 256u + answer[2]) / 4) : 0) % 256;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 6 + 4 * k;
        if (at + 4 > length) break;  // items the answer does not hold are absent
        const unsigned char type = answer[at], units = answer[at + 1], bytes = answer[at + 2];
        unsigned char* items = disk.templateItems;
        // Each known type owns two slots, two places apart: the item bytes 01 02 10 set items[1]
        // to 0x10 and items[3] to 0x02. A repeated type overwrites the earlier one, and other
        // types are passed over.
        switch (type) {
            case 0x00: items[0] = bytes; items[2] = units; break;
            case 0x01: items[1] = bytes; items[3] = units; break;
            case 0xFE: items[4] = bytes; items[6] = units; break;
            case 0xFF: items[5] = bytes; items[7] = units; break;
            default: break;
        }
    }
    std::string text(2 * length, '\0');
    BytesToHexText(answer.data(), length, text.data());
    hex = text;
    // The layout is tested last, so a rejection returns -3 with the cache and hex already holding
    // the new answer. TC_QueryCurInvoTemp relies on this.
    if (ParseFieldLayout(text.c_str()) != 0) return MalformedAnswer();
    return kOk;
}

extern "C" TC_API int TC_CALL TC_GetCurStatus(unsigned char DiskType, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        std::uint16_t word = 0;
        if (StoreResult(disk.GetCurStatus(word)) != kOk) return kErrDevice;
        // Highest bit first, 16 characters and a zero: 0x8001 gives 1000000000000001. The captured
        // out itself moves forward, so it ends on the place of the zero.
        for (int bit = 15; bit >= 0; --bit) *out++ = (word >> bit) & 1 ? '1' : '0';
        *out = '\0';
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetClock(unsigned char DiskType, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        unsigned char clock[7] = {};
        if (StoreResult(disk.GetClock(clock)) != kOk) return kErrDevice;
        BytesToHexText(clock, sizeof clock, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_QuerySpace(unsigned char DiskType, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        std::uint32_t count = 0;
        if (StoreResult(disk.QuerySpace(count)) != kOk) return kErrDevice;
        std::snprintf(out, 9, "%.8x", static_cast<unsigned>(count));
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetDiskVersion(unsigned char DiskType, char* out) {
    // Checks run before the DiskType and open tests, so a given out is already an empty string
    // when the call ends with -3, -2 or -1.
    const auto checks = [&] {
        if (out) out[0] = '\0';
        return kOk;
    };
    return ExportOnDisk(DiskType, checks, [&](auto& disk) {
        unsigned char answer[1024] = {};
        std::size_t length = sizeof answer;
        if (StoreResult(disk.GetDiskVersion(answer, length)) != kOk) return kErrDevice;
        // Only the first 5 bytes are given, as 10 characters, whatever length the disk reports. A
        // shorter answer ends in zeros from the cleared buffer.
        BytesToHexText(answer, 5, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetFactor(unsigned char DiskType, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        std::vector<unsigned char> answer(kMaxDataLength, 0);
        std::size_t length = answer.size();
        if (StoreResult(disk.GetFactor(answer.data(), length)) != kOk) return kErrDevice;
        BytesToHexText(answer.data(), length < answer.size() ? length : answer.size(), out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetExeResult(unsigned char DiskType, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        // The pieces as bytes; their hex text goes once, straight into the
        // caller's buffer, when the whole answer is in and fits its bound.
        LongAnswer& answer = disk.KeptAnswer();
        const ClearOnExit clear(answer);
        if (StoreResult(disk.ReadAnswerLong(answer)) != kOk) return kErrDevice;
        // The comparison includes equality because the final zero needs a character too: the
        // digits may take at most one less than the bound.
        if (2 * answer.Size() >= KAVRO_SKP_MAX_GET_EXE_RESULT_OUT) return OutputTooLong();
        answer.MoveHex(out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetChallenge(unsigned char DiskType, unsigned char n, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        // The answer is taken into a 256-byte work buffer: a longer answer
        // is cut there (only its first n <= 255 bytes are ever written).
        unsigned char answer[kChallengeBuffer] = {};
        std::size_t length = sizeof answer;
        if (StoreResult(disk.GetChallenge(n, answer, length)) != kOk) return kErrDevice;
        // n decides the text's length, not the length the disk reports: 8 gives 16 characters, and
        // bytes the answer did not fill appear as 00.
        BytesToHexText(answer, n, out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_SelectTaxApp(unsigned char DiskType, unsigned char app) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        if (StoreResult(disk.SelectTaxApp(app)) != kOk) return kErrDevice;
        // Recorded only once the disk has accepted the selection, so a refusal keeps the earlier
        // value. OpenDisk resets it to 0 and CloseDisk to 0xFF.
        disk.selectedApp = app;
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_CheckPIN(unsigned char DiskType, const char* pin) {
    unsigned char field[kPinField] = {};
    const int r = ExportOnDisk(
        DiskType, [&] { return PinField(pin, field) ? kOk : kErrArgument; },
        [&](auto& disk) { return StoreResult(disk.CheckPIN(field)); });
    // The field lives outside the frame so that this line runs on every result: ExportOnDisk is
    // noexcept and turns an escaped exception into -3.
    SecureWipe(field, sizeof field);
    return r;
}

extern "C" TC_API int TC_CALL TC_ModifyPIN(unsigned char DiskType, const char* oldPin, const char* newPin) {
    // The old PIN takes bytes 0 to 7, the new one bytes 8 to 15. When the new PIN is refused the
    // old one is already here, so the wipe below matters on that path too.
    unsigned char fields[2 * kPinField] = {};
    const int r = ExportOnDisk(
        DiskType,
        [&] { return PinField(oldPin, fields) && PinField(newPin, fields + kPinField) ? kOk : kErrArgument; },
        [&](auto& disk) { return StoreResult(disk.ModifyPIN(fields)); });
    SecureWipe(fields, sizeof fields);
    return r;
}

extern "C" TC_API int TC_CALL TC_DataLinkRead(unsigned char DiskType, unsigned char seq, char* out) {
    return ExportOnDisk(DiskType, [&](auto& disk) {
        std::vector<unsigned char> answer(kMaxDataLength, 0);
        std::size_t length = answer.size();
        // StoreResult would turn the end of the data into -1, so the raw status is tested. At the
        // end the call returns 0 with out untouched, and kStatusNoMoreData stays as the last
        // status.
        const std::uint32_t r = KeepStatus(disk.DataLinkRead(seq, answer.data(), length));
        if (r == kStatusNoMoreData) return kOk;  // no further piece: nothing to write
        if (r != 0) return kErrDevice;
        BytesToHexText(answer.data(), length < answer.size() ? length : answer.size(), out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_DataLinkWrite(unsigned char DiskType, unsigned char seq, const unsigned char* data,
                                               unsigned long length) {
    return ExportOnDisk(
        DiskType, [&] { return !data && length != 0 ? kErrArgument : kOk; },
        [&](auto& disk) { return StoreResult(disk.DataLinkWrite(seq, data, static_cast<std::size_t>(length))); });
}

extern "C" TC_API int TC_CALL TC_QueryAllInvoType(char* out) {
    return ExportOnV1([&](CTaxDiskV1& disk) {
        std::vector<unsigned char> answer(kWorkBuffer, 0);
        std::size_t length = answer.size();
        if (StoreResult(disk.QueryAllInvoiceTypes(answer.data(), length)) != kOk) return kErrDevice;
        BytesToHexText(answer.data(), length < answer.size() ? length : answer.size(), out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_SelectInvoType(unsigned char type) {
    return ExportOnV1([&] { return type == 0 ? kErrArgument : kOk; },
                      [&](CTaxDiskV1& disk) {
                          if (StoreResult(disk.SelectInvoiceType(type)) != kOk) return kErrDevice;
                          // Set before the template is fetched, so the type stays recorded even
                          // when the template query below makes the export fail.
                          disk.selectedInvoType = type;
                          // The type record is optional: its failure does not stop the selection.
                          std::vector<unsigned char> record(kWorkBuffer, 0);
                          std::size_t length = record.size();
                          const std::uint32_t r = KeepStatus(disk.ReadManageRecord(1, record.data(), length));
                          // Kept only with the exact size and a first byte of 1; otherwise
                          // invoTypeInfo stays as it was.
                          if (r == 0 && length == kInvoTypeInfoSize && record[0] == 1)
                              std::memcpy(disk.invoTypeInfo, record.data(), kInvoTypeInfoSize);
                          std::string discarded;
                          // Must come after the selection, since it asks for the template then
                          // current. Only its caching matters here, so the text is dropped; its
                          // result becomes the export's, and its status replaces that of the
                          // optional record.
                          return QueryCurrentTemplate(disk, discarded);
                      });
}

extern "C" TC_API int TC_CALL TC_QueryCurInvoTemp(char* out) {
    return ExportOnV1([&](CTaxDiskV1& disk) {
        std::string hex;
        const int r = QueryCurrentTemplate(disk, hex);
        // A template the layout parser rejects still reaches the caller.
        if (r == kOk || !hex.empty()) WriteText(hex, out);
        return r;
    });
}

extern "C" TC_API int TC_CALL TC_QueryCurSum(unsigned char kind, const char* key, char* out) {
    // Kinds 0 and 1 ignore key and send these zeros; kind 2 needs a key of exactly 16 characters,
    // which fill the 8 bytes.
    unsigned char value[8] = {};
    const auto checks = [&] {
        if (kind > 2) return kErrArgument;
        if (kind == 2) {
            if (!key || std::strlen(key) != 16) return kErrArgument;
            HexToBytes(key, 16, value);
        }
        return kOk;
    };
    return ExportOnV1(checks, [&](CTaxDiskV1& disk) {
        std::vector<unsigned char> answer(kWorkBuffer, 0);
        std::size_t length = answer.size();
        if (StoreResult(disk.QueryCurrentSum(kind, value, answer.data(), length)) != kOk) return kErrDevice;
        BytesToHexText(answer.data(), length < answer.size() ? length : answer.size(), out);
        return kOk;
    });
}

extern "C" TC_API int TC_CALL TC_GetSignature(const char* a, const char* b, char* out) {
    return ExportOnV1(
        [&] { return !a || !b || std::strlen(a) != 8 || std::strlen(b) != 8 ? kErrArgument : kOk; },
        [&](CTaxDiskV1& disk) {
            unsigned char first[4], second[4];
            HexToBytes(a, 8, first);
            HexToBytes(b, 8, second);
            std::vector<unsigned char> answer(kWorkBuffer, 0);
            std::size_t length = answer.size();
            if (StoreResult(disk.GetSignature(first, second, answer.data(), length)) != kOk) return kErrDevice;
            BytesToHexText(answer.data(), length < answer.size() ? length : answer.size(), out);
            return kOk;
        });
}

extern "C" TC_API int TC_CALL TC_SkpRecvDispInvo(const char* hex) {
    return ExportOnV1([&](CTaxDiskV1& disk) {
        // Tested after the open test, so a null text on a closed disk gives -2, not -3.
        if (!hex) return kErrArgument;
        const std::size_t n = std::strlen(hex);
        // The request is built in a 4,096-byte buffer: longer texts are refused.
        if (n > kMaxDistributedText) return kErrArgument;
        unsigned char bytes[kWorkBuffer] = {};
        HexToBytes(hex, n, bytes);
        // Odd lengths round up, so 5 characters give 3 bytes; the longest text, 8,192, gives 4,096
        // and just fills the buffer.
        return StoreResult(disk.ReceiveDistributedInvoices(bytes, (n + 1) / 2));
    });
}

}  // namespace skp
