// One proxy request round trip on loopback against the virtual proxy:
// envelope, verification values both ways (with their trace lines), send,
// receive, element extraction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "proxy/proxy_client.h"
#include "proxy/virtual_proxy.h"

using namespace skp;

namespace {

std::vector<unsigned char> Table() {
    std::vector<unsigned char> t(128);
    for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 11 + 5);
    return t;
}

void BM_ProxyRoundTrip(benchmark::State& state) {
    skp::emu::VirtualProxy proxy;
    proxy.SetKeyTable(Table().data());
    std::string error;
    if (!proxy.Start("127.0.0.1", 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CProxyClient client;
    client.SetAddress("127.0.0.1", proxy.Port());
    client.SetKeyTable(Table().data());
    char out[64];
    if (client.QueryDiskState("611234000001", out, sizeof out) != 0) state.SkipWithError("first request failed");
    for (auto _ : state) {
        if (client.QueryDiskState("611234000001", out, sizeof out) != 0) state.SkipWithError("request failed");
    }
    client.Disconnect();
    proxy.Stop();
}
BENCHMARK(BM_ProxyRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ProxyEncrypt16K(benchmark::State& state) {
    skp::emu::VirtualProxy proxy;
    proxy.SetKeyTable(Table().data());
    std::string error;
    if (!proxy.Start("127.0.0.1", 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CProxyClient client;
    client.SetAddress("127.0.0.1", proxy.Port());
    client.SetKeyTable(Table().data());
    const std::string data(16384, 'A');
    std::vector<char> out(20000);
    for (auto _ : state) {
        if (client.EncryptData("3000", "611234000001", data.c_str(), "", out.data(), out.size()) != 0)
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192);
    client.Disconnect();
    proxy.Stop();
}
BENCHMARK(BM_ProxyEncrypt16K)->Unit(benchmark::kMicrosecond);

}  // namespace
