// Number texts of the tax-code fields and the field layout parse: texts and
// layouts that callers and stored records hand in.
//
// Input: a selector byte, mode, kind, width, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/number_base.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t mode = in.Byte();
    const std::uint8_t kind = in.Byte() & 15;
    const std::uint32_t width = in.U16() & 0x1FF;

    switch (selector % 6) {
    case 0: {
        const std::string text = in.Rest();
        // Room for exactly width + 1 bytes, as documented.
        std::vector<char> out(width + 1, '\x7F');
        const std::uint32_t r = ConvertNumberText(mode, text.c_str(), kind, out.data(), width);
        if (r == kNumberOk && kind <= 6 && std::strlen(out.data()) != width) std::abort();
        break;
    }
    case 1: {
        CByteString out;
        ConvertNumberString(mode & 1, kind, in.Rest(), out, width);
        break;
    }
    case 2: {
        CByteString s(in.Rest());
        PadField(kind, s, width);
        if (kind <= 6 && s.Size() != width) std::abort();
        break;
    }
    case 3: {
        // The layout and the pair conversion on a local table.
        const std::string layout = in.Field();
        FieldLayoutTable table;
        if (ParseFieldLayout(layout.c_str(), table) == 0) {
            if (table.count > FieldLayoutTable::kMaxEntries) std::abort();
            CByteString out;
            ConvertFieldPair(table, mode & 1, in.Rest(), out);
        }
        break;
    }
    case 4: {
        std::uint32_t w = 0;
        SealedWidth(in.U16(), in.U16(), w);
        const std::string text = in.Rest();
        std::vector<unsigned char> out((text.size() + 1) / 2 + 1);
        std::uint32_t length = 0;
        ParseHexText(text.c_str(), length, out.data());
        if (length != (std::strlen(text.c_str()) + 1) / 2) std::abort();
        CByteString grow(text.c_str());
        std::vector<unsigned char> out2((grow.Size() + 1) / 2 + 1);
        ParseHexText(grow, length, out2.data());
        break;
    }
    default: {
        const std::string bytes = in.Rest();
        std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        std::vector<char> out(2 * bytes.size() + 1);
        HexTextLower(length, reinterpret_cast<const unsigned char*>(bytes.data()), out.data());
        break;
    }
    }
    return 0;
}
