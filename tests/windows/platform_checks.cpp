// The Windows platform layer, in-process: the same sources as in the DLL.
#include <gtest/gtest.h>

#include "win_support.h"

#include <ntddscsi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/pass_through.h"

namespace {

namespace pf = skp::platform;
using skp::wintest::LoopbackListener;
using skp::wintest::TempFolder;

// Dashed and undashed dates go through the same rules. The pairs isolate the calendar logic:
// 2024-02-29 passes in a leap year while 2023-02-29 fails, and month 13, day 00 and April 31 are
// refused although they have the right number of digits.
TEST(WindowsPlatform, DateCheckFollowsTheCalendar) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024-02-29", true}, {"20240229", true},  {"2023-02-28", true},  {"19991231", true},
        {"2023-02-30", false}, {"20230230", false}, {"2023-02-29", false}, {"20231301", false},
        {"20230001", false},  {"2023-04-31", false}, {"abcdefgh", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::IsDateText(c.text), c.valid) << c.text;
    // Null must give false, like the empty string in the table, rather than be read as text.
    EXPECT_FALSE(pf::IsDateText(nullptr));
}

// Two buffers start as equal zeros, so they can differ afterwards only if the generator wrote to
// them. Two honest 4096-byte fills have a negligible chance of matching.
TEST(WindowsPlatform, StrongRandomFillsEveryByte) {
    std::vector<unsigned char> a(4096, 0), b(4096, 0);
    ASSERT_TRUE(pf::StrongRandom(a.data(), a.size()));
    ASSERT_TRUE(pf::StrongRandom(b.data(), b.size()));
    EXPECT_NE(a, b);
    // A zero byte turns up once in 256, so 4096 / 256 gives the 16 expected. A stretch of 64 or
    // more bytes left unwritten in the first buffer would reach the limit and fail the test.
    int zeros = 0;
    for (unsigned char c : a) zeros += c == 0;
    EXPECT_LT(zeros, 64);  // about 16 expected
    // A request for no bytes counts as success.
    EXPECT_TRUE(pf::StrongRandom(a.data(), 0));
}

// SetEnvironmentVariableA changes the process environment but not the C runtime's own copy, so
// this passes only if GetEnv sees the Win32 environment.
TEST(WindowsPlatform, EnvironmentReadsSetAndUnset) {
    std::string v = "stale";
    SetEnvironmentVariableA("SKP_WINTEST_VAR", "127.0.0.1:4242");
    EXPECT_TRUE(pf::GetEnv("SKP_WINTEST_VAR", v));
    EXPECT_EQ(v, "127.0.0.1:4242");
    // A null value deletes the variable instead of setting it empty.
    SetEnvironmentVariableA("SKP_WINTEST_VAR", nullptr);
    // The old text is put back so that the last expectation proves GetEnv clears its output when
    // it returns false.
    v = "stale";
    EXPECT_FALSE(pf::GetEnv("SKP_WINTEST_VAR", v));
    EXPECT_EQ(v, "");
}

TEST(WindowsPlatform, FilesAndFolders) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    EXPECT_EQ(pf::PathSeparator(), '\\');
    const std::string sub = tmp.Path() + "_skplog";
    EXPECT_FALSE(pf::PathExists(sub));
    pf::MakeDirectory(sub);
    EXPECT_TRUE(pf::IsDirectory(sub));
    EXPECT_TRUE(pf::PathExists(sub));
    // The nested folder is there to show that ListFiles leaves folders out of its result.
    pf::MakeDirectory(sub + "\\nested");
    ASSERT_TRUE(skp::wintest::WriteFile(sub + "\\_2024-01-02.log", "x"));
    ASSERT_TRUE(skp::wintest::WriteFile(sub + "\\_2024-01-01.log", "y"));
    EXPECT_FALSE(pf::IsDirectory(sub + "\\_2024-01-01.log"));
    EXPECT_TRUE(pf::PathExists(sub + "\\_2024-01-01.log"));
    auto names = pf::ListFiles(sub);
    // The order of a folder listing is not promised, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_2024-01-01.log", "_2024-01-02.log"}));  // no folders
    // A trailing backslash on the folder must not change the listing.
    EXPECT_EQ(pf::ListFiles(sub + "\\").size(), 2u);
    pf::RemoveFile(sub + "\\_2024-01-01.log");
    EXPECT_EQ(pf::ListFiles(sub), (std::vector<std::string>{"_2024-01-02.log"}));
    // A missing folder gives an empty list, the same answer as a folder without files.
    EXPECT_TRUE(pf::ListFiles(tmp.Path() + "missing").empty());
    pf::RemoveFile(sub + "\\_2024-01-02.log");
    // RemoveDirectoryA removes only empty folders, so both files are gone by now and the inner
    // folder goes before the outer one.
    RemoveDirectoryA((sub + "\\nested").c_str());
    RemoveDirectoryA(sub.c_str());
}

