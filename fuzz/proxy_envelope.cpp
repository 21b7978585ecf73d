// The proxy message envelope on texts that the proxy sends: the element
// search, the verification check, the key-file text and the hexadecimal
// helpers.
//
// Input: a selector byte, then texts separated by 0xFF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "proxy/proxy_client.h"
#include "proxy/proxy_envelope.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();

    switch (selector % 4) {
    case 0: {
        const std::string name = in.Field();
        const std::string text = in.Rest();
        const std::size_t room = selector >> 2;
        std::vector<char> out(room + 1, '\x7F');
        const std::uint32_t r = ExtractElement(text.c_str(), name.c_str(), out.data(), room);
        if (r == 0 && std::strlen(out.data()) + 1 > room) std::abort();
        std::string value;
        ExtractElement(text, name.c_str(), value);
        break;
    }
    case 1: {
        const std::string text = in.Rest();
        std::vector<unsigned char> table(kProxyKeyTableSize);
        if (ParseProxyKeyTable(text.data(), text.size(), table.data())) {
            std::vector<unsigned char> key(16);
            FoldProxyKey(table.data(), key.data());
        }
        break;
    }
    case 2: {
        const std::string text = in.Rest();
        const std::size_t room = selector >> 2;
        std::vector<unsigned char> out(room);
        if (HexPairsToBytes(text.data(), text.size(), out.data(), room) > room) std::abort();
        IsHexText(text.data(), text.size());
        IsProxyText(text.c_str());
        break;
    }
    default: {
        // A response checked by a client that has its key.
        std::vector<unsigned char> table(kProxyKeyTableSize, 0x5A);
        CProxyClient client;
        client.SetKeyTable(table.data());
        client.CheckVerify(in.Rest());
        break;
    }
    }
    return 0;
}
