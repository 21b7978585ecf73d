/*
 * Turns framed messages from loopback clients into commands on virtual disks and sends the answers
 * back. Start opens the listener and runs AcceptLoop, which hands each accepted socket to Serve;
 * Serve reads one message at a time, lets Handle build the reply and writes it before reading the
 * next, so replies keep request order. Connections share the disks and their slots, while the
 * handle table belongs to one connection. The plug flag and epoch in a slot decide whether a
 * handle still works, and the disk's own lock serialises commands from different connections.
 * Disks have to be added before Start, because the serving threads read the lists without a lock.
 */
#include "text/hex_text.h"
#include "bridge_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "device/tax_disk.h"
#include "os/os.h"

using namespace skp;

namespace skp::emu {
namespace {

constexpr unsigned char kList = 0x01, kOpen = 0x02, kClose = 0x03, kExecute = 0x04;

// Each byte is widened to unsigned before its shift: a promoted signed int would overflow for a
// first byte of 0x80 or more. 00 00 01 02 gives 258.
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// TCP may deliver a message in pieces, so this loops until n bytes have arrived. A closed
// connection and an error both give false, and the bytes already stored are then of no use to the
// caller.
bool ReadAll(os::Socket fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const long r = os::Receive(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A send may take only part of the buffer, so p and n advance by what was accepted. After false
// the peer may hold half a frame, which is why Serve ends the connection rather than trying again.
bool WriteAll(os::Socket fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const long r = os::Send(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::string Hex(const unsigned char* p, std::size_t n) {
    return HexString(p, n);
}

}  // namespace

// State of one client. Handle numbers mean something only within the connection that opened them,
// and only its serving thread touches the map, so the map needs no lock. A Handle keeps the disk's
// index and the epoch seen at OPEN; comparing that epoch later shows whether the disk was
// unplugged in between.
struct BridgeServer::Connection {
    os::Socket fd = os::kNoSocket;
    unsigned id = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    struct Handle { std::size_t disk; unsigned epoch; };
    std::map<std::uint32_t, Handle> handles;
    std::uint32_t nextHandle = 1;
};

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || os::IsIpv4Loopback(host);
}

// Splits at the bracket form or at the last colon: "[::1]:8080" gives "::1" and 8080. An
// unbracketed "::1:80" is refused because its host part still contains a colon. Port 0 is
// accepted. host may already be overwritten when the result is false.
bool ParseHostPort(const std::string& text, std::string& host, int& port) {
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;
    }
    // At most five digits, checked to be digits below, keep std::stoi from throwing or
    // overflowing; the largest value reaching it is 99999, which the final range test rejects.
    if (portText.empty() || portText.size() > 5) return false;
    for (char c : portText)
        if (c < '0' || c > '9') return false;
    port = std::stoi(portText);
    return port <= 65535;
}

BridgeServer::BridgeServer() = default;
BridgeServer::~BridgeServer() { Stop(); }

// disks_ and slots_ grow together, so one index names both a disk and its plug state.
void BridgeServer::AddDisk(std::shared_ptr<VirtualTaxDisk> disk) {
    disks_.push_back(std::move(disk));
    slots_.push_back(std::make_unique<Slot>());
}

// Takes no disk lock, so it can land while a command is running on that disk; the second check in
// Handle's EXECUTE branch catches that case.
bool BridgeServer::Unplug(std::size_t disk) {
    if (disk >= slots_.size()) return false;
    // The epoch first: an EXECUTE that checks after its disk answered sees
    // the unplug even when it began before it.
    ++slots_[disk]->epoch;
    slots_[disk]->plugged = false;
    Log("disk" + std::to_string(disks_[disk]->State().generation) + " unplugged");
    return true;
}

// Plugging in a disk that is already plugged changes nothing and still returns true, so its
// session survives.
bool BridgeServer::Plug(std::size_t disk) {
    if (disk >= slots_.size()) return false;
    if (!slots_[disk]->plugged) {
        // A disk plugged in again starts without a session. Its own close
        // command ends the old one: served and journaled like any other, so
        // the state file's copy of the disk ends it too.
        // The fault rules are set aside meanwhile: they are for the
        // commands of the disk's users.
        VirtualTaxDisk& d = *disks_[disk];
        // Waits for a command still running from before the unplug, and keeps others out while the
        // fault rules are swapped away and restored.
        auto lock = d.Lock();
        FaultScript rules = std::exchange(d.State().faults, FaultScript());
        const unsigned char op = static_cast<unsigned char>(OpcodeOf(DiskCommand::Close, d.State().generation));
        unsigned char block[kBlockLength];
        CommandBlock(block, op, 0, 0);
        // The close command carries no data, so its check byte is computed over zero bytes.
        block[14] = CheckByte(nullptr, 0);
        d.Execute(block, sizeof block, false, Bytes(), 0);
        d.State().faults = std::move(rules);
        // Set only after the close has run, so no OPEN can succeed on the disk while its old
        // session still exists.
        slots_[disk]->plugged = true;
        Log("disk" + std::to_string(disks_[disk]->State().generation) + " plugged");
    }
    return true;
}

bool BridgeServer::Plugged(std::size_t disk) const { return disk < slots_.size() && slots_[disk]->plugged; }

VirtualTaxDisk* BridgeServer::Disk(int generation) const {
    for (const auto& d : disks_)
        if (d->State().generation == generation) return d.get();
    return nullptr;
}

// Connection threads log concurrently; the mutex keeps the sink from being entered by two of them
// at once.
void BridgeServer::Log(const std::string& line) {
    if (!log_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_(line);
}

// The length counts the type byte as well as the body. An OPEN reply with handle 1 becomes 00 00
// 00 05 82 00 00 00 01.
void BridgeServer::Frame(unsigned char type, const std::vector<unsigned char>& body, std::vector<unsigned char>& out) {
    out.clear();
    Put32(out, static_cast<std::uint32_t>(body.size() + 1));
    out.push_back(type);
    out.insert(out.end(), body.begin(), body.end());
}

bool BridgeServer::Start(const std::string& host, int port, std::string& error) {
    if (running_) {
        error = "already running";
        return false;
    }
    if (!IsLoopbackHost(host)) {
        error = "the bus serves loopback addresses only: " + host;
        return false;
    }
    os::Socket fd = os::kNoSocket;
    if (!os::Listen(host == "localhost" ? "127.0.0.1" : host, port, fd, port_, error)) return false;
    // Stores the numeric form, so Host() reports the address really listened on.
    host_ = host == "localhost" ? "127.0.0.1" : host;
    listenFd_ = fd;
    // Set before the thread starts, since AcceptLoop tests it first and would otherwise return at
    // once.
    running_ = true;
    // The listener is captured by value, so the loop doesn't read listenFd_ while Stop is working
    // with it.
    acceptThread_ = std::thread([this, listener = listenFd_] { AcceptLoop(listener); });
    return true;
}

void BridgeServer::AcceptLoop(std::intptr_t listener) {
    while (running_) {
        // Blocks until a client comes or Stop closes the listening socket.
        const os::Socket fd = os::Accept(listener);
        // A failed accept ends the loop only when the server is stopping; otherwise the failure
        // concerns one client and the loop goes on.
        if (fd == os::kNoSocket) {
            if (!running_) break;
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->id = nextConnection_++;
        connections_.Add(c, [this](std::shared_ptr<Connection> c) { Serve(std::move(c)); });
    }
}

void BridgeServer::Serve(std::shared_ptr<Connection> c) {
    Log("connection " + std::to_string(c->id) + " opened");
    std::vector<unsigned char> msg, reply;
    const char* why = "closed by peer";
    while (running_) {
        unsigned char head[4];
        if (!ReadAll(c->fd, head, 4)) break;
        std::uint32_t n = Be32(head);
        // Checked before the resize, so a client can't make the server allocate more than
        // kMaxMessage bytes. A length of 0 is refused because Handle reads the type from msg[0].
        if (n < 1 || n > kMaxMessage) {
            why = "bad length, closed";
            break;
        }
        msg.resize(n);
        if (!ReadAll(c->fd, msg.data(), n)) break;
        if (!Handle(*c, msg, reply)) {
            why = "malformed message, closed";
            break;
        }
        if (!WriteAll(c->fd, reply.data(), reply.size())) break;
    }
    Log("connection " + std::to_string(c->id) + " " + why);
    // The socket is closed by whoever joins this thread (no fd reuse race).
    os::Shutdown(c->fd);
    c->done = true;
}

// Builds the complete reply frame, whose type is the request type plus 0x80. False means the
// message was malformed: no reply is sent and Serve drops the connection. A failing disk or a
// stale handle is not malformed and gets an ordinary reply.
bool BridgeServer::Handle(Connection& c, const std::vector<unsigned char>& msg, std::vector<unsigned char>& reply) {
    const unsigned char type = msg[0];
    const unsigned char* body = msg.data() + 1;
    const std::size_t size = msg.size() - 1;
    std::vector<unsigned char> out;
    const std::string who = "conn " + std::to_string(c.id) + ": ";
    switch (type) {
    case kList: {
        if (size != 0) return false;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < disks_.size(); ++i)
            if (slots_[i]->plugged) paths.push_back(disks_[i]->Path());
        // The count goes in front of the paths, so the plugged disks are gathered first and the
        // flags are read just once; a disk unplugged meanwhile can't make count and list disagree.
        Put16(out, static_cast<std::uint16_t>(paths.size()));
        for (const std::string& p : paths) {
            Put16(out, static_cast<std::uint16_t>(p.size()));
            out.insert(out.end(), p.begin(), p.end());
        }
        Log(who + "LIST " + std::to_string(paths.size()) + " disk(s)");
        Frame(0x81, out, reply);
        return true;
    }
    case kOpen: {
        std::string path(reinterpret_cast<const char*>(body), size);
        std::uint32_t handle = 0;
        for (std::size_t i = 0; i < disks_.size(); ++i) {
            if (disks_[i]->Path() == path && slots_[i]->plugged) {
                handle = c.nextHandle++;
                // Handle 0 is the answer for a failed OPEN, so the counter skips it when it wraps.
                if (c.nextHandle == 0) c.nextHandle = 1;
                c.handles[handle] = {i, slots_[i]->epoch.load()};
                break;
            }
        }
        Log(who + "OPEN " + path + " -> " + std::to_string(handle));
        Put32(out, handle);
        Frame(0x82, out, reply);
        return true;
    }
    case kClose: {
        if (size != 4) return false;
        std::uint32_t handle = Be32(body);
        // Closing an unknown handle erases nothing and is answered like a successful close.
        c.handles.erase(handle);
        Log(who + "CLOSE " + std::to_string(handle));
        Frame(0x83, out, reply);
        return true;
    }
    case kExecute: {
        // The fixed part is 26 bytes: handle 4, direction 1, block length 1, block 16, data length
        // 4. For a receive the last field is the capacity and nothing may follow; for a send
        // exactly that many data bytes must follow.
        if (size < 26) return false;
        std::uint32_t handle = Be32(body);
        unsigned char dataIn = body[4];
        unsigned char cdbLength = body[5];
        const unsigned char* cdb = body + 6;
        std::uint32_t length = Be32(body + 22);
        if (dataIn > 1) return false;
        bool receive = dataIn == 1;
        if (receive ? size != 26 : size != 26 + std::size_t(length)) return false;
        auto it = c.handles.find(handle);
        Reply r;
        std::string diskName = "?";
        // A handle of a disk unplugged since it was opened fails as the
        // handle of a removed device does, before and after the disk answers.
        const auto current = [&] {
            // The plug flag alone would not do: a handle opened at epoch 0 must stay dead after an
            // unplug and a new plug, when the flag is true again but the epoch is 1.
            return it != c.handles.end() && slots_[it->second.disk]->epoch == it->second.epoch &&
                   slots_[it->second.disk]->plugged;
        };
        if (!current()) {
            r.transportFailure = true;
            if (it != c.handles.end()) diskName = "disk" + std::to_string(disks_[it->second.disk]->State().generation);
        } else {
            VirtualTaxDisk& disk = *disks_[it->second.disk];
            diskName = "disk" + std::to_string(disk.State().generation);
            std::vector<unsigned char> data;
            if (!receive) data.assign(body + 26, body + 26 + length);
            // Held until the observer's After has returned, so the observer sees the disk as this
            // command left it.
            auto lock = disk.Lock();
            ExecuteObserver* const observer = observer_.load();
            if (observer) observer->Before(it->second.disk, disk);
            // Started after the lock is taken and Before has returned, so waiting for other
            // connections isn't counted as disk time.
            const auto started = std::chrono::steady_clock::now();
            if (receive && length > kMaxPiece) {
                r = Status(kStatusBadLength);
            } else {
                r = executor_ ? executor_(disk, cdb, cdbLength, receive, data, receive ? length : 0)
                              : disk.Execute(cdb, cdbLength, receive, data, receive ? length : 0);
            }
            // The command has already taken effect on the disk here; only its answer is thrown
            // away, as when a device is pulled out before it could reply.
            if (!current()) {
                r = Reply();
                r.transportFailure = true;
            }
            if (observer) {
                ExecuteRecord record;
                record.disk = it->second.disk;
                std::copy(cdb, cdb + (cdbLength < 16 ? cdbLength : 16), record.block);
                record.receive = receive;
                record.length = receive ? r.data.size() : length;
                record.status = r.status;
                record.transportFailure = r.transportFailure;
                record.milliseconds =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                observer->After(record, disk);
            }
        }
        // For a receive this is the full answer size even when it exceeds the capacity. With
        // capacity 16 and a 20-byte answer the reply says 20 but carries 16 bytes, so the client
        // can tell that it was cut.
        std::uint32_t returned = receive ? static_cast<std::uint32_t>(r.data.size()) : length;
        out.push_back(r.transportFailure ? 0 : 1);
        out.push_back(r.status ? 0x02 : 0x00);  // CHECK CONDITION when there is a status
        out.push_back(r.status ? 18 : 0);
        // Fixed-format SCSI sense data: 8 header bytes plus the 10 announced in byte 7 make the 18
        // reported above. The 16-bit status travels in bytes 12 and 13, so 0x6A82 becomes 6A 82.
        // The reply carries all 96 bytes even without a status, which keeps the later fields at
        // fixed offsets.
        unsigned char sense[96] = {};
        if (r.status) {
            sense[0] = 0x70;
            sense[2] = 0x05;
            sense[7] = 10;
            sense[12] = static_cast<unsigned char>(r.status >> 8);
            sense[13] = static_cast<unsigned char>(r.status);
        }
        out.insert(out.end(), sense, sense + 96);
        if (r.transportFailure) returned = 0;
        Put32(out, returned);
        if (receive && !r.transportFailure) {
            std::size_t m = std::min<std::size_t>(r.data.size(), length);
            out.insert(out.end(), r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(m));
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s %s %s %u -> %s%04X%s", diskName.c_str(),
                      Hex(cdb, cdbLength < 16 ? cdbLength : 16).c_str(), receive ? "recv" : "send",
                      static_cast<unsigned>(receive ? r.data.size() : length),
                      r.transportFailure ? "transport failure " : "", r.status,
                      receive && r.data.size() > length ? " (answer longer than capacity)" : "");
        Log(who + line);
        Frame(0x84, out, reply);
        return true;
    }
    default:
        return false;
    }
}

void BridgeServer::Stop() {
    // The accept side is stopped before the connections, so no new one can join the set while it
    // is being emptied.
    if (StopAccepting(running_, listenFd_, acceptThread_)) connections_.StopAll();
}

// ---------------------------------------------------------------- tests

InProcessEmulator::InProcessEmulator(std::vector<int> generations) {
    unsigned serial = 1;
    // Serials follow list order from 1, so two disks of the same generation still get different
    // serials.
    for (int g : generations) server_.AddDisk(std::make_shared<VirtualTaxDisk>(g, serial++));
}

InProcessEmulator::~InProcessEmulator() { Stop(); }

bool InProcessEmulator::Start(std::string& error) { return server_.Start("127.0.0.1", 0, error); }
void InProcessEmulator::Stop() { server_.Stop(); }

// Aborts for a generation that isn't served, since a reference can't express "none" and a wrong
// test setup should stop right there.
VirtualTaxDisk& InProcessEmulator::Disk(int generation) {
    VirtualTaxDisk* d = server_.Disk(generation);
    if (!d) std::abort();
    return *d;
}

}  // namespace skp::emu