// Only year and month are compared with the system's own reading. The finer fields move on between
// the two calls and are held to their ranges instead.
TEST(WindowsPlatform, LocalTimeAndThreadId) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    const pf::LocalTime t = pf::Now();
    EXPECT_EQ(t.year, st.wYear);
    EXPECT_EQ(t.month, st.wMonth);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.second, 60);
    EXPECT_EQ(pf::ThreadId(), GetCurrentThreadId());
    std::uint32_t other = 0;
    // The join comes first, so the other thread's write to the variable is complete before it is
    // compared here.
    std::thread([&] { other = pf::ThreadId(); }).join();
    EXPECT_NE(other, pf::ThreadId());
}

// Four threads of 20000 rounds must give exactly 80000. Any two rounds that overlapped could lose
// an increment and leave the sum short.
TEST(WindowsPlatform, MutexSerialisesThreads) {
    pf::Mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                pf::MutexGuard g(m);
                // Reading and writing are separate steps on a plain long, so only the guard keeps
                // another thread from getting in between.
                const long v = counter;
                counter = v + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

// The disk's lock across processes is a named mutex; another thread stands
// for the other process here (a mutex belongs to its thread). A wait ends at
// its bound; a holder that ended without releasing hands it over abandoned,
// which counts as taken.
TEST(WindowsPlatform, DiskLockWaitsItsBoundAndAnAbandonedOneIsTaken) {
    const std::string path = "\\\\?\\usbstor#disk&ven_kavro&prod_dvq-01#wintest";
    for (int bridge : {0, 1}) {
        SCOPED_TRACE(bridge ? "bridge" : "system");
        // Builds a new lock object for each side, so holder and waiter share nothing but the port
        // or index and the path they pass. The contention below therefore proves that both objects
        // reach the same system mutex.
        auto make = [&] { return bridge ? pf::BridgeDiskLock(47002, path) : pf::SystemDiskLock(0, path); };
        // Handshake between the threads: 0 until the holder has the lock, 1 while it keeps it, 2
        // when it may end.
        std::atomic<int> step{0};
        std::thread holder([&] {
            auto lock = make();
            if (lock->Acquire(1000)) step = 1;
            while (step != 2) Sleep(1);
            // Ends without Release, its handle left open: as a process that died.
            pf::DiskLock* leaked = lock.release();
            (void)leaked;
        });
        while (step == 0) Sleep(1);
        auto mine = make();
        const DWORD t0 = GetTickCount();
        EXPECT_FALSE(mine->Acquire(200));
        const DWORD waited = GetTickCount() - t0;
        // The lower limit lies under the 200 ms asked for because GetTickCount advances in steps
        // of some 10 to 16 ms. The upper limit shows only that the wait ended.
        EXPECT_GE(waited, 150u);
        EXPECT_LT(waited, 2000u);
        step = 2;
        // The mutex counts as abandoned only after its owning thread has ended, so the join must
        // come before the next Acquire.
        holder.join();
        EXPECT_TRUE(mine->Acquire(200));
        mine->Release();
    }
}

// Covers one connection from open to close: the server thread collects ten bytes, answers five and
// closes. Waits on both sides are bounded by the accept limit and the time-outs given to Connect.
TEST(WindowsPlatform, TcpSocketTalksToALoopbackPeer) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    std::string received;
    std::thread server([&] {
        SOCKET c = listener.Accept(5000);
        if (c == INVALID_SOCKET) return;
        char buf[256];
        int n;
        while (received.size() < 10 && (n = ::recv(c, buf, sizeof buf, 0)) > 0) received.append(buf, n);
        ::send(c, "pong!", 5, 0);
        closesocket(c);
    });
    pf::TcpSocket s;
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.LocalAddress(), "");
    ASSERT_TRUE(s.Connect("127.0.0.1", listener.Port(), 2000, 5000, 66560));
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.LocalAddress(), "127.0.0.1");
    EXPECT_TRUE(s.SendAll("ping-ping!", 10));
    char answer[5] = {};
    EXPECT_TRUE(s.ReceiveAll(answer, sizeof answer));
    EXPECT_EQ(std::string(answer, 5), "pong!");
    // Zero means an orderly close by the peer; an error or a time-out gives -1 instead.
    EXPECT_EQ(s.Receive(answer, sizeof answer), 0);  // the peer closed
    // The server thread writes the received text without a lock, so it may be read only after the
    // join.
    server.join();
    EXPECT_EQ(received, "ping-ping!");
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    // Sending on a closed socket object must fail with -1.
    EXPECT_EQ(s.Send("x", 1), -1);
}

