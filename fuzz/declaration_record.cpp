// Declaration records: the section-list compaction of a caller's body, the
// stored record's text as read back from the disk, the parity row and the
// complemented factor.
//
// Input: a selector byte, a mode byte, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/declaration_record.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t mode = in.Byte();
    const std::string text = in.Rest();
    std::string out;

    switch (selector % 5) {
    case 0:
        CompactSectionList(text, out);
        break;
    case 1:
        (void)DeclarationTextFromHex(text);
        break;
    case 2:
        ParityRow(mode % 3, text, out);
        break;
    case 3:
        ComplementFactor(text, out);
        break;
    default: {
        std::vector<unsigned char> header(kDeclareHeaderSize, mode);
        (void)BuildDeclarationRecord(header.data(), text);
        (void)IsHexDigits(text);
        break;
    }
    }
    return 0;
}
