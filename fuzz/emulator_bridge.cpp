// The bridge server's reading of what a client sends (framing, LIST, OPEN,
// CLOSE, EXECUTE with its lengths), over a loopback connection to a server
// that serves one virtual disk of each generation. The client side sends the
// input as it stands (framed messages back to back), half-closes, and reads
// whatever comes back until the server closes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge_server.h"
#include "loopback.h"
#include "virtual_disk.h"

namespace {

constexpr int kWaitMs = 2000;

skp::emu::BridgeServer* Server() {
    static skp::emu::BridgeServer* server = [] {
        auto* s = new skp::emu::BridgeServer();
        s->AddDisk(std::make_shared<skp::emu::VirtualTaxDisk>(1, 1));
        s->AddDisk(std::make_shared<skp::emu::VirtualTaxDisk>(2, 2));
        std::string error;
        if (!s->Start("127.0.0.1", 0, error)) {
            delete s;
            return static_cast<skp::emu::BridgeServer*>(nullptr);
        }
        return s;
    }();
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::emu::BridgeServer* server = Server();
    if (server == nullptr) return 0;
    const std::string stream(reinterpret_cast<const char*>(data), size);

    const int fd = skp::fuzz::ConnectLoopback(server->Port());
    if (fd < 0) return 0;
    // Send and read at the same time: replies (up to 64 KiB each) must not
    // fill the buffers while the rest of the input is still being sent.
    std::size_t sent = 0;
    bool writeOpen = true;
    char sink[65536];
    while (true) {
        if (writeOpen && sent == stream.size()) {
            // The half-close lets the server see the end of a message cut
            // short; it closes the connection, which ends the reading here.
            ::shutdown(fd, SHUT_WR);
            writeOpen = false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (writeOpen && sent < stream.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, kWaitMs) <= 0) break;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                writeOpen = false;
            } else {
                sent += static_cast<std::size_t>(n);
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n <= 0) break;
        }
    }
    ::close(fd);
    return 0;
}
