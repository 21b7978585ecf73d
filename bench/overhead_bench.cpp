// What the library adds to the device's own time, each figure with its
// reference in the same run: a null disk-bus peer in this process answers
// every EXECUTE at once, and a raw client replays over its own connection
// exactly the messages that the library sent for the same work.
//
//   Lib_GetCurStatus / Raw_GetCurStatus   one status command through the export
//   Lib_ChunkedRead/N / Raw_ChunkedRead/N N MiB (1, 16) through TC_GetExeResult
//   Lib_LongWrite    / Raw_LongWrite      a 16 MiB long write (the disk's
//                                         execute safe command)
//
// The log is on, in a temporary folder (KAVRO_SKP_LOG_DIR). The peer's
// threads and the client's can be pinned (bench_pin.h). scripts/bench.sh
// prints the ratios.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_pin.h"
#include "raw_socket.h"
#include "device/tax_disk_v2.h"
#include "kavro_skp.h"
#include "log/skp_log.h"

using namespace skp;

namespace {

constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kPiece = 65536;
constexpr std::uint32_t kShortAnswer = 16;
// The vendor and product parts of this path are what WriteDisk asks for with KAVRO and DVQ-02, so
// the two must be changed together.
const char kDiskPath[] = "\\\\?\\usbstor#disk&ven_kavro&prod_dvq-02&rev_1.00#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// A stream socket may hand over a message in parts, so this loops until size bytes have come.
// False means the connection ended or failed first, and the buffer may then be partly filled. A
// size of 0 succeeds at once.
bool ReadFull(int fd, void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole benchmark process. A partial send continues from where it
        // stopped.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Most significant byte first: 65,536 is stored as 00 01 00 00.
void PutBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t GetBe32(const unsigned char* p) {
    // The bytes are widened to unsigned before the shift, because a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The disk-bus peer: one disk, every send answered 0, every receive with
// zero bytes: a full 65,536-byte piece, or 16 bytes for a smaller capacity. While pieces are armed, a 65,536-byte receive
// takes one; with none left the next such receive is answered 0xD200.
class NullPeer {
public:
    // Binds to port 0, so the system picks a free port, which is then read back for Address(). The
    // socket is listening before the thread starts, so a client can connect as soon as the
    // constructor returns. If bind or listen fails, port_ stays 0 and no thread is started.
    NullPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] { AcceptLoop(); });
    }
    ~NullPeer() {
        ::shutdown(listen_, SHUT_RDWR);
        // Shutting down the listening socket makes accept4 fail, which ends AcceptLoop. After this
        // join no new connection or serving thread can be added to the lists.
        if (accept_.joinable()) accept_.join();
        ::close(listen_);
        std::lock_guard<std::mutex> g(mutex_);
        // Wakes the threads that wait in recv, which then see the end of the stream and return.
        // The descriptors are closed after the joins, so that no thread can be left using a number
        // the system has given out again.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : serving_) t.join();
        for (int fd : fds_) ::close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Call it before the work that reads. With 16 armed, 16 full receives get a piece and the 17th
    // gets 0xD200, which sets the count back to -1. At -1, full receives get pieces without end.
    void ArmPieces(int n) { pieces_ = n; }
    // Keeps a copy of every message received from now on (Recorded() takes them).
    void Record(bool on) {
        std::lock_guard<std::mutex> g(mutex_);
        recording_ = on;
        // Switching on drops the earlier recording; switching off keeps it, so the messages can be
        // fetched afterwards.
        if (on) recorded_.clear();
    }
    std::vector<std::vector<unsigned char>> Recorded() {
        std::lock_guard<std::mutex> g(mutex_);
        return recorded_;
    }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // A reply with data goes out in two sends. With Nagle's algorithm on, the second could
            // wait for the client's acknowledgement and add delay that belongs to neither side of
            // the comparison.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> g(mutex_);
            fds_.push_back(fd);
            serving_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Handles one connection, one request at a time. A request is a 4-byte big-endian length and a
    // body whose first byte is the operation; the reply has the same frame, with 0x80 added to the
    // operation. A malformed or unknown request ends the thread without a reply.
    void Serve(int fd) {
        std::vector<unsigned char> msg, reply;
        const std::vector<unsigned char> zeros(kPiece, 0);
        for (;;) {
            unsigned char head[4];
            if (!ReadFull(fd, head, 4)) return;
            const std::uint32_t n = GetBe32(head);
            // At least one byte is needed for the operation code, and the upper limit leaves room
            // for a full 65,536-byte piece plus its header fields.
            if (n < 1 || n > 70000) return;
            msg.resize(n);
            if (!ReadFull(fd, msg.data(), n)) return;
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (recording_) {
                    // The length prefix is stored with the body, so RawClient can send a recorded
                    // message exactly as it came.
                    std::vector<unsigned char> whole(head, head + 4);
                    whole.insert(whole.end(), msg.begin(), msg.end());
                    recorded_.push_back(std::move(whole));
                }
            }
            // Reserves four bytes for the length and one for the operation; both are filled in
            // after the switch, when the size is known.
            reply.assign(5, 0);
            std::size_t dataBytes = 0;
            switch (msg[0]) {
            case 0x01: {  // LIST
                const std::size_t len = std::strlen(kDiskPath);
                reply.push_back(0);
                reply.push_back(1);
                reply.push_back(static_cast<unsigned char>(len >> 8));
                reply.push_back(static_cast<unsigned char>(len));
                reply.insert(reply.end(), kDiskPath, kDiskPath + len);
                break;
            }
            case 0x02:  // OPEN
                reply.insert(reply.end(), {0, 0, 0, 1});
                break;
            case 0x03:  // CLOSE
                break;
            case 0x04: {  // EXECUTE
                // The transfer length occupies bytes 23 to 26 of the body, so anything shorter
                // than 27 bytes cannot be read as an EXECUTE.
                if (n < 27) return;
                const bool receive = msg[5] == 1;
                std::uint32_t length = GetBe32(msg.data() + 23);
                bool noMore = false;
                // A short answer, as a real disk gives for its small commands.
                if (receive && length < kPiece && length > kShortAnswer) length = kShortAnswer;
                // Receives of another size neither use up pieces nor end the sequence, so the
                // small commands around a chunked read leave the count alone.
                if (receive && length == kPiece && pieces_ >= 0) {
                    if (pieces_ == 0) {
                        noMore = true;
                        pieces_ = -1;
                    } else {
                        --pieces_;
                    }
                }
                reply.push_back(1);
                // SCSI status 2 is CHECK CONDITION, which tells the initiator to look at the sense
                // data; the next byte gives 18 bytes of it.
                reply.push_back(noMore ? 2 : 0);
                reply.push_back(noMore ? 18 : 0);
                const std::size_t sense = reply.size();
                // The sense area takes 96 bytes in every EXECUTE reply, filled or not, so the
                // length field after it has a fixed position.
                reply.resize(sense + 96, 0);
                if (noMore) {
                    // Fixed-format sense: 0x70 is the response code, and bytes 12 and 13 hold the
                    // additional code and its qualifier, here 0xD2 and 0x00, together 0xD200.
                    reply[sense] = 0x70;
                    reply[sense + 12] = 0xD2;
                    length = 0;
                }
                const std::size_t at = reply.size();
                reply.resize(at + 4);
                PutBe32(reply.data() + at, length);
                if (receive) dataBytes = length;
                break;
            }
            default:
                return;
            }
            // The length leaves out its own four bytes but counts the data sent separately. For a
            // full piece the reply is 5 + 3 + 96 + 4 = 108 bytes, so the prefix says 104 + 65,536
            // = 65,640.
            PutBe32(reply.data(), static_cast<std::uint32_t>(reply.size() - 4 + dataBytes));
            reply[4] = static_cast<unsigned char>(msg[0] | 0x80);
            if (!WriteFull(fd, reply.data(), reply.size())) return;
            // Sent from the shared zero block rather than copied into reply first, which keeps the
            // peer's own time small.
            if (dataBytes && !WriteFull(fd, zeros.data(), dataBytes)) return;
        }
    }

