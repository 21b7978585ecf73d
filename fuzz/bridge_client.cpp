// The disk bus bridge client's reading of a server's replies (LIST, OPEN,
// EXECUTE) and their translation back into the pass-through request buffer,
// against a loopback peer that answers every request with the input's next
// reply, framing included.
//
// Input: a selector byte (bit 0-1: number of EXECUTEs, bit 2: receive, bit
// 3: OPEN the first listed path or a fixed one), a 16-bit transfer length,
// then the server's side of the conversation: framed replies back to back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "loopback.h"
#include "platform/bridge_disk_bus.h"

namespace {

constexpr int kWaitMs = 2000;
constexpr std::size_t kRequestSize = 131072;

// The replies go out at once, then the write side is shut: a reply that
// promises more than it holds meets the end at once instead of a time-out.
void ServeReplies(const skp::fuzz::LoopbackListener& listener, std::string replies,
                  const std::atomic<bool>& done) {
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < kWaitMs; waited += 10) {
        fd = listener.Accept(10);
        if (fd < 0 && done) return;
    }
    if (fd < 0) return;
    skp::fuzz::SendAllTo(fd, replies.data(), replies.size());
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (skp::fuzz::WaitReadable(fd, kWaitMs) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static skp::fuzz::LoopbackListener listener;
    if (!listener.Ok()) return 0;
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint32_t transfer = in.U16();
    const std::string replies = in.Rest();

    std::atomic<bool> done{false};
    std::thread peer(ServeReplies, std::cref(listener), replies, std::cref(done));
    {
        skp::platform::BridgeDiskBus bus;
        bus.SetAddress("127.0.0.1", listener.Port());
        bus.SetTimeouts(kWaitMs, kWaitMs);
        std::vector<std::string> paths;
        if (bus.ListPaths(paths)) {
            const std::string path = (selector & 8) && !paths.empty() ? paths[0] : std::string("disk");
            const skp::platform::DiskHandle handle = bus.Open(path);
            if (handle != skp::platform::kInvalidDisk) {
                for (int i = 0; i < (selector & 3); ++i) {
                    // Exactly the buffer's size: a write past it is caught.
                    std::vector<unsigned char> request(kRequestSize, 0);
                    request[6] = 16;
                    request[8] = (selector & 4) ? 1 : 0;
                    for (int k = 0; k < 4; ++k) request[12 + k] = static_cast<unsigned char>(transfer >> (8 * k));
                    request[28] = 0xEA;
                    request[29] = static_cast<unsigned char>(i);
                    bus.Control(handle, request.data(), request.size());
                }
                bus.Close(handle);
            }
        }
        bus.Disconnect();
    }
    done = true;
    peer.join();
    return 0;
}
