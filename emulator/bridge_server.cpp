#include "text/hex_text.h"
#include "bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace skp;

namespace skp::emu {
namespace {

constexpr unsigned char kList = 0x01, kOpen = 0x02, kClose = 0x03, kExecute = 0x04;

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

bool ReadAll(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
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

struct BridgeServer::Connection {
    int fd = -1;
    unsigned id = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    std::map<std::uint32_t, std::size_t> handles;  // handle -> disk index
    std::uint32_t nextHandle = 1;
};

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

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
    if (portText.empty() || portText.size() > 5) return false;
    for (char c : portText)
        if (c < '0' || c > '9') return false;
    port = std::stoi(portText);
    return port <= 65535;
}

BridgeServer::BridgeServer() = default;
BridgeServer::~BridgeServer() { Stop(); }

void BridgeServer::AddDisk(std::shared_ptr<VirtualTaxDisk> disk) { disks_.push_back(std::move(disk)); }

VirtualTaxDisk* BridgeServer::Disk(int generation) const {
    for (const auto& d : disks_)
        if (d->State().generation == generation) return d.get();
    return nullptr;
}

void BridgeServer::Log(const std::string& line) {
    if (!log_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_(line);
}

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
    bool v6 = host == "::1";
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0) {
        error = std::string("bind ") + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    host_ = host == "localhost" ? "127.0.0.1" : host;
    // Stop writes one byte here: the accept loop wakes at once.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listenFd_ = fd;
    running_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void BridgeServer::AcceptLoop() {
    while (running_) {
        pollfd p[2] = {{static_cast<int>(listenFd_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0 || p[1].revents != 0 || !running_) continue;
        int fd = ::accept(static_cast<int>(listenFd_), nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->id = nextConnection_++;
        std::lock_guard<std::mutex> lock(connMutex_);
        // Reap finished connections so a long run does not pile them up.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable()) (*it)->thread.join();
                ::close((*it)->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        connections_.push_back(c);
        c->thread = std::thread([this, c] { Serve(c); });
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
    ::shutdown(c->fd, SHUT_RDWR);
    c->done = true;
}

bool BridgeServer::Handle(Connection& c, const std::vector<unsigned char>& msg, std::vector<unsigned char>& reply) {
    const unsigned char type = msg[0];
    const unsigned char* body = msg.data() + 1;
    const std::size_t size = msg.size() - 1;
    std::vector<unsigned char> out;
    const std::string who = "conn " + std::to_string(c.id) + ": ";
    switch (type) {
    case kList: {
        if (size != 0) return false;
        Put16(out, static_cast<std::uint16_t>(disks_.size()));
        for (const auto& d : disks_) {
            std::string p = d->Path();
            Put16(out, static_cast<std::uint16_t>(p.size()));
            out.insert(out.end(), p.begin(), p.end());
        }
        Log(who + "LIST " + std::to_string(disks_.size()) + " disk(s)");
        Frame(0x81, out, reply);
        return true;
    }
    case kOpen: {
        std::string path(reinterpret_cast<const char*>(body), size);
        std::uint32_t handle = 0;
        for (std::size_t i = 0; i < disks_.size(); ++i) {
            if (disks_[i]->Path() == path) {
                handle = c.nextHandle++;
                if (c.nextHandle == 0) c.nextHandle = 1;
                c.handles[handle] = i;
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
        c.handles.erase(handle);
        Log(who + "CLOSE " + std::to_string(handle));
        Frame(0x83, out, reply);
        return true;
    }
    case kExecute: {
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
        if (it == c.handles.end()) {
            r.transportFailure = true;
        } else {
            VirtualTaxDisk& disk = *disks_[it->second];
            diskName = "disk" + std::to_string(disk.State().generation);
            std::vector<unsigned char> data;
            if (!receive) data.assign(body + 26, body + 26 + length);
            if (receive && length > kMaxPiece) {
                r = Status(kStatusBadLength);
            } else {
                r = disk.Execute(cdb, cdbLength, receive, data, receive ? length : 0);
            }
        }
        std::uint32_t returned = receive ? static_cast<std::uint32_t>(r.data.size()) : length;
        out.push_back(r.transportFailure ? 0 : 1);
        out.push_back(r.status ? 0x02 : 0x00);  // CHECK CONDITION when there is a status
        out.push_back(r.status ? 18 : 0);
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
    if (!running_.exchange(false)) {
        if (acceptThread_.joinable()) acceptThread_.join();
        return;
    }
    const char byte = 1;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(static_cast<int>(listenFd_));
    listenFd_ = -1;
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        conns.swap(connections_);
    }
    for (auto& c : conns) {
        ::shutdown(c->fd, SHUT_RDWR);
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

// ---------------------------------------------------------------- tests

InProcessEmulator::InProcessEmulator(std::vector<int> generations) {
    unsigned serial = 1;
    for (int g : generations) server_.AddDisk(std::make_shared<VirtualTaxDisk>(g, serial++));
}

InProcessEmulator::~InProcessEmulator() { Stop(); }

bool InProcessEmulator::Start(std::string& error) { return server_.Start("127.0.0.1", 0, error); }
void InProcessEmulator::Stop() { server_.Stop(); }

VirtualTaxDisk& InProcessEmulator::Disk(int generation) {
    VirtualTaxDisk* d = server_.Disk(generation);
    if (!d) std::abort();
    return *d;
}

}  // namespace skp::emu
