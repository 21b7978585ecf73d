// The virtual disks through the bridge: the core's bridge client and disk
// command methods in-process, raw wire messages, and the shared library
// (dlopen) against the in-process server with scripted faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "bridge_server.h"
#include "device/tax_disk_v1.h"
#include "device/tax_disk_v2.h"
#include "kavro_skp.h"
#include "platform/bridge_disk_bus.h"
#include "support/library_loader.h"

using namespace skp;

using namespace skp::emu;

namespace {

// Serves one virtual disk of each generation over a loopback TCP port and reaches them by three
// routes: the core's disk classes through an injected bridge bus, hand-framed messages on plain
// sockets, and the exported functions of the loaded shared library. The server runs inside the
// test process, so a test sets or reads a disk's state directly through emu and compares it with
// what came over the wire. emu.State and emu.Faults number the disks 1 and 2, while the library
// calls them 0 and 1. In both fixtures the server starts before any client and stops after the
// last one.
const unsigned char kFactoryPin[8] = {'8', '8', '8', '8', '8', '8', '8', '8'};

class BridgeTest : public ::testing::Test {
protected:
    // The port exists only once Start has succeeded, so the bus gets its address afterwards and is
    // installed last. The hook holds a plain pointer; the fixture keeps ownership of the bus.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        bus.SetAddress("127.0.0.1", emu.Port());
        skp::platform::SetDiskBusForTesting(&bus);
    }
    // The hook is cleared first, so nothing reaches the bus once the server has stopped or the
    // fixture is destroyed.
    void TearDown() override {
        skp::platform::SetDiskBusForTesting(nullptr);
        emu.Stop();
    }
    InProcessEmulator emu;
    skp::platform::BridgeDiskBus bus;
};

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int RawConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A server that stays silent makes recv give up after 5 seconds instead of hanging the test
    // run.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends raw bytes, returns the reply message (type + body) or empty when