TEST(WindowsPlatform, TcpSocketReportsRefusedAndBadAddresses) {
    int closedPort;
    {
        // The listener lives only in this block. Its destructor closes the socket, which leaves a
        // port number that was just free and has nobody listening on it.
        LoopbackListener gone;
        ASSERT_TRUE(gone.Ok());
        closedPort = gone.Port();
    }
    pf::TcpSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", closedPort, 2000, 1000, 0));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.Connect("not-an-address", 80, 2000, 1000, 0));
    EXPECT_FALSE(s.Connect("", 80, 2000, 1000, 0));
}

TEST(WindowsPlatform, TcpSocketReceiveTimesOut) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    pf::TcpSocket s;
    // Connect can succeed before Accept is called, since the system completes the handshake from
    // the listen backlog. The 200 is the receive time-out that the two reads below run into.
    ASSERT_TRUE(s.Connect("localhost", listener.Port(), 2000, 200, 0));
    // The accepted socket must stay open until both reads are checked; closing it earlier would
    // turn the time-out's -1 into the 0 of an orderly close.
    SOCKET peer = listener.Accept(2000);  // accepted, never answers
    char c;
    EXPECT_EQ(s.Receive(&c, 1), -1);
    EXPECT_FALSE(s.ReceiveAll(&c, 1));
    closesocket(peer);
}

// What a storage driver does with one request, as seen through the native
// structure of this process.
struct FakeDriver {
    // Issue copies what it is handed into the seen fields, while ok, answer and withSense choose
    // how it replies. A test sets those before the call and checks the copies after it.
    int calls = 0;
    std::vector<unsigned char> seenCdb, seenData;
    // The direction starts at 0xFF so that a recorded 0, which means sending, cannot be mistaken
    // for a field never filled in.
    UCHAR seenDataIn = 0xFF, seenCdbLength = 0, seenSenseLength = 0;
    ULONG seenTimeout = 0, seenLength = 0;
    USHORT seenStructLength = 0;
    bool ok = true;
    std::vector<unsigned char> answer;  // receive direction
    bool withSense = true;

