// The offline check of a printed long code (the caller's text) and the
// Reed-Solomon block check under it.
//
// Input: a selector byte, version, invoice type, block length, then the code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/reed_solomon.h"
#include "fuzz_input.h"
#include "kavro_skp.h"
#include "records/long_code_check.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t version = in.Byte();
    const std::uint8_t invoiceType = in.Byte();
    const std::uint8_t blockLength = in.Byte();
    std::string code = in.Rest();

    // out has exactly the documented 9 bytes.
    std::vector<char> out(9, '\x7F');
    switch (selector % 3) {
    case 0: {
        const int r = CheckLongCode(version, invoiceType, blockLength, code.c_str(), out.data());
        if (r >= 0 && std::strlen(out.data()) != 0 && std::strlen(out.data()) != 8) std::abort();
        break;
    }
    case 1:
        // The export maps the printed symbols and picks the shape itself.
        TC_CheckSKM(invoiceType, code.data(), out.data());
        break;
    default: {
        std::vector<unsigned char> block(code.begin(), code.end());
        const int n = static_cast<int>(block.size());
        RsCheckBlock(block.empty() ? nullptr : block.data(), n);
        RsEncode(block.empty() ? nullptr : block.data(), n);
        break;
    }
    }
    return 0;
}