    int listen_ = -1;
    int port_ = 0;
    // Atomic because the benchmark thread arms it while a serving thread counts it down.
    std::atomic<int> pieces_{-1};
    std::thread accept_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> serving_;
    bool recording_ = false;
    std::vector<std::vector<unsigned char>> recorded_;
};

// The same messages over a connection of its own, each reply read whole.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = skp::bench::ConnectLoopback(port);
        ok_ = fd_ >= 0;
        reply_.resize(70004);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // Sends one recorded message and waits for the entire reply before returning, so requests do
    // not overlap. The content of the reply is not examined; a status such as 0xD200 still counts
    // as a successful exchange. False means a broken connection or a reply larger than the buffer.
    bool Exchange(const std::vector<unsigned char>& message) {
        if (!WriteFull(fd_, message.data(), message.size())) return false;
        unsigned char head[4];
        if (!ReadFull(fd_, head, 4)) return false;
        const std::uint32_t n = GetBe32(head);
        return n <= reply_.size() && ReadFull(fd_, reply_.data(), n);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::vector<unsigned char> reply_;
};

// One null peer (on the peer's CPU), the library's disk (generation 2)
// open over it, the log in a temporary folder.
struct Rig {
    // Declared first, so it is built before the rest and destroyed last: the peer still answers
    // while the destructor closes the disk. Its threads start on the peer's CPU and keep it after
    // the calling thread moves to the client's.
    std::unique_ptr<NullPeer> owned = skp::bench::StartPinnedPeer([] { return std::make_unique<NullPeer>(); });
    NullPeer& peer = *owned;
    std::string logDir;
    bool open = false;
    Rig() {
        char dir[] = "/tmp/skp_overhead_bench_XXXXXX";
        // If no folder can be made, logDir stays empty and the destructor removes nothing.
        if (mkdtemp(dir)) logDir = dir;
        ::setenv("KAVRO_SKP_LOG_DIR", logDir.c_str(), 1);
        ::setenv("KAVRO_SKP_DISK_BUS", peer.Address().c_str(), 1);
        // The open answer comes back as hex text: room for a full piece.
        std::vector<char> out(2 * kPiece + 1);
        open = TC_OpenDisk(1, out.data()) == 0;
    }
    ~Rig() {
        // The disk is closed first, then the log files, and the folder goes last, when the files
        // in it are no longer in use.
        TC_CloseDisk(1);
        CloseLogFiles();
        if (!logDir.empty()) std::filesystem::remove_all(logDir);
    }
};

