// Proxy answers as a wide-area network delivers them: split into segments
// with gaps, trickled, or never complete. A relay between the client and the
// virtual proxy passes requests through and cuts the proxy's answers into
// segments of a chosen size, pausing after each.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"
#include "proxy/virtual_proxy.h"

using namespace skp;

namespace {

using skp::emu::ProxyFault;
using skp::emu::ProxyFaultKind;

const char kDisk[] = "611234000001";

std::vector<unsigned char> Table() {
    std::vector<unsigned char> t(128);
    for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 5 + 1);
    return t;
}

int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// A peer on loopback that runs `serve` on each connection it accepts, one
// at a time, until it is destroyed.
class Peer {
public:
    explicit Peer(std::function<void(int fd, const std::atomic<bool>& stop)> serve) : serve_(std::move(serve)) {
        listen_ = Listen(port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!Readable(listen_, 10)) continue;
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) continue;
                ++connections_;
                NoDelay(fd);
                serve_(fd, stop_);
                ::close(fd);
            }
        });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    std::function<void(int, const std::atomic<bool>&)> serve_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Forwards requests to the proxy as they come and its answers in segments
// of `segment` bytes, each followed by a pause of `gapUs` microseconds.
void Relay(int client, int proxyPort, std::size_t segment, int gapUs, const std::atomic<bool>& stop) {
    const int proxy = ConnectTo(proxyPort);
    if (proxy < 0) return;
    std::vector<char> block(65536);
    while (!stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {proxy, POLLIN, 0}};
        if (::poll(p, 2, 10) <= 0) continue;
        if (p[0].revents) {
            const ssize_t n = ::recv(client, block.data(), block.size(), 0);
            if (n <= 0 || ::send(proxy, block.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(proxy, block.data(), block.size(), 0);
            if (n <= 0) break;
            bool sent = true;
            for (ssize_t at = 0; at < n && sent && !stop; at += static_cast<ssize_t>(segment)) {
                const std::size_t k = std::min<std::size_t>(segment, static_cast<std::size_t>(n - at));
                sent = ::send(client, block.data() + at, k, MSG_NOSIGNAL) == static_cast<ssize_t>(k);
                std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
            }
            if (!sent) break;
        }
    }
    ::close(proxy);
}

class AnswerSplit : public ::testing::Test {
protected:
    void SetUp() override {
        proxy_.SetKeyTable(Table().data());
        std::string error;
        ASSERT_TRUE(proxy_.Start("127.0.0.1", 0, error)) << error;
    }
    void TearDown() override { proxy_.Stop(); }
    void Use(CProxyClient& client, int port) {
        client.SetAddress("127.0.0.1", port);
        client.SetKeyTable(Table().data());
    }

    skp::emu::VirtualProxy proxy_;
};

TEST_F(AnswerSplit, SegmentedAnswersSucceedAndNoTailReachesTheNextAnswer) {
    // Hexadecimal data whose encrypted result is some 6,000 characters.
    std::string data;
    for (int i = 0; i < 6000; ++i) data += "0123456789ABCDEF"[i * 11 % 16];
    CProxyClient direct;
    Use(direct, proxy_.Port());
    std::vector<char> expected(8000), got(8000);
    ASSERT_EQ(direct.EncryptData("3000", kDisk, data.c_str(), "AB12", expected.data(), expected.size()), 0u);
    ASSERT_EQ(std::strlen(expected.data()), 6000u);

    const struct {
        std::size_t segment;
        int gapUs;
    } cases[] = {{1448, 2000}, {100, 500}, {1, 50}};
    for (const auto& c : cases) {
        Peer relay([&](int fd, const std::atomic<bool>& stop) { Relay(fd, proxy_.Port(), c.segment, c.gapUs, stop); });
        CProxyClient client;
        Use(client, relay.Port());
        char out[64] = {};
        // The identification and a short answer, twice on one connection:
        // a late end marker of one answer must not spoil the next.
        ASSERT_EQ(client.ChangeDiskState(kDisk, 2, out, sizeof out), 0u) << c.segment;
        ASSERT_EQ(client.QueryDiskState(kDisk, out, sizeof out), 0u) << c.segment;
        EXPECT_STREQ(out, "2");
        // A data request's long result.
        std::fill(got.begin(), got.end(), '\0');
        ASSERT_EQ(client.EncryptData("3000", kDisk, data.c_str(), "AB12", got.data(), got.size()), 0u) << c.segment;
        EXPECT_STREQ(got.data(), expected.data()) << c.segment;
        // An error answer, then a good one.
        ProxyFault fault;
        fault.kind = ProxyFaultKind::ErrorElement;
        fault.errorText = "4321";
        fault.request = gbk::kReqQueryState;
        proxy_.AddFault(fault);
        EXPECT_EQ(client.QueryDiskState(kDisk, out, sizeof out), 0x4321u) << c.segment;
        ASSERT_EQ(client.QueryDiskState(kDisk, out, sizeof out), 0u) << c.segment;
        EXPECT_STREQ(out, "2");
    }
}

TEST_F(AnswerSplit, CompleteAnswerIsNotHeldBackForItsEndMarker) {
    // The end marker never comes: the answer is complete at its verification
    // line, and the request succeeds without waiting out the time-out.
    Peer cut([&](int fd, const std::atomic<bool>& stop) {
        const int proxy = ConnectTo(proxy_.Port());
        std::vector<char> block(65536);
        while (!stop) {
            pollfd p[2] = {{fd, POLLIN, 0}, {proxy, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0) continue;
            if (p[0].revents) {
                const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
                if (n <= 0 || ::send(proxy, block.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(proxy, block.data(), block.size(), 0);
                if (n <= 0) break;
                std::string answer(block.data(), static_cast<std::size_t>(n));
                const std::size_t over = answer.find(kOverMarker);
                if (over != std::string::npos) answer.erase(over);
                if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) break;
            }
        }
        ::close(proxy);
    });
    CProxyClient client;
    Use(client, cut.Port());
    client.timeoutMs = 60000;  // a wait for more would hold the test for a minute
    char out[64];
    ASSERT_EQ(client.ChangeDiskState(kDisk, 1, out, sizeof out), 0u);
    ASSERT_EQ(client.QueryDiskState(kDisk, out, sizeof out), 0u);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(cut.Connections(), 1);
}

TEST_F(AnswerSplit, TricklingOrIncompleteAnswersFail) {
    const struct {
        const char* name;
        std::string answer;  // sent after the first request
        int gapMs;           // between its bytes; 0: all at once, then silence
    } cases[] = {
        // Every byte well within the read time-out, the whole answer never
        // within the request's deadline.
        {"trickle", std::string(2000, 'A'), 20},
        // No verification line, no error element, no end marker.
        {"incomplete", "<?XML VERSION=\"1.0\"?>\r\n<PROXYIDENTIFY>\r\n", 0},
    };
    for (const auto& c : cases) {
        Peer peer([&](int fd, const std::atomic<bool>& stop) {
            std::string request;
            char block[4096];
            while (!stop && request.find(kOverMarker) == std::string::npos) {
                if (!Readable(fd, 10)) continue;
                const ssize_t n = ::recv(fd, block, sizeof block, 0);
                if (n <= 0) return;
                request.append(block, static_cast<std::size_t>(n));
            }
            const std::size_t step = c.gapMs ? 1 : c.answer.size();
            for (std::size_t at = 0; at < c.answer.size() && !stop; at += step) {
                if (::send(fd, c.answer.data() + at, step, MSG_NOSIGNAL) <= 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
            }
            while (!stop && !Readable(fd, 10)) {
            }
        });
        CProxyClient client;
        Use(client, peer.Port());
        client.timeoutMs = 200;
        client.requestDeadlineMs = 300;
        char out[64];
        EXPECT_EQ(client.QueryDiskState(kDisk, out, sizeof out), kProxyReceiveFailed) << c.name;
        EXPECT_FALSE(client.IsConnected()) << c.name;
    }
}

TEST(AnswerEndTest, Cases) {
    const std::string verify = std::string(kVerifyMarker) + std::string(32, 'A');
    const std::string error = std::string("<") + gbk::kErr + ">12</" + gbk::kErr + ">";
    const struct {
        std::string text;
        AnswerEnd end;
    } cases[] = {
        {"", AnswerEnd::None},
        {"<A>1</A>\r\n", AnswerEnd::None},
        {verify, AnswerEnd::None},
        {verify.substr(0, verify.size() - 1) + ">", AnswerEnd::None},  // 31 characters
        {verify + "-", AnswerEnd::None},
        {verify + ">", AnswerEnd::Verify},
        {verify + ">\r\n<!--OVER", AnswerEnd::Verify},
        {"<A>1</A>" + std::string(kOverMarker), AnswerEnd::EndMarker},
        {error.substr(0, error.size() - 1), AnswerEnd::None},
        {std::string("<") + gbk::kErr + "></" + gbk::kErr + ">", AnswerEnd::None},  // empty: not the proxy's number
        {error, AnswerEnd::Error},
        {error + verify + ">", AnswerEnd::Verify},
    };
    for (const auto& c : cases) EXPECT_EQ(FindAnswerEnd(c.text), c.end) << c.text;
}

}  // namespace