    // Stands in for the device call behind CarryRequest; the context pointer brings back the
    // FakeDriver object. The request is recorded before the outcome is decided, so a refused call
    // can be inspected too.
    static bool Issue(void* context, void* native, unsigned long size) {
        auto* self = static_cast<FakeDriver*>(context);
        ++self->calls;
        auto* spt = static_cast<SCSI_PASS_THROUGH*>(native);
        auto* base = static_cast<unsigned char*>(native);
        self->seenStructLength = spt->Length;
        self->seenDataIn = spt->DataIn;
        self->seenCdbLength = spt->CdbLength;
        self->seenSenseLength = spt->SenseInfoLength;
        self->seenTimeout = spt->TimeOutValue;
        self->seenLength = spt->DataTransferLength;
        self->seenCdb.assign(spt->Cdb, spt->Cdb + 16);
        // Both areas must end within the size passed along, as the code below reads and writes
        // through these offsets.
        EXPECT_LE(spt->DataBufferOffset + spt->DataTransferLength, size);
        EXPECT_LE(spt->SenseInfoOffset + spt->SenseInfoLength, size);
        unsigned char* data = base + spt->DataBufferOffset;
        if (spt->DataIn == 0) self->seenData.assign(data, data + spt->DataTransferLength);
        if (!self->ok) return false;
        unsigned char* sense = base + spt->SenseInfoOffset;
        std::memset(sense, 0, spt->SenseInfoLength);
        if (self->withSense) {
            // Fixed-format sense data: 0x70 marks a current error, byte 12 holds the additional
            // sense code and byte 13 its qualifier.
            sense[0] = 0x70;
            sense[12] = 0xD2;
            sense[13] = 0x01;
            spt->SenseInfoLength = 18;
        } else {
            spt->SenseInfoLength = 0;
        }
        // Status 2 is SCSI's CHECK CONDITION. It is set in both cases, so the test without sense
        // data still sees a status other than good.
        spt->ScsiStatus = 2;
        if (spt->DataIn == 1) {
            // The answer must fit the transfer length of the request. That length is then lowered
            // to the bytes delivered, as a real driver does on a short read.
            std::memcpy(data, self->answer.data(), self->answer.size());
            spt->DataTransferLength = static_cast<ULONG>(self->answer.size());
        }
        return true;
    }
};