// Built by whichever benchmark asks first and shared by the rest, so the disk is opened once and
// that cost falls outside the timed loops.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

int PeerPort(const std::string& address) { return std::atoi(address.c_str() + address.rfind(':') + 1); }

// The messages the library sends for one run of work.
template <class Work>
std::vector<std::vector<unsigned char>> RecordedMessages(Work&& work) {
    // Recording covers all connections of the peer, so nothing else may talk to it while work
    // runs. The work runs once, and arming pieces, where needed, belongs inside it.
    TheRig().peer.Record(true);
    work();
    TheRig().peer.Record(false);
    return TheRig().peer.Recorded();
}

// Times the recorded messages over a fresh connection, opened before the loop. A payload of 0
// leaves out the byte rate, as for the status command.
void ReplayRaw(benchmark::State& state, const std::vector<std::vector<unsigned char>>& messages,
               std::size_t payload) {
    RawClient raw(PeerPort(TheRig().peer.Address()));
    if (!raw.Ok() || messages.empty()) {
        state.SkipWithError("no raw connection or nothing recorded");
        return;
    }
    for (auto _ : state) {
        for (const auto& m : messages) {
            if (!raw.Exchange(m)) {
                state.SkipWithError("raw exchange failed");
                return;
            }
        }
    }
    if (payload) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload));
}

// ------------------------------------------------------------ one command

int GetCurStatusOnce() {
    char out[32];
    return TC_GetCurStatus(1, out);
}

void Lib_GetCurStatus(benchmark::State& state) {
    if (!TheRig().open) {
        state.SkipWithError("the disk did not open");
        return;
    }
    for (auto _ : state) {
        if (GetCurStatusOnce() != 0) {
            state.SkipWithError("TC_GetCurStatus failed");
            return;
        }
    }
}

void Raw_GetCurStatus(benchmark::State& state) {
    if (!TheRig().open) {
        state.SkipWithError("the disk did not open");
        return;
    }
    ReplayRaw(state, RecordedMessages([] { GetCurStatusOnce(); }), 0);
}