// the server closed the connection.
Bytes Exchange(int fd, const Bytes& raw) {
    // Without MSG_NOSIGNAL, sending on a connection the server has already closed would raise
    // SIGPIPE and end the whole test process.
    if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) return {};
    unsigned char head[4];
    if (::recv(fd, head, 4, MSG_WAITALL) != 4) return {};
    // The length is big-endian and counts the type byte plus the body, so 00 00 00 01 announces a
    // type with no body, and byte 0 of the result is the type.
    std::size_t n = (std::size_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    Bytes body(n);
    if (::recv(fd, body.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return {};
    return body;
}

Bytes Message(unsigned char type, const Bytes& body) {
    Bytes out;
    BridgeServer::Frame(type, body, out);
    return out;
}

}  // namespace

TEST_F(BridgeTest, OpenStatusClockAndCloseBothGenerations) {
    CTaxDiskV1 d1;
    CTaxDiskV2 d2;
    ASSERT_EQ(d1.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    ASSERT_EQ(d2.OpenMatching("KAVRO", "DVQ-02", 0), 0u);
    unsigned char answer[65536];
    std::size_t n = sizeof answer;
    ASSERT_EQ(d1.OpenDisk(answer, n), 0u);
    // The open answer begins with the six bytes of the disk number.
    EXPECT_EQ(Bytes(answer, answer + 6), emu.State(1).diskNumber);
    n = sizeof answer;
    ASSERT_EQ(d2.OpenDisk(answer, n), 0u);
    EXPECT_EQ(Bytes(answer, answer + 6), emu.State(2).diskNumber);

    emu.State(2).statusWord = 0x00A5;
    std::uint16_t status = 0;
    EXPECT_EQ(d2.GetCurStatus(status), 0u);
    EXPECT_EQ(status, 0x00A5);
    // A fixed clock makes an exact comparison possible. Each byte holds two decimal digits, so
    // 0x17 stands for 17.
    emu.State(1).clockFixed = true;
    const unsigned char t[7] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x30, 0x00};
    std::copy(t, t + 7, emu.State(1).fixedClock);
    unsigned char clock[7] = {};
    EXPECT_EQ(d1.GetClock(clock), 0u);
    EXPECT_EQ(Bytes(clock, clock + 7), Bytes(t, t + 7));
    std::uint32_t space = 0;
    EXPECT_EQ(d1.QuerySpace(space), 0u);
    EXPECT_EQ(space, emu.State(1).freeSpace);

    EXPECT_EQ(d1.CloseDisk(), 0u);
    EXPECT_EQ(d2.CloseDisk(), 0u);
    EXPECT_FALSE(emu.State(1).open);
    d1.Close();
    d2.Close();
}

TEST_F(BridgeTest, LongWriteAndChunkedReadOver200KiBRoundTrip) {
    Bytes body(200 * 1024 + 333);
    // Values run from 1 to 255, never 0, so a zero-filled gap would show. The i / 997 term keeps
    // the pattern from repeating every 255 bytes.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(1 + (i * 31 + i / 997) % 255);
    // These 12 bytes head the written record and later select it for reading; the text read back
    // covers the body alone.
    const unsigned char selector[12] = {0x62, 0x12, 0x34, 0, 0, 2, 0x01, 0x05, 0, 0, 0, 1};
    Bytes record(selector, selector + 12);
    record.insert(record.end(), body.begin(), body.end());
    std::string expected;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : body) {
        expected.push_back(hex[c >> 4]);
        expected.push_back(hex[c & 15]);
    }
    {   // generation 2: write declaration (first piece + data-link writes), read declaration data
        CTaxDiskV2 d;
        ASSERT_EQ(d.OpenMatching("KAVRO", "DVQ-02", 0), 0u);
        unsigned char answer[65536];
        std::size_t n = sizeof answer;
        ASSERT_EQ(d.OpenDisk(answer, n), 0u);
        ASSERT_EQ(d.CheckPIN(kFactoryPin), 0u);
        ASSERT_EQ(d.WriteDeclaration(record.data(), record.size()), 0u);
        std::string out;
        ASSERT_EQ(d.ReadDeclarationDataLong(selector, out), 0u);
        EXPECT_EQ(out, expected);
        d.Close();
    }
    {   // generation 1: write SKP declaration in pieces, read it back chunked
        CTaxDiskV1 d;
        ASSERT_EQ(d.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
        unsigned char answer[65536];
        std::size_t n = sizeof answer;
        ASSERT_EQ(d.OpenDisk(answer, n), 0u);
        ASSERT_EQ(d.CheckPIN(kFactoryPin), 0u);
        ASSERT_EQ(d.WriteSkpDeclaration(record.data(), record.size()), 0u);
        std::string out;
        ASSERT_EQ(d.ReadSkpDeclarationDataLong(selector, out), 0u);
        EXPECT_EQ(out, expected);
        d.Close();
    }
    // Pieces seen by the generation-2 disk: first piece B = 1, then 2, 3, 0.
    std::vector<unsigned char> bs;
    for (const ServedCommand& c : emu.State(2).history)
        if (c.block[1] == 0x88 || c.block[1] == 0x9C) bs.push_back(c.block[15]);
    // The record is 12 + 205,133 = 205,145 bytes: three pieces of 65,536 and a last one of 8,537.
    // The final piece carries 0 instead of 4, which marks the end.
    EXPECT_EQ(bs, (std::vector<unsigned char>{1, 2, 3, 0}));
}

TEST_F(BridgeTest, MalformedMessageClosesThatConnectionOnly) {
    // This connection stays open while the others are broken, then serves again at the end.
    int good = RawConnect(emu.Port());
    ASSERT_GE(good, 0);
    Bytes list = Exchange(good, Message(0x01, {}));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], 0x81);
    EXPECT_EQ((list[1] << 8) | list[2], 2);

    // Each message goes out on its own connection. The third sends only five bytes, so it must be
    // refused on its length (0x00011171 = 70,001) before any body arrives.
    const Bytes bad[] = {
        {0, 0, 0, 1, 0x09},                       // unknown type
        {0, 0, 0, 0},                             // length 0
        {0, 1, 0x11, 0x71, 0x04},                 // length 70,001
        Message(0x03, {0, 0}),                    // CLOSE with a short handle
        Message(0x04, Bytes(10, 0)),              // EXECUTE too short
        Message(0x01, {1}),                       // LIST with a body
    };
    for (const Bytes& raw : bad) {
        int fd = RawConnect(emu.Port());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Exchange(fd, raw).empty());
        ::close(fd);
    }
    // EXECUTE on an unknown handle is a failed control request, not a close.
    Bytes exec{0, 0, 0, 9, 1, 16};
    Bytes cdb(16, 0);
    cdb[0] = 0xFE;
    cdb[1] = 0x03;
    exec.insert(exec.end(), cdb.begin(), cdb.end());
    // Big-endian 1,024. Every field has its proper size, which leaves handle 9 as the only thing
    // wrong with the request.
    exec.insert(exec.end(), {0, 0, 4, 0});
    Bytes r = Exchange(good, Message(0x04, exec));
    // A failed request still gets the full 104-byte reply; the size is asserted before r[1] is
    // read because a closed connection would give an empty one.
    ASSERT_EQ(r.size(), 1u + 1 + 1 + 1 + 96 + 4);
    EXPECT_EQ(r[1], 0);  // ok = 0
    // The first connection still works.
    EXPECT_FALSE(Exchange(good, Message(0x01, {})).empty());
    ::close(good);
}

