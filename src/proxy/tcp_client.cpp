#include "proxy/tcp_client.h"

#include <vector>

#include "proxy/proxy_codes.h"

namespace skp {

bool IsDottedIpv4(const char* text) {
    if (!text) return false;
    int parts = 0;
    const char* p = text;
    while (true) {
        int digits = 0, value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3) return false;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (*p == '\0') return parts == 4;
        if (*p != '.' || parts == 4) return false;
        ++p;
    }
}

std::uint32_t CTcpClient::Connect(const char* address, int port) {
    socket_.Close();
    if (!IsDottedIpv4(address)) return kProxyConnectFailed;
    if (!socket_.Connect(address, port & 0xFFFF, static_cast<int>(connectWaitMs),
                         static_cast<int>(timeoutMs), static_cast<int>(socketBufferSize))) {
        socket_.Close();
        return kProxyConnectFailed;
    }
    return kProxyOk;
}

std::uint32_t CTcpClient::CloseSocket() {
    socket_.Close();
    return 0;
}

std::uint32_t CTcpClient::SendText(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
    }
    std::size_t sent = 0;
    while (sent < length) {
        const long n = socket_.Send(text + sent, length - sent);
        if (n <= 0) return kProxySendFailed;
        sent += static_cast<std::size_t>(n);
    }
    return kProxyOk;
}

std::uint32_t CTcpClient::ReceiveText(std::string& text, std::size_t capacity, bool* peerClosed) {
    constexpr std::size_t kBlock = 65536;
    std::vector<char> block(kBlock);
    text.clear();
    if (peerClosed) *peerClosed = false;
    while (true) {
        const long n = socket_.Receive(block.data(), kBlock);
        if (n < 0) return kProxyReceiveFailed;
        if (n == 0 && peerClosed) *peerClosed = true;
        if (text.size() + static_cast<std::size_t>(n) + 1 > capacity) return kProxyResponseTooLong;
        text.append(block.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < kBlock) break;
    }
    return kProxyOk;
}

}  // namespace skp
