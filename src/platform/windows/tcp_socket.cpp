// TCP client socket over Windows Sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace skp::platform {

namespace {

// Windows Sockets 2.2, started once at the first connect (not at load, where
// the loader lock is held) and never stopped: the library may be unloaded
// while the process keeps using sockets of its own.
bool StartSockets() {
    // The language runs this initialiser once even when threads race to it. A failed start is
    // remembered too, so later connects fail without another try.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET AsSocket(std::intptr_t fd) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(fd)); }

// All bits set, the same pattern as INVALID_SOCKET; the assertion below keeps the two equal, so
// fd_ can be compared without a conversion.
constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(~static_cast<std::uintptr_t>(0));
static_assert(static_cast<SOCKET>(static_cast<std::uintptr_t>(kNoSocket)) == INVALID_SOCKET);

// Takes numeric IPv4 and IPv6 addresses and the word "localhost"; other host names give false,
// since no name lookup is done that could block Connect past its time limit.
bool Resolve(const std::string& host, int port, sockaddr_storage& addr, int& len) {
    // inet_pton fills in just the address bytes, so the remaining fields, such as the IPv6 scope
    // and flow information, must start at zero.
    std::memset(&addr, 0, sizeof addr);
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<unsigned short>(port));
        len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<unsigned short>(port));
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Both time-outs of the socket in milliseconds (Winsock takes a DWORD of
// milliseconds); 0 is none.
bool SetSocketTimeouts(SOCKET s, int ms) {
    // Without this test, -1 would turn into a wait of 4294967295 ms instead of none.
    const DWORD timeout = ms < 0 ? 0 : static_cast<DWORD>(ms);
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) == 0 &&
           setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) == 0;
}

bool SetBlocking(SOCKET s, bool blocking) {
    // FIONBIO switches non-blocking mode on, hence the reversed values.
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

}  // namespace

TcpSocket::TcpSocket() : fd_(kNoSocket) {}
TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::IsOpen() const { return fd_ != kNoSocket; }

// May be called repeatedly: resetting fd_ keeps a handle value that the system has since given to
// another socket from being closed here.
void TcpSocket::Close() {
    if (fd_ != kNoSocket) closesocket(AsSocket(fd_));
    fd_ = kNoSocket;
}

bool TcpSocket::Connect(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                        int bufferSize) {
    // The old connection goes first, and fd_ is set again only after the last step that can fail,
    // so a false result leaves the object closed.
    Close();
    const int connectWait = BoundedWait(connectTimeoutMs);
    // Zero is refused only under a deadline; without one it goes on, and select then looks once
    // and returns at once.
    if (HasDeadline() && connectWait == 0) return false;
    if (!StartSockets()) return false;
    sockaddr_storage addr;
    int len = 0;
    if (!Resolve(host, port, addr, len)) return false;
    const SOCKET s = ::socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    auto fail = [s] {
        closesocket(s);
        return false;
    };
    // A blocking connect would wait as long as the system likes; in non-blocking mode the select
    // below sets the limit.
    if (!SetBlocking(s, false)) return fail();
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return fail();
        // Writable: connected. A refused connect is reported in the except
        // set on Windows; watching it too ends the wait at once.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Whole seconds and the rest in microseconds: 2500 ms gives 2 and 500000.
        timeval tv{connectWait / 1000, (connectWait % 1000) * 1000};
        const int rc = ::select(0, nullptr, &writable, &failed, &tv);
        // 0 is a time-out and a negative value an error; with a refused connect select returns 1,
        // but the socket is not in the writable set.
        if (rc <= 0 || !FD_ISSET(s, &writable)) return fail();
        int err = 0;
        int el = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el) == SOCKET_ERROR || err != 0)
            return fail();
    }
    // Send and Receive rely on blocking calls, which are the ones the socket time-outs apply to.
    if (!SetBlocking(s, true)) return fail();
    const int timeout = ioTimeoutMs > 0 ? ioTimeoutMs : 0;
    if (!SetSocketTimeouts(s, timeout)) return fail();
    if (bufferSize > 0 &&
        (setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferSize), sizeof bufferSize) != 0 ||
         setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize), sizeof bufferSize) != 0))
        return fail();
    const BOOL one = TRUE;
    // The result is ignored because the connection works without this option; it lets small
    // messages leave without waiting for earlier data to be acknowledged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    fd_ = static_cast<std::intptr_t>(s);
    ioTimeoutMs_ = ioTimeoutMs;
    // The value actually set on the socket, while ioTimeoutMs_ keeps the caller's: for -1 the two
    // are 0 and -1.
    armedMs_ = timeout;
    return true;
}

bool TcpSocket::SetTimeouts(int ms) { return fd_ != kNoSocket && SetSocketTimeouts(AsSocket(fd_), ms); }

long TcpSocket::Send(const void* data, std::size_t size) {
    if (fd_ == kNoSocket) return -1;
    // The send time-out bounds the call, however little the peer takes; a
    // socket that timed out is dropped by its user.
    if (!ArmTimeouts()) return -1;
    // Winsock takes an int length, so one call handles at most INT_MAX bytes. It may also take
    // fewer than asked, and the return value tells the caller how far it got.
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int sent = ::send(AsSocket(fd_), static_cast<const char*>(data), n, 0);
    return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

// If the head fails, nothing of the body is sent.
bool TcpSocket::SendAll(const void* head, std::size_t headSize, const void* body, std::size_t bodySize) {
    return SendAll(head, headSize) && SendAll(body, bodySize);
}

// 0 means the peer closed its side in order (or size was 0); -1 covers a closed socket, an error
// and a time-out.
long TcpSocket::Receive(void* data, std::size_t size) {
    if (fd_ == kNoSocket) return -1;
    if (!ArmTimeouts()) return -1;
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int got = ::recv(AsSocket(fd_), static_cast<char*>(data), n, 0);
    return got == SOCKET_ERROR ? -1 : static_cast<long>(got);
}

std::string TcpSocket::LocalAddress() const {
    if (fd_ == kNoSocket) return "";
    sockaddr_storage addr;
    int len = sizeof addr;
    if (getsockname(AsSocket(fd_), reinterpret_cast<sockaddr*>(&addr), &len) == SOCKET_ERROR) return "";
    // Starts as all zeros, so a failed conversion returns an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace skp::platform
