// One TCP client socket with the proxy connection's time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace skp {

// One proxy request as a whole (connecting, identifying, sending and the
// whole answer) ends within this bound, however slowly the proxy trickles.
inline constexpr std::uint32_t kProxyRequestDeadlineMs = 30000;
static_assert(kProxyRequestDeadlineMs <= 60000, "a proxy request ends within a minute");

// How a proxy answer read so far is complete, if it is: its end marker, its
// verification line ("<!--CLIENTVERIFY:", 32 characters, ">"), or a closed
// error element (one that the exchange reads as the proxy's error number).
enum class AnswerEnd { None, EndMarker, Verify, Error };
AnswerEnd FindAnswerEnd(const std::string& text);

class CTcpClient {
public:
    CTcpClient() = default;
    virtual ~CTcpClient() = default;
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // Dotted-decimal IPv4 address only (no host-name lookup). Non-blocking
    // connect with a 2-second wait, then blocking with 5-second send and
    // receive time-outs and 66,560-byte buffers. 0 or 0x80000000; on failure
    // the socket is closed so the next request connects again.
    std::uint32_t Connect(const char* address, int port);
    std::uint32_t CloseSocket();
    bool IsConnected() const { return socket_.IsOpen(); }
    // Upper-cases a..z of the text in place (byte by byte), then sends all
    // of it without its NUL. 0 or 0x80010000.
    std::uint32_t SendText(char* text, std::size_t length);
    // Reads until the answer is complete (FindAnswerEnd) or the peer
    // closes, in reads of up to 65,536 bytes however the answer is split;
    // a complete answer is returned at once. The text must fit capacity - 1
    // characters. 0, 0x80020000 (an error, or silence for the receive
    // time-out before the answer is complete), or 0x80020001 for a response
    // that does not fit. An end marker that arrives after the answer it
    // ends is dropped from the next one. connectionDone: set when the
    // connection can carry no further answer: the peer closed it, or the
    // answer ended at its error element and the rest of it is unknown.
    std::uint32_t ReceiveText(std::string& text, std::size_t capacity, bool* connectionDone = nullptr);
    // The connected socket's own address, dotted; "" when unknown.
    std::string LocalAddress() const { return socket_.LocalAddress(); }

    std::uint32_t timeoutMs = 5000;
    std::uint32_t socketBufferSize = 66560;
    std::uint32_t connectWaitMs = 2000;
    std::uint32_t requestDeadlineMs = kProxyRequestDeadlineMs;

protected:
    // Bounds everything done while it lives to requestDeadlineMs; a scope
    // inside another one shares the outer deadline.
    class RequestScope {
    public:
        explicit RequestScope(CTcpClient& client);
        ~RequestScope();
        RequestScope(const RequestScope&) = delete;
        RequestScope& operator=(const RequestScope&) = delete;

    private:
        CTcpClient& client_;
        bool owner_ = false;
    };

private:
    // Drops the leading bytes of a new answer that end the previous one
    // (white space, then "<!--OVER-->"); false once the tail is over.
    void SkipTail(const char*& p, std::size_t& n, std::string& held);
    void StartTail(const std::string& text, std::size_t from);

    skp::platform::TcpSocket socket_;
    // The receive buffer, made once and kept.
    std::unique_ptr<char[]> block_;
    // The last answer ended at its verification line: its end marker may
    // still come, tailMatched_ characters of it so far.
    bool tailPending_ = false;
    std::size_t tailMatched_ = 0;
};

// true for a dotted-decimal IPv4 address text (four numbers 0..255).
bool IsDottedIpv4(const char* text);

}  // namespace skp
