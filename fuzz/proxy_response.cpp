// The proxy client's handling of what the proxy answers: the identification
// answer (error element, proxy random, verification) and the answers of a
// few requests of both buffer sizes, received over a loopback connection
// from a peer that plays the proxy with the input's texts.
//
// Input: a selector byte (the request), a byte of flags (bit i: the peer
// appends a correct verification line and the end marker to answer i), then
// the answers, separated by 0xFF (which GBK text never holds). Answers may be
// far longer than 4 KiB (a data request's result); run with -max_len=70000.
// An answer that is not complete as sent is the peer's last: it shuts its
// side, so the client meets the end instead of waiting out its time-out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "loopback.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"
#include "proxy/proxy_envelope.h"

using namespace skp;

namespace {

constexpr int kWaitMs = 2000;

const std::vector<unsigned char>& KeyTable() {
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(kProxyKeyTableSize);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i * 37 + 11);
        return t;
    }();
    return table;
}

// The value of <name>...</name> in text, "" when there is none.
std::string ElementOf(const std::string& text, const char* name) {
    std::string v;
    if (ExtractElement(text, name, v) != 0) return std::string();
    return v;
}

// Plays the proxy on one connection: every request gets the next answer.
// Gives up waiting for the client once `done` is set (a request refused
// before it connects).
void ServeAnswers(const skp::fuzz::LoopbackListener& listener, std::vector<std::string> answers,
                  std::uint8_t verifyFlags, const std::atomic<bool>& done) {
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < kWaitMs; waited += 10) {
        fd = listener.Accept(10);
        if (fd < 0 && done) return;
    }
    if (fd < 0) return;
    unsigned char key[16];
    FoldProxyKey(KeyTable().data(), key);
    std::string clientRandom, proxyRandom;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        std::string request;
        if (!skp::fuzz::ReceiveUntil(fd, kOverMarker, request, kWaitMs)) break;
        if (i == 0) {
            clientRandom = ElementOf(request, gbk::kClientRand);
            proxyRandom = ElementOf(answers[0], gbk::kProxyRand);
            // The client takes only a hexadecimal random of up to 63 digits.
            if (proxyRandom.size() >= 64 || !IsHexText(proxyRandom.data(), proxyRandom.size()))
                proxyRandom.clear();
        }
        std::string answer = answers[i];
        if (i < 8 && (verifyFlags >> i & 1) && clientRandom.size() < 64) {
            char v[33];
            ComputeVerifyValue(key, clientRandom.c_str(), proxyRandom.c_str(), answer.data(), answer.size(), v);
            answer += kVerifyMarker;
            answer += v;
            answer += ">\r\n";
            answer += kOverMarker;
        }
        // An empty answer drops the connection (the client would wait for one).
        if (answer.empty() || !skp::fuzz::SendAllTo(fd, answer.data(), answer.size())) break;
        if (FindAnswerEnd(answer) == AnswerEnd::None) {
            ::shutdown(fd, SHUT_WR);
            char sink[4096];
            while (skp::fuzz::WaitReadable(fd, kWaitMs) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            break;
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static skp::fuzz::LoopbackListener listener;
    if (!listener.Ok()) return 0;
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t verifyFlags = in.Byte();
    std::vector<std::string> answers;
    while (!in.Empty() && answers.size() < 6) answers.push_back(in.Field());
    if (answers.empty()) answers.emplace_back();

    CProxyClient client;
    client.SetAddress("127.0.0.1", listener.Port());
    client.SetKeyTable(KeyTable().data());
    std::atomic<bool> done{false};
    std::thread peer(ServeAnswers, std::cref(listener), answers, verifyFlags, std::cref(done));

    // Output buffers of exactly the room the call is given.
    const std::size_t room = 1 + (selector >> 3);
    std::vector<char> out(room);
    switch (selector & 7) {
    case 0:
        client.ConnectAndIdentify();
        break;
    case 1:
        client.GetAuthRandom("661234567890", out.data(), out.size());
        break;
    case 2:
        client.QueryDiskState("661234567890", out.data(), out.size());
        break;
    case 3: {
        std::vector<char> key(123);
        client.LoadKey(1, "661234567890", "8401", "0011223344556677", key.data(), key.size());
        break;
    }
    case 4: {
        // Two pieces: the answers of both are joined into out.
        const std::string plain(kProxyPieceLength + 16, 'A');
        std::vector<char> big(2 * kProxyPieceLength + 64);
        client.EncryptData("01", "661234567890", plain.c_str(), "0011223344556677", big.data(), big.size());
        break;
    }
    case 5:
        client.DecryptData("01", "661234567890", "00112233", "0011223344556677", out.data(), out.size());
        break;
    case 6:
        client.SafeCommand(1, "661234567890", "0011223344556677", "8401020304", out.data(), out.size());
        break;
    default:
        client.VerifyShortCode("661234567890", "20240517", 1, "91110108MA01ABCDE1", "11101", "plain",
                               "0123456789", out.data(), out.size());
        break;
    }
    client.Disconnect();
    done = true;
    peer.join();
    return 0;
}
