// One TCP client socket with the proxy connection's time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace skp {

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
    // Reads 65,536-byte blocks until a read returns less than a full block
    // (or the peer closes); the text must fit capacity - 1 characters.
    // 0, 0x80020000, or 0x80020001 for a response that does not fit.
    // peerClosed: set when a read returned 0 (the peer closed the connection).
    std::uint32_t ReceiveText(std::string& text, std::size_t capacity, bool* peerClosed = nullptr);
    // The connected socket's own address, dotted; "" when unknown.
    std::string LocalAddress() const { return socket_.LocalAddress(); }

    std::uint32_t timeoutMs = 5000;
    std::uint32_t socketBufferSize = 66560;
    std::uint32_t connectWaitMs = 2000;

private:
    skp::platform::TcpSocket socket_;
};

// true for a dotted-decimal IPv4 address text (four numbers 0..255).
bool IsDottedIpv4(const char* text);

}  // namespace skp
