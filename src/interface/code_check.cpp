// Offline checks of printed codes: the long tax control code and the
// one-digit check of an invoice's plain text.
#include <cstdio>
#include <cstring>

#include "device/tax_disk.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "log/skp_log.h"
#include "records/long_code_check.h"

namespace skp {

namespace {

constexpr std::size_t kMaxCodeLength = 512;

int CheckSkm(unsigned char invoiceType, const char* code, char* out) {
    if (code == nullptr || out == nullptr) return kErrArgument;
    int version = 0;
    if (std::sscanf(code, "%2d", &version) != 1 || version < 1 || version > 3) return kErrArgument;
    const std::size_t length = strnlen(code, kMaxCodeLength + 1);
    if (length > kMaxCodeLength) return kErrArgument;
    unsigned codeLength = 0;
    unsigned blockLength = 0;
    if (!LongCodeShape(invoiceType, codeLength, blockLength) || length != codeLength)
        return kErrArgument;

    // The symbols "*+<->/" (and any other non-digit) become a hexadecimal
    // digit by their low four bits; the caller's text is not changed.
    char mapped[kMaxCodeLength + 1];
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(code[i]);
        mapped[i] = (c >= '0' && c <= '9') ? static_cast<char>(c) : "0123456789abcdef"[c & 15];
    }
    mapped[length] = '\0';
    RsErrorLocations located;
    const int result = CheckLongCode(static_cast<std::uint8_t>(version), invoiceType,
                                     static_cast<std::uint8_t>(blockLength), mapped, out, &located);
    if (located.computed) LogText("Reed-Solomon", RsErrorLocationsText(located).c_str());
    return result;
}

}  // namespace

extern "C" TC_API int TC_CALL TC_CheckSKM(unsigned char invoiceType, const char* code, char* out) {
    return Export([&] { return CheckSkm(invoiceType, code, out); });
}

extern "C" TC_API int TC_CALL TC_GetPlainCheck(const char* text, char* out) {
    return Export([&] {
        if (text == nullptr || out == nullptr) return kErrArgument;
        const unsigned nibble = CrcNibble(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
        std::snprintf(out, 2, "%x", nibble);
        return kOk;
    });
}

}  // namespace skp
