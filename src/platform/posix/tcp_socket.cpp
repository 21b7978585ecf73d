/*
 * Carries a TCP stream over POSIX sockets, with the descriptor in fd_, where a negative value
 * means closed. Connect waits for the connection in non-blocking mode, goes back to the original
 * flags, sets the time-outs and only then stores the descriptor, so a failed attempt leaves the
 * object closed. Send, SendAll and Receive call ArmTimeouts before each system call, which fits
 * the socket's time-outs to what is left of the deadline; a call repeated after a signal therefore
 * cannot outlive a deadline by starting its full wait again.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace skp::platform {

namespace {

// Takes numeric addresses and the exact word localhost, IPv4 before IPv6. No name lookup is made,
// so any other host name gives false.
bool Resolve(const std::string& host, int port, sockaddr_storage& addr, socklen_t& len) {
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

// Both time-outs of the socket in milliseconds; 0 is none.
bool SetSocketTimeouts(int fd, int ms) {
    // 1500 ms becomes 1 s and 500000 µs, as the microsecond field must stay below one million.
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

TcpSocket::TcpSocket() : fd_(-1) {}
TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::IsOpen() const { return fd_ >= 0; }

void TcpSocket::Close() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = -1;
}

bool TcpSocket::Connect(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                        int bufferSize) {
    Close();
    // With 1200 ms left to the deadline, a connect time-out of 5000 becomes 1200; without a
    // deadline the value goes to poll unchanged.
    const int connectWait = BoundedWait(connectTimeoutMs);
    // With a deadline set, 0 means that it has passed. Without one, 0 is merely the caller's own
    // value and the attempt goes on.
    if (HasDeadline() && connectWait == 0) return false;
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!Resolve(host, port, addr, len)) return false;
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return false;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being
    // made, and the poll below waits for it.
    if (rc < 0 && errno != EINPROGRESS) {
        ::close(fd);
        return false;
    }
    if (rc < 0) {
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, connectWait);
        } while (rc < 0 && errno == EINTR);
        int err = 0;
        socklen_t el = sizeof err;
        // poll also reports a refused connection as an event, so SO_ERROR decides whether it
        // succeeded; rc 0 is the time-out.
        if (rc <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) < 0 || err != 0) {
            ::close(fd);
            return false;
        }
    }
    // Blocking mode is needed again from here: on a non-blocking socket Send and Receive would
    // fail at once instead of waiting for their time-outs.
    if (fcntl(fd, F_SETFL, flags) < 0) {
        ::close(fd);
        return false;
    }
    const int timeout = ioTimeoutMs > 0 ? ioTimeoutMs : 0;
    if (!SetSocketTimeouts(fd, timeout)) {
        ::close(fd);
        return false;
    }
    if (bufferSize > 0 && (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize) < 0 ||
                           setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) < 0)) {
        ::close(fd);
        return false;
    }
    const int one = 1;
    // The result is not checked, as a connection without this option still works; small writes may
    // just be held back for a while.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    ioTimeoutMs_ = ioTimeoutMs;
    // Records what the socket now holds, so that ArmTimeouts can skip the system calls while the
    // value still fits.
    armedMs_ = timeout;
    return true;
}

bool TcpSocket::SetTimeouts(int ms) { return fd_ >= 0 && SetSocketTimeouts(static_cast<int>(fd_), ms); }

long TcpSocket::Send(const void* data, std::size_t size) {
    if (fd_ < 0) return -1;
    // The send time-out bounds the whole call, however little the peer takes.
    for (;;) {
        if (!ArmTimeouts()) return -1;
        // May take fewer bytes than size. MSG_NOSIGNAL turns a connection closed by the peer into
        // an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(static_cast<int>(fd_), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool TcpSocket::SendAll(const void* head, std::size_t headSize, const void* body, std::size_t bodySize) {
    if (fd_ < 0) return false;
    // iovec has no const form; sendmsg only reads from these buffers. Head and body go out
    // together without being copied into one block.
    iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
    iovec* next = parts;
    int count = 2;
    // Each step is bounded by the send time-out, as Send is.
    while (count > 0) {
        // An empty part is dropped before sending: sendmsg with nothing to send could return 0,
        // which counts as failure below. Two empty parts give true with no system call.
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        if (!ArmTimeouts()) return false;
        msghdr m{};
        m.msg_iov = next;
        m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(count);
        const ssize_t n = ::sendmsg(static_cast<int>(fd_), &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Past what went out: whole parts first, then into the next one.
        std::size_t done = static_cast<std::size_t>(n);
        // With parts of 16 and 100 bytes and 40 sent, the first part uses up 16 and the other 24
        // move the second part's start, leaving 76.
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

// May return fewer bytes than asked for. 0 means that the peer has ended its stream; -1 covers a
// closed socket, a passed deadline, a time-out and other errors.
long TcpSocket::Receive(void* data, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        if (!ArmTimeouts()) return -1;
        const ssize_t n = ::recv(static_cast<int>(fd_), data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

std::string TcpSocket::LocalAddress() const {
    if (fd_ < 0) return "";
    sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), &len) < 0) return "";
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace skp::platform
