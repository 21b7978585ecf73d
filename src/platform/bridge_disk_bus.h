// The disk bus bridge client: the disks of a disk bus server on loopback
// (docs/disk-bus.md), chosen when KAVRO_SKP_DISK_BUS=HOST:PORT is set.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace skp::platform {

// Splits "HOST:PORT" with a loopback HOST (127.x.x.x, [::1], localhost) and
// a port 1-65535. false for any other value.
bool ParseBridgeAddress(const std::string& value, std::string& host, int& port);

class BridgeDiskBus : public DiskBus {
public:
    // Default time-outs: connecting 3 s, each send or receive 30 s, and one
    // request as a whole (LIST with its one reconnect, OPEN, CLOSE or
    // EXECUTE: connect, send and the whole reply) 30 s however slowly the
    // server trickles its reply.
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kIoTimeoutMs = 30000;
    static constexpr int kExchangeDeadlineMs = 30000;
    static_assert(kExchangeDeadlineMs <= 60000, "a disk-bus request ends within a minute");
    static constexpr std::uint32_t kMaxMessage = 70000;

    BridgeDiskBus() = default;

    // The server to use. A different address than before drops the
    // connection, which invalidates every handle of it.
    void SetAddress(const std::string& host, int port);
    void SetTimeouts(int connectMs, int ioMs);
    // The bound of one whole request (kExchangeDeadlineMs); tests shorten it.
    void SetExchangeDeadline(int ms);

    // Connects if there is no connection (one attempt), then LIST; when LIST
    // fails on a kept connection, connects once more and repeats it.
    bool ListPaths(std::vector<std::string>& paths) override;
    // OPEN on the connection of the last listing; never connects.
    DiskHandle Open(const std::string& path) override;
    void Close(DiskHandle handle) override;
    // EXECUTE. false (transport code 3) when the handle belongs to an
    // earlier connection, the connection breaks or times out, or the reply
    // is malformed; a broken connection is dropped and re-made at the next
    // listing.
    bool Control(DiskHandle handle, unsigned char* request, std::size_t size) override;
    // The same, sending from and receiving into data directly.
    bool ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data,
                     std::size_t dataSize) override;

    // A lock file (a named mutex on Windows) from the server's port and the
    // disk's path: the disk bus itself carries no lock.
    std::unique_ptr<DiskLock> MakeLock(DiskHandle handle, const std::string& path) override;

    // Drops the connection (handles become invalid).
    void Disconnect();

private:
    struct Remote {
        std::uint32_t connection;
        std::uint32_t handle;
    };
    // One request and its reply under the bus lock; false drops the
    // connection.
    bool Exchange(unsigned char type, const std::vector<unsigned char>& body, unsigned char replyType,
                  std::vector<unsigned char>& reply);
    // Holds the one deadline of a request on the socket while it lives.
    class RequestDeadline;
    void DropLocked();
    bool FindLocked(DiskHandle handle, std::uint32_t& remote) const;

    Mutex lock_;
    TcpSocket socket_;
    std::string host_;
    int port_ = 0;
    int connectTimeoutMs_ = kConnectTimeoutMs;
    int ioTimeoutMs_ = kIoTimeoutMs;
    int exchangeDeadlineMs_ = kExchangeDeadlineMs;
    std::uint32_t connection_ = 0;  // counts connections; handles carry it
    std::map<DiskHandle, Remote> handles_;
    DiskHandle nextHandle_ = 1;
};

// The bridge object of this library instance (one connection per instance).
BridgeDiskBus& LibraryBridgeDiskBus();

}  // namespace skp::platform