// ---------------------------------------------------------------- the library

namespace {

class LibraryFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        // Set before loading, so the library finds the server's address whenever it looks it up.
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", emu.Bus().c_str());
        ASSERT_TRUE(lib.Load(SKP_SHARED_LIBRARY, error)) << error;
        open = lib.Get<int(TC_CALL*)(unsigned char, char*)>("TC_OpenDisk");
        close = lib.Get<int(TC_CALL*)(unsigned char)>("TC_CloseDisk");
        lastErr = lib.Get<void(TC_CALL*)(char*)>("TC_GetLastErr");
        clock = lib.Get<int(TC_CALL*)(unsigned char, char*)>("TC_GetClock");
        ASSERT_TRUE(open && close && lastErr && clock);
    }
    // Also runs when SetUp stopped at a failed assertion, hence the null check. The disks are
    // closed while the server still answers and before Unload makes the function pointers invalid.
    void TearDown() override {
        if (close) {
            close(0);
            close(1);
        }
        lib.Unload();
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
        emu.Stop();
    }
    // Gives "00" after a success, otherwise "09" and four hex digits, such as "096581" for disk
    // status 0x6581.
    std::string LastErr() {
        char buf[32] = {};
        lastErr(buf);
        return buf;
    }
    InProcessEmulator emu;
    skp::test::Library lib;
    int(TC_CALL* open)(unsigned char, char*) = nullptr;
    int(TC_CALL* close)(unsigned char) = nullptr;
    void(TC_CALL* lastErr)(char*) = nullptr;
    int(TC_CALL* clock)(unsigned char, char*) = nullptr;
};

}  // namespace

TEST_F(LibraryFaultTest, EveryFaultKindReachesTheCaller) {
    // Static because 140,000 bytes are a lot for the stack.
    static char out[140000];
    ASSERT_EQ(open(1, out), 0) << LastErr();
    EXPECT_EQ(std::string(out).substr(0, 12), emu.State(2).DiskNumberText());

    struct Case {
        FaultRule rule;
        int result;
        std::string lastErr;
    };
    // 0x84 is the command behind the generation-2 clock call, so the rules leave the open above
    // alone.
    FaultRule status{FaultRule::Kind::Status, 0x84};
    status.status = 0x6581;
    FaultRule transport{FaultRule::Kind::TransportFailure, 0x84};
    FaultRule tooLong{FaultRule::Kind::LongAnswer, 0x84};
    tooLong.bytes = 1024;  // 7 + 1024 bytes do not fit the 1,024-byte buffer
    FaultRule shortAnswer{FaultRule::Kind::ShortAnswer, 0x84};
    // Takes away all seven clock bytes, and the call still succeeds.
    shortAnswer.bytes = 7;
    const Case cases[] = {
        {status, -1, "096581"},
        {transport, -1, "090003"},
        {tooLong, -1, "090004"},
        {shortAnswer, 0, "00"},
    };
    // One rule, one clock call: each case relies on the previous rule being used up. The short
    // answer must stay last, because the check after the loop reads the text it left in out.
    for (const Case& c : cases) {
        emu.Faults(2).Add(c.rule);
        EXPECT_EQ(clock(1, out), c.result) << static_cast<int>(c.rule.kind);
        EXPECT_EQ(LastErr(), c.lastErr) << static_cast<int>(c.rule.kind);
    }
    // A short answer leaves zeros where the clock bytes were missing.
    EXPECT_STREQ(out, "00000000000000");

    FaultRule delay{FaultRule::Kind::Delay, 0x84};
    delay.delayMs = 200;
    emu.Faults(2).Add(delay);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(clock(1, out), 0);
    // Only a lower bound, 50 ms under the configured delay, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(std::string(out).size(), 14u);
    EXPECT_EQ(close(1), 0);
}
