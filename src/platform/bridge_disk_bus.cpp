/*
 * Forwards disk requests to a bridge server as messages over one TCP connection: a four-byte
 * big-endian length, a type byte, then the body. ListPaths makes the connection; Open, Close and
 * the control calls reuse it and do not connect by themselves. Handles given to callers are local
 * numbers, mapped to the server's handle and the connection it came from, so they go stale when
 * that connection does. The public methods take lock_ first, which keeps one request and its reply
 * together on the stream. A transport failure or malformed reply drops the connection and all
 * handles.
 */
#include "platform/bridge_disk_bus.h"

#include <algorithm>
#include <cstring>

#include "platform/pass_through_request.h"

namespace skp::platform {

namespace {

// A reply carries its request's code with the top bit set: kExecute 0x04 is answered by 0x84.
enum : unsigned char {
    kList = 0x01,
    kOpen = 0x02,
    kClose = 0x03,
    kExecute = 0x04,
    kReply = 0x80,
};

constexpr std::size_t kSense = kPassThroughSenseOffset;
constexpr std::size_t kSenseSize = kPassThroughSenseSize;
constexpr std::size_t kData = kPassThroughDataOffset;
// ok, ScsiStatus, SenseInfoLength, sense, DataTransferLength.
constexpr std::size_t kExecuteReplyHead = 3 + kSenseSize + 4;
// handle, DataIn, CdbLength, Cdb, DataTransferLength.
constexpr std::size_t kExecuteBodyHead = 4 + 1 + 1 + kPassThroughCdbSize + 4;

void PutBe32(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void PutBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t GetBe32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The five-character limit keeps v at 99999 or less, so the sum cannot overflow before the range
// check. port is written only on success.
bool ParsePort(const std::string& s, int& port) {
    if (s.empty() || s.size() > 5) return false;
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    port = v;
    return true;
}

// Accepts four decimal parts of at most 255 with 127 first, such as 127.0.0.1. The loop also runs
// with i at the end of the string, so a trailing dot yields an empty part and is refused.
bool IsLoopbackV4(const std::string& s) {
    int parts = 0;
    std::size_t i = 0;
    int first = -1;
    while (i <= s.size()) {
        std::size_t j = i;
        int v = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) v = v * 10 + (s[j++] - '0');
        if (j == i || v > 255) return false;
        if (parts == 0) first = v;
        ++parts;
        if (j == s.size()) break;
        if (s[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4 && first == 127;
}

}  // namespace

// Takes loopback addresses only, and leaves host and port as they were when it returns false. In
// "[::1]:8000" the bracket closes at index 4 and the port starts at index 6.
bool ParseBridgeAddress(const std::string& value, std::string& host, int& port) {
    if (value.size() > 2 && value[0] == '[') {
        const auto close = value.find(']');
        if (close == std::string::npos || value.substr(1, close - 1) != "::1") return false;
        if (close + 1 >= value.size() || value[close + 1] != ':') return false;
        if (!ParsePort(value.substr(close + 2), port)) return false;
        host = "::1";
        return true;
    }
    const auto colon = value.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string h = value.substr(0, colon);
    if (h != "localhost" && !IsLoopbackV4(h)) return false;
    if (!ParsePort(value.substr(colon + 1), port)) return false;
    host = h;
    return true;
}

// Sets the socket's deadline for one request and clears it on every way out. Declare it after the
// MutexGuard: it is then destroyed first, while the lock is still held.
class BridgeDiskBus::RequestDeadline {
public:
    explicit RequestDeadline(BridgeDiskBus& bus) : socket_(bus.socket_) {
        socket_.SetDeadline(bus.exchangeDeadlineMs_);
    }
    ~RequestDeadline() { socket_.ClearDeadline(); }
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

private:
    TcpSocket& socket_;
};

// Handles belong to the server that issued them, so a changed address drops them with the
// connection; setting the same address again keeps both.
void BridgeDiskBus::SetAddress(const std::string& host, int port) {
    MutexGuard g(lock_);
    if (host == host_ && port == port_) return;
    DropLocked();
    host_ = host;
    port_ = port;
}

// The values are handed over when connecting, so this call leaves a connection already open as it
// is.
void BridgeDiskBus::SetTimeouts(int connectMs, int ioMs) {
    MutexGuard g(lock_);
    connectTimeoutMs_ = connectMs;
    ioTimeoutMs_ = ioMs;
}

void BridgeDiskBus::SetExchangeDeadline(int ms) {
    MutexGuard g(lock_);
    exchangeDeadlineMs_ = ms;
}

void BridgeDiskBus::Disconnect() {
    MutexGuard g(lock_);
    DropLocked();
}

// The caller holds lock_.
void BridgeDiskBus::DropLocked() {
    socket_.Close();
    handles_.clear();
}

// A handle counts only while the connection it was opened on is the current one; after a reconnect
// the server may use the same number for another disk.
bool BridgeDiskBus::FindLocked(DiskHandle handle, std::uint32_t& remote) const {
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.connection != connection_ || !socket_.IsOpen()) return false;
    remote = it->second.handle;
    return true;
}

// The caller holds lock_. After any failure past the first check the connection is dropped, since
// leftover bytes of this reply would be read as the head of the next one. reply receives the body
// without its type byte.
bool BridgeDiskBus::Exchange(unsigned char type, const std::vector<unsigned char>& body,
                             unsigned char replyType, std::vector<unsigned char>& reply) {
    if (!socket_.IsOpen()) return false;
    std::vector<unsigned char> message;
    message.reserve(body.size() + 5);
    // The length counts the type byte but not itself: a 4-byte body gives 5, and 9 bytes are sent.
    PutBe32(message, static_cast<std::uint32_t>(body.size() + 1));
    message.push_back(type);
    message.insert(message.end(), body.begin(), body.end());
    unsigned char head[5];
    if (!socket_.SendAll(message.data(), message.size()) || !socket_.ReceiveAll(head, 5)) {
        DropLocked();
        return false;
    }
    const std::uint32_t n = GetBe32(head);
    // Checked before reply is sized, so the length received cannot demand more than kMaxMessage.
    if (n < 1 || n > kMaxMessage || head[4] != replyType) {
        DropLocked();
        return false;
    }
    reply.assign(n - 1, 0);
    if (n > 1 && !socket_.ReceiveAll(reply.data(), reply.size())) {
        DropLocked();
        return false;
    }
    return true;
}

bool BridgeDiskBus::ListPaths(std::vector<std::string>& paths) {
    paths.clear();
    MutexGuard g(lock_);
    if (port_ == 0) return false;
    const RequestDeadline deadline(*this);
    const bool kept = socket_.IsOpen();
    // connection_ advances only on success, giving the handles opened from here on a new number to
    // match.
    auto connect = [&] {
        handles_.clear();
        if (!socket_.Connect(host_, port_, connectTimeoutMs_, ioTimeoutMs_, 0)) return false;
        ++connection_;
        return true;
    };
    if (!kept && !connect()) return false;
    std::vector<unsigned char> reply;
    if (!Exchange(kList, {}, kList | kReply, reply)) {
        // A kept connection that the server closed meanwhile (a restarted
        // server): this discovery makes one new connection.
        if (!kept || !connect() || !Exchange(kList, {}, kList | kReply, reply)) return false;
    }
    if (reply.size() < 2) {
        DropLocked();
        return false;
    }
    // A 16-bit count, then a 16-bit length and the bytes of each path. For 00 01 00 03 "abc", at
    // goes from 2 to 4 to 7, the reply's size.
    const std::size_t count = std::size_t(reply[0]) << 8 | reply[1];
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 2 > reply.size()) break;
        const std::size_t len = std::size_t(reply[at]) << 8 | reply[at + 1];
        at += 2;
        if (at + len > reply.size()) break;
        paths.emplace_back(reinterpret_cast<const char*>(reply.data() + at), len);
        at += len;
    }
    // A truncated entry leaves fewer paths than count; surplus bytes leave at short of the end.
    if (paths.size() != count || at != reply.size()) {
        // A reply that does not add up is a server fault, not a listing.
        paths.clear();
        DropLocked();
        return false;
    }
    return true;
}

DiskHandle BridgeDiskBus::Open(const std::string& path) {
    MutexGuard g(lock_);
    // One byte of the message limit is taken by the type.
    if (path.empty() || path.size() > kMaxMessage - 1) return kInvalidDisk;
    const RequestDeadline deadline(*this);
    std::vector<unsigned char> reply;
    if (!Exchange(kOpen, std::vector<unsigned char>(path.begin(), path.end()), kOpen | kReply, reply))
        return kInvalidDisk;
    if (reply.size() != 4) {
        DropLocked();
        return kInvalidDisk;
    }
    const std::uint32_t remote = GetBe32(reply.data());
    // Zero is the server's answer for a disk it did not open; the exchange itself was sound, so
    // the connection stays.
    if (remote == 0) return kInvalidDisk;
    const DiskHandle local = nextHandle_++;
    if (nextHandle_ > 0x7FFFFFFF) nextHandle_ = 1;
    handles_[local] = Remote{connection_, remote};
    return local;
}

// The server is told only if the handle is still current, and its answer is ignored; the local
// entry goes either way.
void BridgeDiskBus::Close(DiskHandle handle) {
    MutexGuard g(lock_);
    std::uint32_t remote = 0;
    if (FindLocked(handle, remote)) {
        const RequestDeadline deadline(*this);
        std::vector<unsigned char> body, reply;
        PutBe32(body, remote);
        Exchange(kClose, body, kClose | kReply, reply);
    }
    handles_.erase(handle);
}

bool BridgeDiskBus::Control(DiskHandle handle, unsigned char* request, std::size_t size) {
    if (request == nullptr || size < kData) return false;
    return ControlInto(handle, request, request + kData, size - kData);
}

// The header and sense go back into request while the data use their own buffer. Returns true when
// the server carried out the control request; the disk's own status is then in the header.
bool BridgeDiskBus::ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize) {
    if (request == nullptr) return false;
    MutexGuard g(lock_);
    std::uint32_t remote = 0;
    if (!FindLocked(handle, remote)) return false;
    PassThroughHeader header = ReadPassThroughHeader(request);
    const bool receive = header.dataIn != 0;
    const std::uint32_t length = header.dataTransferLength;
    if (length > dataSize || (length > 0 && data == nullptr)) return false;
    const std::size_t sent = receive ? 0 : length;
    if (kExecuteBodyHead + sent + 1 > kMaxMessage) return false;

    // The message's head is built here; a send's data go out from where they
    // are, and a receive's answer is read straight into data: no copy of
    // either is made (nor left behind).
    unsigned char head[5 + kExecuteBodyHead];
    const RequestDeadline deadline(*this);
    // A 512-byte send gives 1 + 26 + 512 = 539; a receive sends no data, just the wanted length at
    // offset 27, after the 16-byte Cdb at 11.
    PutBe32(head, static_cast<std::uint32_t>(1 + kExecuteBodyHead + sent));
    head[4] = kExecute;
    PutBe32(head + 5, remote);
    head[9] = receive ? 1 : 0;
    head[10] = header.cdbLength;
    std::memcpy(head + 11, header.cdb, kPassThroughCdbSize);
    PutBe32(head + 27, length);
    if (!socket_.SendAll(head, sizeof head, data, sent)) {
        DropLocked();
        return false;
    }
    // The reply's head (length, type and the fixed fields) in one receive
    // where it arrives whole; every well-formed reply is at least this long.
    unsigned char reply[5 + kExecuteReplyHead];
    std::size_t got = 0;
    // Five bytes suffice to judge length and type, so a short reply of the wrong kind is refused
    // without waiting for more. The size limit keeps data bytes out of this buffer.
    while (got < 5) {
        const long k = socket_.Receive(reply + got, sizeof reply - got);
        if (k <= 0) {
            DropLocked();
            return false;
        }
        got += static_cast<std::size_t>(k);
    }
    const std::uint32_t n = GetBe32(reply);
    if (n < 1 + kExecuteReplyHead || n > kMaxMessage || reply[4] != (kExecute | kReply) ||
        (got < sizeof reply && !socket_.ReceiveAll(reply + got, sizeof reply - got))) {
        DropLocked();
        return false;
    }
    const unsigned char* body = reply + 5;
    const std::uint32_t transferred = GetBe32(body + 3 + kSenseSize);
    // The server reports the full length but carries no more than was asked: 512 wanted and 2048
    // reported means 512 bytes follow.
    const std::size_t carried = receive ? std::min(transferred, length) : 0;
    if (n != 1 + kExecuteReplyHead + carried) {
        DropLocked();
        return false;
    }
    if (carried > 0) {
        bool ok;
        if (transferred <= length) {
            ok = socket_.ReceiveAll(data, carried);
        } else {
            // Longer than asked: the caller's buffer is left alone.
            unsigned char discard[4096];
            ok = true;
            // The bytes must still be read off the socket, or the next reply would start in the
            // middle of them; 10000 go as 4096, 4096 and 1808.
            for (std::size_t left = carried; ok && left > 0;) {
                const std::size_t k = std::min(left, sizeof discard);
                ok = socket_.ReceiveAll(discard, k);
                left -= k;
            }
        }
        if (!ok) {
            DropLocked();
            return false;
        }
    }
    // Tested after the data are read, so the connection stays usable for the next request. The
    // header in request is left unchanged.
    if (body[0] == 0) return false;  // the server's control request failed
    header.scsiStatus = body[1];
    header.senseInfoLength = body[2];
    // May exceed the caller's buffer; that is how the caller learns the answer was too long and
    // data was not filled.
    if (receive) header.dataTransferLength = transferred;
    WritePassThroughHeader(header, request);
    std::memcpy(request + kSense, body + 3, kSenseSize);
    return true;
}

BridgeDiskBus& LibraryBridgeDiskBus() {
    static BridgeDiskBus bus;
    return bus;
}

}  // namespace skp::platform
