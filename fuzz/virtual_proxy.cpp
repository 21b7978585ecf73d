// The virtual security proxy's reading of client messages (identification,
// the seventeen requests, their elements and verification lines), one
// session per input. A message may get a correct verification line from the
// harness, so that the request handling behind the check is reached.
//
// Input: a flags byte (bit i: message i gets a correct verification line
// and the end marker), then messages separated by 0xFF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"
#include "proxy/virtual_proxy.h"

using namespace skp;

namespace {

const unsigned char* KeyTable() {
    static unsigned char table[kProxyKeyTableSize];
    for (std::size_t i = 0; i < kProxyKeyTableSize; ++i) table[i] = static_cast<unsigned char>(i * 37 + 11);
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static skp::emu::VirtualProxy* proxy = [] {
        auto* p = new skp::emu::VirtualProxy();
        p->SetKeyTable(KeyTable());
        return p;
    }();
    static unsigned char key[16];
    static const bool keyReady = (FoldProxyKey(KeyTable(), key), true);
    (void)keyReady;

    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t flags = in.Byte();
    skp::emu::VirtualProxy::Session session;
    for (int i = 0; i < 6 && !in.Empty(); ++i) {
        std::string message = in.Field();
        if (i < 8 && (flags >> i & 1)) {
            // What the client would compute: an identification with its own
            // random alone, any later message with both.
            std::string clientRandom = session.clientRandom, proxyRandom = session.proxyRandom;
            if (message.find("<CLIENTIDENTIFY>") != std::string::npos) {
                clientRandom.clear();
                proxyRandom.clear();
                ExtractElement(message, gbk::kClientRand, clientRandom);
            }
            if (clientRandom.size() < 64 && proxyRandom.size() < 64 && IsHexText(clientRandom.data(), clientRandom.size()) &&
                IsHexText(proxyRandom.data(), proxyRandom.size())) {
                char v[33];
                ComputeVerifyValue(key, clientRandom.c_str(), proxyRandom.c_str(), message.data(), message.size(), v);
                message += kVerifyMarker;
                message += v;
                message += ">\r\n";
                message += kOverMarker;
            }
        }
        int delayMs = 0;
        (void)proxy->Answer(session, message, &delayMs);
    }
    proxy->ClearMessages();
    return 0;
}