// ------------------------------------------------------------ chunked reads of 1 and 16 MiB

std::vector<char>& ReadBuffer() {
    // Each byte comes back as two hex characters: 2 * 16 MiB for the largest read, room for one
    // more piece, and the terminating zero.
    static std::vector<char> out(2 * kTotal + 2 * kPiece + 1);
    return out;
}

int ChunkedReadOnce(std::size_t total) {
    TheRig().peer.ArmPieces(static_cast<int>(total / kPiece));  // the first piece is one of them
    return TC_GetExeResult(1, ReadBuffer().data());
}

// state.range(0): MiB read.
void Lib_ChunkedRead(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    if (!TheRig().open) {
        state.SkipWithError("the disk did not open");
        return;
    }
    // An untimed run checks the full length, 2,097,152 characters for 1 MiB. The loop checks the
    // return code alone, because strlen over the answer would add to the measured time.
    if (ChunkedReadOnce(total) != 0 || std::strlen(ReadBuffer().data()) != 2 * total) {
        state.SkipWithError("chunked read failed");
        return;
    }
    for (auto _ : state) {
        if (ChunkedReadOnce(total) != 0) {
            state.SkipWithError("chunked read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void Raw_ChunkedRead(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    if (!TheRig().open) {
        state.SkipWithError("the disk did not open");
        return;
    }
    const auto messages = RecordedMessages([total] { ChunkedReadOnce(total); });
    // The replay arms the pieces as the library's run did.
    RawClient raw(PeerPort(TheRig().peer.Address()));
    if (!raw.Ok() || messages.empty()) {
        state.SkipWithError("no raw connection or nothing recorded");
        return;
    }
    for (auto _ : state) {
        // The library's run used up the armed pieces. Without arming again, a receive past the
        // last piece would get another 64 KiB instead of 0xD200, and the replay would move more
        // data than the library did.
        TheRig().peer.ArmPieces(static_cast<int>(total / kPiece));
        for (const auto& m : messages) {
            if (!raw.Exchange(m)) {
                state.SkipWithError("raw exchange failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// ------------------------------------------------------------ 16 MiB long write

CTaxDiskV2* WriteDisk() {
    // Opened once, on first use. A failed open is remembered as null and not tried again. Callers
    // test TheRig().open first, which also makes sure that the environment names the peer before
    // this disk looks for it.
    static CTaxDiskV2* disk = [] {
        auto* d = new CTaxDiskV2();
        if (d->OpenMatching("KAVRO", "DVQ-02", 0) != 0) {
            delete d;
            return static_cast<CTaxDiskV2*>(nullptr);
        }
        return d;
    }();
    return disk;
}

const std::vector<unsigned char>& WriteData() {
    static const std::vector<unsigned char> data(kTotal, 0x5A);
    return data;
}

void Lib_LongWrite(benchmark::State& state) {
    if (!TheRig().open || WriteDisk() == nullptr) {
        state.SkipWithError("the disk did not open");
        return;
    }
    for (auto _ : state) {
        if (WriteDisk()->ExecuteSafeCommand(WriteData().data(), WriteData().size()) != 0) {
            state.SkipWithError("long write failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void Raw_LongWrite(benchmark::State& state) {
    // The order of the tests matters: the rig has to exist before WriteDisk runs.
    if (!TheRig().open || WriteDisk() == nullptr) {
        state.SkipWithError("the disk did not open");
        return;
    }
    // The recording is made before timing starts and holds the 16 MiB payload inside its messages,
    // so the replay sends from memory without building any request.
    ReplayRaw(state,
              RecordedMessages([] { WriteDisk()->ExecuteSafeCommand(WriteData().data(), WriteData().size()); }),
              kTotal);
}

}  // namespace

BENCHMARK(Lib_GetCurStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_GetCurStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lib_ChunkedRead)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
// The argument is in MiB and must match the library's line above for the ratio to mean anything.
// 16 is the largest size that ReadBuffer has room for.
BENCHMARK(Raw_ChunkedRead)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_LongWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_LongWrite)->Unit(benchmark::kMillisecond);
