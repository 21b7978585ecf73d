// The record field codec: base conversions, code and taxpayer-number
// packing, short and long code rendering, on texts from callers and from
// stored records.
//
// Input: a selector byte, two parameter bytes, then texts separated by 0xFF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/field_codec.h"

using namespace skp;

// The selector picks one codec group per input, with 7 falling to the default. Cases 2 and 7 also
// check the length of a result and abort when it is wrong; the others only run the codec.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t p1 = in.Byte();
    const std::uint8_t p2 = in.Byte();

    switch (selector % 8) {
    case 0: {
        CByteString out;
        BaseConvert(in.Rest(), p1, out, p2, in.Byte());
        break;
    }
    case 1: {
        // Taxpayer numbers both ways.
        const std::string text = in.Field();
        // Thirteen bytes is the packed size used throughout, and the text is unpacked again only
        // if packing succeeded.
        std::vector<unsigned char> packed(13);
        if (PackTaxNumber(text, packed.data()) == 0) {
            CByteString back;
            UnpackTaxNumber(packed.data(), back);
        }
        // Raw bytes reach the unpacker with values that packing a text might never produce.
        std::vector<unsigned char> raw = in.Fixed(13);
        CByteString unpacked;
        UnpackTaxNumber(raw.data(), unpacked);
        break;
    }
    case 2: {
        const std::string text = in.Field();
        std::vector<unsigned char> packed(5);
        if (PackDecimal12(text, packed.data()) == 0) {
            CByteString back;
            UnpackDecimal12(packed.data(), back);
        }
        std::vector<unsigned char> raw = in.Fixed(5);
        CByteString unpacked;
        UnpackDecimal12(raw.data(), unpacked);
        // Twelve digits fit in five bytes, but 40 bits reach 1099511627775, which has 13 digits,
        // so raw bytes may give either length.
        if (unpacked.Size() != 12 && unpacked.Size() != 13) std::abort();
        break;
    }
    case 3: {
        const std::string text = in.Rest();
        // Two digits make one byte; the extra byte covers an odd digit and keeps the pointer valid
        // for empty text: 5 characters give 3 bytes, 0 give 1.
        std::vector<unsigned char> out(text.size() / 2 + 1);
        std::uint32_t count = 0;
        HexStringToBytes(text, out.data(), count);
        std::uint8_t v8 = 0;
        std::uint16_t v16 = 0;
        std::uint32_t v32 = 0;
        // The same text goes to all three integer widths, so one too long for 8 bits is tried
        // there too.
        HexFieldToInt(text, v8);
        HexFieldToInt(text, v16);
        HexFieldToInt(text, v32);
        CByteString s(text);
        LettersToDigits(s);
        // Works on s as the call before left it, not on the original text.
        DigitsToLetters(s);
        break;
    }
    case 4: {
        const std::string bytes = in.Rest();
        CByteString out;
        FormatDecimal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), p1, p2, out);
        break;
    }
    case 5: {
        const std::string version = in.Field();
        CByteString out;
        FormatShortCode(version, in.Rest(), p1, out);
        break;
    }
    case 6: {
        const std::string version = in.Field();
        const std::string field = in.Field();
        const std::string check = in.Field();
        CByteString out;
        // The mask keeps the last number within 0 to 1023: 0x1234 becomes 0x234, or 564.
        EncodeLongCode(p1, p2 & 1, version, field, check, in.U16() & 0x3FF, out);
        break;
    }
    default: {
        std::vector<unsigned char> dateTime = in.Fixed(7), disk = in.Fixed(6), code = in.Fixed(5),
                                   tax = in.Fixed(13);
        CByteString out;
        CodeCheckNibbles(dateTime.data(), disk.data(), code.data(), tax.data(), out);
        // The four inputs have fixed sizes, and the result must be four characters whatever they
        // hold.
        if (out.Size() != 4) std::abort();
        break;
    }
    }
    return 0;
}
