// The disk bus bridge server: serves virtual tax disks to the library over
// loopback TCP (LIST, OPEN, CLOSE, EXECUTE; 4-byte big-endian length, type
// byte, body). One thread per connection; a malformed message closes that
// connection only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection_set.h"
#include "virtual_disk.h"

namespace skp::emu {

inline constexpr std::size_t kMaxMessage = 70000;

// One EXECUTE the bridge served: what an observer of the traffic may see
// (never the data bytes).
struct ExecuteRecord {
    std::size_t disk = 0;          // index in Disks()
    unsigned char block[16] = {};
    bool receive = false;
    std::size_t length = 0;        // send: data bytes; receive: answer bytes
    std::uint16_t status = 0;
    bool transportFailure = false;
    double milliseconds = 0;       // time the disk took
};

// Told around every EXECUTE that reaches a disk, while the bridge holds the
// disk's lock (so Before and After of one disk never interleave).
class ExecuteObserver {
public:
    virtual ~ExecuteObserver() = default;
    virtual void Before(std::size_t disk, VirtualTaxDisk& d) = 0;
    virtual void After(const ExecuteRecord& record, VirtualTaxDisk& d) = 0;
};

class BridgeServer {
public:
    using LogSink = std::function<void(const std::string& line)>;

    BridgeServer();
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Disks served, in listing order. Add them before Start.
    void AddDisk(std::shared_ptr<VirtualTaxDisk> disk);
    const std::vector<std::shared_ptr<VirtualTaxDisk>>& Disks() const { return disks_; }
    // The first disk of a generation, or nullptr.
    VirtualTaxDisk* Disk(int generation) const;

    // A readable line per request served (never the data bytes: PINs and
    // keys travel there).
    void SetLog(LogSink sink) { log_ = std::move(sink); }
    // nullptr: none. It must outlive the requests under way when it is
    // replaced (Stop the server first, or keep it for the server's life).
    void SetObserver(ExecuteObserver* observer) { observer_ = observer; }

    // Unplug: the disk leaves the listing, OPEN of its path answers 0, and
    // the EXECUTE under way and every later one on its handles fail as on a
    // removed disk (ok = 0). Plug: it is listed again with its stored state;
    // handles opened before the unplug stay invalid, and the session the
    // disk had is closed (through its own close command, so a journal
    // replays the same). false for an index out of range.
    bool Unplug(std::size_t disk);
    bool Plug(std::size_t disk);
    bool Plugged(std::size_t disk) const;

    // Serves EXECUTE in place of the disk's own dispatch (a replay of a
    // log); the disk still names the path and the generation. Set before Start.
    using Executor = std::function<Reply(VirtualTaxDisk& disk, const unsigned char* block, std::size_t blockLength,
                                         bool receive, const Bytes& data, std::size_t capacity)>;
    void SetExecutor(Executor executor) { executor_ = std::move(executor); }

    // Listens on a loopback address (127.x.x.x, ::1 or localhost); port 0
    // takes a free port. false with error set when that fails.
    bool Start(const std::string& host, int port, std::string& error);
    int Port() const { return port_; }
    std::string Host() const { return host_; }
    // Closes the listener and every connection, joins the threads.
    void Stop();

    // Frames one reply into out (for tests of the wire form).
    static void Frame(unsigned char type, const std::vector<unsigned char>& body, std::vector<unsigned char>& out);

private:
    struct Connection;
    void AcceptLoop(std::intptr_t listener);
    void Serve(std::shared_ptr<Connection> c);
    bool Handle(Connection& c, const std::vector<unsigned char>& msg, std::vector<unsigned char>& reply);
    void Log(const std::string& line);

    struct Slot {
        std::atomic<bool> plugged{true};
        std::atomic<unsigned> epoch{0};  // moves at every unplug
    };

    std::vector<std::shared_ptr<VirtualTaxDisk>> disks_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<ExecuteObserver*> observer_{nullptr};
    LogSink log_;
    Executor executor_;
    std::mutex logMutex_;
    std::intptr_t listenFd_ = -1;
    int port_ = 0;
    std::string host_;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    ConnectionSet<Connection> connections_;
    std::atomic<unsigned> nextConnection_{1};
};

// Tests: the bridge server in-process on 127.0.0.1, port 0, with virtual
// disks of the chosen generations; KAVRO_SKP_DISK_BUS-style address via Bus().
class InProcessEmulator {
public:
    explicit InProcessEmulator(std::vector<int> generations = {1, 2});
    ~InProcessEmulator();
    bool Start(std::string& error);
    void Stop();
    int Port() const { return server_.Port(); }
    std::string Bus() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
    VirtualTaxDisk& Disk(int generation);   // the disk must be served
    DiskState& State(int generation) { return Disk(generation).State(); }
    FaultScript& Faults(int generation) { return Disk(generation).State().faults; }
    BridgeServer& Server() { return server_; }

private:
    BridgeServer server_;
};

// Parses "HOST:PORT" / "[::1]:PORT"; false when malformed.
bool ParseHostPort(const std::string& text, std::string& host, int& port);
bool IsLoopbackHost(const std::string& host);

}  // namespace skp::emu
