// One proxy request round trip on loopback against the virtual proxy:
// envelope, verification values both ways (with their trace lines), send,
// receive, element extraction.
//
// The pair that scripts/bench.sh turns into a ratio:
//   Lib_ProxyRequest  QueryDiskState through the client, the log on (in a
//                     temporary folder), on a kept connection
//   Raw_ProxyRequest  the same request bytes over a connection of its own
//                     (identified with the library's identification, the
//                     verification value made for that session once),
//                     each answer read whole to its end marker
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pin.h"
#include "raw_socket.h"
#include "log/skp_log.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"
#include "proxy/proxy_envelope.h"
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

// ------------------------------------------------------------ the pair

// The virtual proxy on the peer's CPU, a client on a kept connection, the
// log in a temporary folder.
struct ProxyRig {
    std::unique_ptr<skp::emu::VirtualProxy> proxy;
    CProxyClient client;
    std::string logDir;
    std::string identify, request;  // the library's messages as the proxy got them
    bool ready = false;
    ProxyRig() {
        char dir[] = "/tmp/skp_proxy_bench_XXXXXX";
        if (mkdtemp(dir)) logDir = dir;
        ::setenv("KAVRO_SKP_LOG_DIR", logDir.c_str(), 1);
        proxy = skp::bench::StartPinnedPeer([] {
            auto p = std::make_unique<skp::emu::VirtualProxy>();
            p->SetKeyTable(Table().data());
            std::string error;
            if (!p->Start("127.0.0.1", 0, error)) p.reset();
            return p;
        });
        if (!proxy) return;
        client.SetAddress("127.0.0.1", proxy->Port());
        client.SetKeyTable(Table().data());
        char out[64];
        proxy->ClearMessages();
        if (client.QueryDiskState("611234000001", out, sizeof out) != 0) return;
        const auto messages = proxy->Messages();
        if (messages.size() != 2) return;
        identify = messages[0];
        request = messages[1];
        ready = true;
    }
    ~ProxyRig() {
        client.Disconnect();
        if (proxy) proxy->Stop();
        CloseLogFiles();
        if (!logDir.empty()) std::filesystem::remove_all(logDir);
    }
};

ProxyRig& TheProxyRig() {
    static ProxyRig rig;
    return rig;
}

void Lib_ProxyRequest(benchmark::State& state) {
    ProxyRig& rig = TheProxyRig();
    if (!rig.ready) {
        state.SkipWithError("the proxy rig did not start");
        return;
    }
    char out[64];
    for (auto _ : state) {
        if (rig.client.QueryDiskState("611234000001", out, sizeof out) != 0) {
            state.SkipWithError("request failed");
            return;
        }
    }
}
BENCHMARK(Lib_ProxyRequest)->Unit(benchmark::kMicrosecond);

// A plain socket that sends a message and reads its answer to the end marker.
class RawProxyClient {
public:
    explicit RawProxyClient(int port) {
        fd_ = skp::bench::ConnectLoopback(port);
        ok_ = fd_ >= 0;
        buffer_.resize(65536);
    }
    ~RawProxyClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // The whole answer into answer.
    bool Exchange(const std::string& message, std::string& answer) {
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
            return false;
        answer.clear();
        while (answer.find(kOverMarker) == std::string::npos) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return false;
            answer.append(buffer_.data(), static_cast<std::size_t>(n));
        }
        return true;
    }
    // An answer of known length, read whole.
    bool Exchange(const std::string& message, std::size_t answerLength) {
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
            return false;
        for (std::size_t got = 0; got < answerLength;) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::vector<char> buffer_;
};

void Raw_ProxyRequest(benchmark::State& state) {
    ProxyRig& rig = TheProxyRig();
    if (!rig.ready) {
        state.SkipWithError("the proxy rig did not start");
        return;
    }
    RawProxyClient raw(rig.proxy->Port());
    std::string answer, clientRandom, proxyRandom;
    if (!raw.Ok() || !raw.Exchange(rig.identify, answer) ||
        ExtractElement(rig.identify, gbk::kClientRand, clientRandom) != 0 ||
        ExtractElement(answer, gbk::kProxyRand, proxyRandom) != 0) {
        state.SkipWithError("the raw identification failed");
        return;
    }
    // The library's request with the verification value of this session.
    unsigned char key[16];
    FoldProxyKey(Table().data(), key);
    const std::size_t marker = rig.request.find(kVerifyMarker);
    std::string message = rig.request.substr(0, marker);
    char v[33];
    ComputeVerifyValue(key, clientRandom.c_str(), proxyRandom.c_str(), message.data(), message.size(), v);
    message += kVerifyMarker;
    message += v;
    message += rig.request.substr(marker + std::strlen(kVerifyMarker) + 32);
    if (!raw.Exchange(message, answer) || answer.find("<" + std::string(gbk::kErr) + ">") != std::string::npos) {
        state.SkipWithError("the raw request was refused");
        return;
    }
    const std::size_t length = answer.size();
    for (auto _ : state) {
        if (!raw.Exchange(message, length)) {
            state.SkipWithError("raw exchange failed");
            return;
        }
    }
}
BENCHMARK(Raw_ProxyRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
