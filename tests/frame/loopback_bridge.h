// A disk bus bridge server on 127.0.0.1 (port 0) for tests: serves the disks
// of any DiskBus (usually a FakeDiskBus) over the bridge wire format, one
// connection at a time, on its own thread. Faults: drop the connection or
// stop answering when an EXECUTE arrives, or trickle its reply a byte at a
// time; or a scripted reply body for a request type, sent as it stands.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace skp::test {

// The server thread does the accepting, reading and answering, and calls the backend. The test
// thread reaches it through the atomics and the locked script table, so faults and scripts can
// change while a client is connected.
class LoopbackBridge {
public:
    // The Drop and Silent faults act before the backend sees the request; TrickleOnExecute lets it
    // run and slows the reply alone.
    enum class Fault { None, DropOnExecute, SilentOnExecute, DropOnList, TrickleOnExecute };

    explicit LoopbackBridge(skp::platform::DiskBus& backend) : backend_(backend) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so parallel test programs do not collide;
        // getsockname reads the choice back after bind.
        a.sin_port = 0;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started after listen, so a client can connect as soon as the constructor returns.
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopbackBridge() {
        // The thread must be joined before listen_ is closed, since Run still polls it. The waits
        // are cut into 20 ms slices, so it notices stop_ soon.
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Connections() const { return connections_; }
    void SetFault(Fault f) { fault_ = f; }
    // Every request of this type (0x01 LIST, 0x02 OPEN) is answered with
    // `body` instead of what the backend says.
    void Script(unsigned char type, std::vector<unsigned char> body) {
        std::lock_guard<std::mutex> g(scriptLock_);
        scripts_[type] = std::move(body);
    }
    // Closes the current client connection, as a restarted server would.
    void DropClient() {
        // The counter is read before the flag is raised, or a quick drop would be missed. The wait
        // ends after about a second (500 times 2 ms). With no client connected the flag stays set,
        // and the next connection is dropped at its first read.
        const int before = dropped_;
        dropClient_ = true;
        for (int i = 0; i < 500 && dropped_ == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    // Big-endian, as on the wire: 0x01020304 is appended as 01 02 03 04.
    static void Put32(std::vector<unsigned char>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
    }
    static std::uint32_t Get32(const unsigned char* p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    // Waits for input without a time limit, but looks at stop_ and the drop flag between polls.
    // False means give up the connection; a closed peer counts as readable and shows up in recv.
    bool Readable(int fd) {
        while (!stop_) {
            if (dropClient_.exchange(false)) {
                ++dropped_;
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // recv may return fewer bytes than asked for, so it loops until n have arrived. False covers a
    // closed peer, an error, a stop and a requested drop.
    bool ReadAll(int fd, unsigned char* p, std::size_t n) {
        while (n > 0) {
            if (!Readable(fd)) return false;
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static bool Send(int fd, unsigned char type, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> m;
        // The length counts the type byte but not itself: a 3-byte body is sent with length 4.
        Put32(m, static_cast<std::uint32_t>(body.size() + 1));
        m.push_back(type);
        m.insert(m.end(), body.begin(), body.end());
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // test program.
        return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
    }

    // One byte every 20 ms: each read is quick, the whole reply is not.
    bool Trickle(int fd, unsigned char type, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> m;
        Put32(m, static_cast<std::uint32_t>(body.size() + 1));
        m.push_back(type);
        m.insert(m.end(), body.begin(), body.end());
        for (const unsigned char c : m) {
            // An EXECUTE reply without data is 108 bytes, over two seconds at this pace; checking
            // stop_ for each byte keeps the destructor from waiting that long.
            if (stop_ || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // accept alone could block for good and hold up the destructor. While Serve runs,
            // further clients wait in the listen queue.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            Serve(fd);
            ::close(fd);
        }
    }

    // Answers requests in turn until something ends the connection; a plain return makes Run close
    // the socket.
    void Serve(int fd) {
        for (;;) {
            unsigned char head[4];
            if (!ReadAll(fd, head, 4)) return;
            const std::uint32_t n = Get32(head);
            // The type byte makes 1 the smallest length. The largest EXECUTE, 1 + 26 + 65536 =
            // 65563 bytes, fits under the limit.
            if (n < 1 || n > 70000) return;
            std::vector<unsigned char> msg(n);
            if (!ReadAll(fd, msg.data(), n)) return;
            const unsigned char type = msg[0];
            const unsigned char* body = msg.data() + 1;
            const std::size_t size = n - 1;
            std::vector<unsigned char> reply;
            // Scripts come first, so a scripted type reaches neither the backend nor the drop and
            // silent faults.
            if (Scripted(type, reply)) {
                // sent as it stands
            } else if (type == 0x01) {
                if (fault_ == Fault::DropOnList) return;
                std::vector<std::string> paths;
                backend_.ListPaths(paths);
                // A 16-bit count, then each path behind its own 16-bit length, high byte first:
                // "dvq" is 00 03 and the three letters.
                reply.push_back(static_cast<unsigned char>(paths.size() >> 8));
                reply.push_back(static_cast<unsigned char>(paths.size()));
                for (const auto& s : paths) {
                    reply.push_back(static_cast<unsigned char>(s.size() >> 8));
                    reply.push_back(static_cast<unsigned char>(s.size()));
                    reply.insert(reply.end(), s.begin(), s.end());
                }
            } else if (type == 0x02) {
                const auto h = backend_.Open(std::string(reinterpret_cast<const char*>(body), size));
                // On the wire an open that failed is handle 0.
                Put32(reply, h == skp::platform::kInvalidDisk ? 0 : static_cast<std::uint32_t>(h));
            } else if (type == 0x03 && size == 4) {
                backend_.Close(Get32(body));
            } else if (type == 0x04 && size >= 26) {
                if (fault_ == Fault::DropOnExecute) return;
                if (fault_ == Fault::SilentOnExecute) {
                    // Keeps the socket open and discards what arrives, so the client sees silence
                    // and not a closed connection.
                    while (Readable(fd)) {
                        unsigned char sink[256];
                        if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
                    }
                    return;
                }
                // Rebuilds the flat request buffer from the wire fields: handle (4 bytes),
                // direction (1), one byte for req[6], the 16-byte command and the length (4), 26
                // bytes in all, then the data.
                std::vector<unsigned char> req(skp::platform::kRequestBufferSize, 0);
                const bool receive = body[4] != 0;
                const std::uint32_t length = Get32(body + 22);
                req[6] = body[5];
                req[7] = 96;
                req[8] = receive ? 1 : 0;
                std::memcpy(&req[28], body + 6, 16);
                // Little-endian in the buffer, big-endian on the wire: 65536 becomes 00 00 01 00
                // here.
                for (int i = 0; i < 4; ++i) req[12 + i] = static_cast<unsigned char>(length >> (8 * i));
                // The size check above keeps size - 26 from wrapping. Data shorter than the stated
                // length leaves zeros behind it.
                if (!receive) std::memcpy(&req[140], body + 26, std::min<std::size_t>(size - 26, 65536));
                const bool ok = backend_.Control(Get32(body), req.data(), req.size());
                reply.push_back(ok ? 1 : 0);
                reply.push_back(req[2]);
                reply.push_back(req[7]);
                reply.insert(reply.end(), req.begin() + 44, req.begin() + 140);
                // Read again after Control, because the backend may have changed the length.
                const std::uint32_t got = req[12] | req[13] << 8 | req[14] << 16 | std::uint32_t(req[15]) << 24;
                Put32(reply, receive ? got : length);
                // The count is sent as reported, the data cut to what was asked for: with 70000
                // reported for 65536, the reply says 70000 and carries 65536 bytes.
                if (receive) reply.insert(reply.end(), req.begin() + 140, req.begin() + 140 + std::min(got, length));
            } else {
                // An unknown type or a wrong size ends the connection without a reply.
                return;
            }
            if (type == 0x04 && fault_ == Fault::TrickleOnExecute) {
                if (!Trickle(fd, static_cast<unsigned char>(type | 0x80), reply)) return;
                continue;
            }
            // A reply carries the request's type with the top bit set, 0x04 as 0x84. CLOSE has an
            // empty body.
            if (!Send(fd, static_cast<unsigned char>(type | 0x80), reply)) return;
        }
    }

    bool Scripted(unsigned char type, std::vector<unsigned char>& reply) {
        std::lock_guard<std::mutex> g(scriptLock_);
        const auto it = scripts_.find(type);
        if (it == scripts_.end()) return false;
        // Copied under the lock, so Script can replace the entry while the reply is being sent.
        reply = it->second;
        return true;
    }

    // Not owned: it must outlive the bridge, whose thread uses it until the destructor has joined.
    skp::platform::DiskBus& backend_;
    std::mutex scriptLock_;
    std::map<unsigned char, std::vector<unsigned char>> scripts_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> dropClient_{false};
    std::atomic<int> dropped_{0};
    std::atomic<Fault> fault_{Fault::None};
    std::thread thread_;
};

}  // namespace skp::test