// Builds the portable request by hand: a 44-byte header with the fields at their 32-bit
// SCSI_PASS_THROUGH offsets, 96 sense bytes from 44, then data from 140 (44 + 96). In a 64-bit
// process the native structure is larger, so CarryRequest has to translate and cannot pass this
// through as it is.
std::vector<unsigned char> Request(bool receive, std::uint32_t dataLength) {
    std::vector<unsigned char> r(pf::kRequestBufferSize, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Little-endian: 65536 is stored as 00 00 01 00.
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    r[0] = 44;
    r[4] = 1;
    r[6] = 16;
    r[7] = 96;
    r[8] = receive ? 1 : 0;
    put32(12, dataLength);
    put32(16, 600);
    put32(20, 140);
    put32(24, 44);
    for (int i = 0; i < 16; ++i) r[28 + i] = static_cast<unsigned char>(0xA0 + i);
    // The factor 7 is odd, so the pattern repeats only after 256 bytes and shifted data shows up.
    // Only send requests carry it; a receive buffer stays zero.
    for (std::uint32_t i = 0; i < dataLength && !receive; ++i) r[140 + i] = static_cast<unsigned char>(i * 7);
    return r;
}

std::uint32_t Get32(const std::vector<unsigned char>& r, std::size_t at) {
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}

TEST(WindowsPassThrough, SendRequestReachesTheDriverAndSenseComesBack) {
    auto r = Request(false, 65536);
    FakeDriver d;
    ASSERT_TRUE(pf::windows::CarryRequest(r.data(), r.size(), FakeDriver::Issue, &d));
    EXPECT_EQ(d.calls, 1);
    // The length must be that of this process's native structure, not the 44 in the portable
    // header.
    EXPECT_EQ(d.seenStructLength, sizeof(SCSI_PASS_THROUGH));
    EXPECT_EQ(d.seenDataIn, 0);
    EXPECT_EQ(d.seenCdbLength, 16);
    EXPECT_EQ(d.seenSenseLength, 96);
    EXPECT_EQ(d.seenTimeout, 600u);
    EXPECT_EQ(d.seenLength, 65536u);
    ASSERT_EQ(d.seenCdb.size(), 16u);
    EXPECT_EQ(d.seenCdb[0], 0xA0);
    EXPECT_EQ(d.seenCdb[15], 0xAF);
    ASSERT_EQ(d.seenData.size(), 65536u);
    EXPECT_EQ(d.seenData[65535], static_cast<unsigned char>(65535 * 7));
    // Written back where the portable code reads it.
    EXPECT_EQ(r[2], 2);   // ScsiStatus
    EXPECT_EQ(r[7], 18);  // SenseInfoLength as the driver left it
    EXPECT_EQ(r[44 + 12], 0xD2);
    EXPECT_EQ(r[44 + 13], 0x01);
}

TEST(WindowsPassThrough, ReceiveRequestGetsTheAnswerAndItsLength) {
    auto r = Request(true, 65536);
    FakeDriver d;
    d.withSense = false;
    d.answer = {0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(pf::windows::CarryRequest(r.data(), r.size(), FakeDriver::Issue, &d));
    EXPECT_EQ(d.seenDataIn, 1);
    EXPECT_EQ(d.seenLength, 65536u);
    // The transfer length shrinks from the 65536 offered to the 5 bytes that arrived.
    EXPECT_EQ(Get32(r, 12), 5u);
    EXPECT_EQ(r[7], 0);  // no sense data
    EXPECT_EQ(std::vector<unsigned char>(r.begin() + 140, r.begin() + 145), d.answer);
    // The byte just past the answer is still zero, so nothing beyond the reported length was
    // filled with other data.
    EXPECT_EQ(r[145], 0);
}

TEST(WindowsPassThrough, FailuresAndMalformedRequests) {
    FakeDriver d;
    d.ok = false;
    auto r = Request(true, 16);
    EXPECT_FALSE(pf::windows::CarryRequest(r.data(), r.size(), FakeDriver::Issue, &d));
    // One call only: a failed request is handed back, not tried again.
    EXPECT_EQ(d.calls, 1);
    FakeDriver never;
    // One byte above the 65536 that the tests before this one carry successfully.
    auto big = Request(false, 65537);
    EXPECT_FALSE(pf::windows::CarryRequest(big.data(), big.size(), FakeDriver::Issue, &never));
    auto shortBuffer = Request(false, 1000);
    // The header announces data up to offset 1140 (140 + 1000), but only 500 bytes are said to
    // exist.
    EXPECT_FALSE(pf::windows::CarryRequest(shortBuffer.data(), 500, FakeDriver::Issue, &never));
    EXPECT_FALSE(pf::windows::CarryRequest(nullptr, 0, FakeDriver::Issue, &never));
    // Malformed requests have to be turned away before the driver is called at all.
    EXPECT_EQ(never.calls, 0);
}

TEST(WindowsDiskBus, SystemBusUnderSetupApi) {
    std::vector<std::string> paths{"stale"};
    ASSERT_TRUE(pf::SystemDiskBus().ListPaths(paths));  // Wine's SetupAPI: a listing, likely empty
    for (const auto& p : paths) EXPECT_FALSE(p.empty());
    // A well-formed device path that names no attached disk, so Open gets as far as asking the
    // system and fails there.
    EXPECT_EQ(pf::SystemDiskBus().Open("\\\\?\\usbstor#disk&ven_kavro&prod_dvq-01#none#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"),
              pf::kInvalidDisk);
    EXPECT_NE(pf::SystemDiskBus().LastError(), 0);  // the system's reason, for tools
    std::vector<unsigned char> r(pf::kRequestBufferSize, 0);
    EXPECT_FALSE(pf::SystemDiskBus().Control(pf::kInvalidDisk, r.data(), r.size()));
    EXPECT_NE(pf::SystemDiskBus().LastError(), 0);
}

}  // namespace
