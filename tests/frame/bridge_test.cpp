// The exports over the disk bus bridge: KAVRO_SKP_DISK_BUS pointing at a
// loopback server written here, serving a fake disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "log/skp_log.h"
#include "loopback_bridge.h"
#include "platform/bridge_disk_bus.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

using skp::test::FakeAnswer;
using skp::test::FakeRequest;
using skp::test::LoopbackBridge;

// Fixture that sends the exported calls through the real bridge client to a loopback server, which
// passes them to disk_. The disks, the bus, the last error and the environment variable belong to
// the whole process, so SetUp sets them and TearDown puts them back.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_bridge_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = std::string(tmpl) + "/";
        std::strcpy(g_diskV1.moduleFolder, base_.c_str());
        std::strcpy(g_diskV2.moduleFolder, base_.c_str());
        // Takes away a bus that another test may have installed, so that the exports use the
        // bridge.
        skp::platform::SetDiskBusForTesting(nullptr);
        skp::platform::LibraryBridgeDiskBus().SetTimeouts(2000, 2000);
        disk_.paths = {"/dev/sg7#disk&ven_kavro&prod_dvq-01&rev_1.00",
                       skp::test::TaxDiskPath("dvq-02")};
        disk_.handler = [](const FakeRequest& r) {
            // The two open commands get 8 bytes, which TC_OpenDisk shows as "0102030405060708";
            // other commands succeed with no data.
            if (r.opcode() == 0x01 || r.opcode() == 0x81) return FakeAnswer::Ok({1, 2, 3, 4, 5, 6, 7, 8});
            return FakeAnswer::Ok();
        };
        setenv("KAVRO_SKP_DISK_BUS", server_.Address().c_str(), 1);
        g_lastError = 0;
    }
    void TearDown() override {
        // The disks are closed before the variable is cleared and the connection dropped, while
        // their handles can still reach the server.
        g_diskV1.Close();
        g_diskV2.Close();
        unsetenv("KAVRO_SKP_DISK_BUS");
        skp::platform::LibraryBridgeDiskBus().Disconnect();
        skp::platform::LibraryBridgeDiskBus().SetTimeouts(skp::platform::BridgeDiskBus::kConnectTimeoutMs,
                                                          skp::platform::BridgeDiskBus::kIoTimeoutMs);
        // SetUp leaves the deadline alone, but the trickling test shortens it on the shared bus,
        // so it is put back here for the tests that follow.
        skp::platform::LibraryBridgeDiskBus().SetExchangeDeadline(skp::platform::BridgeDiskBus::kExchangeDeadlineMs);
        g_lastError = 0;
        std::system(("rm -rf '" + base_ + "'").c_str());
    }

    skp::test::FakeDiskBus disk_;
    // Refers to disk_, so it must be declared after it: members are built in this order and
    // destroyed in reverse, and the server goes before the disk it serves.
    LoopbackBridge server_{disk_};
    std::string base_;
};

TEST_F(Bridge, OpenAndCloseBothGenerations) {
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    EXPECT_STREQ(out, "0102030405060708");
    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    EXPECT_EQ(server_.Connections(), 1);  // one connection, kept
    EXPECT_EQ(disk_.OpenHandles().size(), 2u);
    const auto reqs = disk_.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cdb[1], 0x01);
    EXPECT_TRUE(reqs[0].receive);
    // The open asks for the full 65536 bytes although the answer has just 8.
    EXPECT_EQ(reqs[0].length, 65536u);
    EXPECT_EQ(reqs[1].cdb[1], 0x81);
    EXPECT_EQ(TC_CloseDisk(0), 0);
    EXPECT_EQ(TC_CloseDisk(1), 0);
    EXPECT_TRUE(disk_.OpenHandles().empty());
}

TEST_F(Bridge, AnswersAreWrittenBackAsADriverWould) {
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    // Each row gives a disk answer, then the export's result and g_lastError. A status word comes
    // through unchanged, an answer one byte over 65536 gives 4, a failed control call gives 3, and
    // NoSense counts as success.
    struct Case {
        FakeAnswer answer;
        int result;
        std::uint32_t code;
    } cases[] = {
        {FakeAnswer::Status(0x9005), -1, 0x9005},
        {FakeAnswer::OverLong(65537), -1, 4},
        {FakeAnswer::ControlFails(), -1, 3},
        {FakeAnswer::NoSense(0x02), 0, 0},
    };
    for (auto& c : cases) {
        disk_.Queue(c.answer);
        EXPECT_EQ(TC_OpenDisk(0, out), c.result);
        EXPECT_EQ(g_lastError, c.code);
    }
    // The send direction carries its data field.
    const unsigned char op = 0x31, z = 0;
    // A full field of 65536 bytes, compared whole at the disk, so a cut or altered transfer would
    // show.
    std::vector<unsigned char> data(65536, 0x42);
    EXPECT_EQ(g_diskV1.SendCommand(&op, &z, &z, data.data(), data.size()), 0u);
    EXPECT_EQ(disk_.Requests().back().data, data);
}

TEST_F(Bridge, OnlyLoopbackAddressesAreUsed) {
    char out[64];
    const std::string port = std::to_string(server_.Port());
    for (const std::string& value : std::vector<std::string>{"0.0.0.0:" + port, "10.0.0.1:" + port, "example.com:" + port,
                                    "127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999", "[::2]:" + port,
                                    "128.0.0.1:" + port, "127.0.0.1.1:" + port, "localhost.:" + port}) {
        setenv("KAVRO_SKP_DISK_BUS", value.c_str(), 1);
        EXPECT_EQ(TC_OpenDisk(0, out), -1) << value;
    }
    // A refused address leads to no connection and leaves the error code at 0, as if no disk were
    // there.
    EXPECT_EQ(server_.Connections(), 0);
    EXPECT_EQ(g_lastError, 0u);

    std::string host;
    int p = 0;
    EXPECT_TRUE(skp::platform::ParseBridgeAddress("[::1]:5000", host, p));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(p, 5000);
    EXPECT_TRUE(skp::platform::ParseBridgeAddress("127.9.8.7:1", host, p));
    EXPECT_TRUE(skp::platform::ParseBridgeAddress("localhost:" + port, host, p));
    setenv("KAVRO_SKP_DISK_BUS", ("localhost:" + port).c_str(), 1);
    EXPECT_EQ(TC_OpenDisk(0, out), 0);
}

TEST_F(Bridge, BrokenConnectionIsCodeThreeThenReconnects) {
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    // Set after both opens, so the first command to meet the dropped connection is the close
    // below.
    server_.SetFault(LoopbackBridge::Fault::DropOnExecute);
    EXPECT_EQ(TC_CloseDisk(0), -1);
    EXPECT_EQ(g_lastError, 3u);
    server_.SetFault(LoopbackBridge::Fault::None);
    // The next discovery connects again; handles of the old connection are dead.
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    EXPECT_EQ(server_.Connections(), 2);
    // The second disk was opened on the first connection. Its handle stays dead although the
    // bridge is connected again, and needs an open of its own.
    EXPECT_EQ(TC_CloseDisk(1), -1);
    EXPECT_EQ(g_lastError, 3u);
    EXPECT_EQ(TC_CloseDisk(0), 0);
}

TEST_F(Bridge, ConnectionClosedByTheServerIsMadeAgainAtTheNextOpen) {
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    server_.DropClient();
    // The open finds the connection gone and makes a new one within the same call, so the caller
    // sees no error.
    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    EXPECT_EQ(server_.Connections(), 2);
    EXPECT_EQ(TC_CloseDisk(0), -1);  // a handle of the old connection
    EXPECT_EQ(g_lastError, 3u);
    EXPECT_EQ(TC_CloseDisk(1), 0);
}

TEST_F(Bridge, AnotherAddressDropsTheConnection) {
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    {
        // Another server on the same variable: the old connection is gone.
        LoopbackBridge second(disk_);
        setenv("KAVRO_SKP_DISK_BUS", second.Address().c_str(), 1);
        ASSERT_EQ(TC_OpenDisk(1, out), 0);
        EXPECT_EQ(second.Connections(), 1);
        EXPECT_EQ(TC_CloseDisk(0), -1);  // opened on the first server's connection
        EXPECT_EQ(g_lastError, 3u);
    }
    // The first server again; its kept connection was closed by the switch.
    setenv("KAVRO_SKP_DISK_BUS", server_.Address().c_str(), 1);
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    // Two in total for the first server: the one from the start of the test and this one. Going
    // back does not revive the old connection.
    EXPECT_EQ(server_.Connections(), 2);
}

TEST_F(Bridge, SilentServerTimesOut) {
    // Cuts the read time-out to 200 ms, so that the unanswered close fails quickly.
    skp::platform::LibraryBridgeDiskBus().SetTimeouts(500, 200);
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    server_.SetFault(LoopbackBridge::Fault::SilentOnExecute);
    EXPECT_EQ(TC_CloseDisk(0), -1);
    EXPECT_EQ(g_lastError, 3u);
}

TEST_F(Bridge, TricklingServerEndsTheRequestAtItsDeadline) {
    // Every byte comes well within the 2-second read time-out, the reply as
    // a whole (over two seconds) never within the request's deadline.
    skp::platform::LibraryBridgeDiskBus().SetExchangeDeadline(300);
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    server_.SetFault(LoopbackBridge::Fault::TrickleOnExecute);
    // The 2-second time-out starts over with each byte and does not fire; the 300 ms limit on the
    // whole exchange ends the request.
    EXPECT_EQ(TC_CloseDisk(0), -1);
    EXPECT_EQ(g_lastError, 3u);
    // The broken connection is dropped; the next discovery connects anew.
    server_.SetFault(LoopbackBridge::Fault::None);
    EXPECT_EQ(TC_OpenDisk(0, out), 0);
    EXPECT_EQ(server_.Connections(), 2);
}

TEST_F(Bridge, ARequestTheDiskNeverAnswersLeavesItsCommandInTheLog) {
    // The lines known before the answer are in the file while the request
    // still waits for it; the rest follows only when it ends.
    const std::string logDir = base_ + "log";
    // Set before the open, so that the open's own lines are in the file before its size is taken.
    setenv("KAVRO_SKP_LOG_DIR", logDir.c_str(), 1);
    char out[64];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    server_.SetFault(LoopbackBridge::Fault::SilentOnExecute);
    // Opens the file anew on each call, so it sees what has really been written out and not what
    // is still buffered.
    auto logText = [&] {
        std::ifstream in(DailyLogFileName(logDir), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::size_t before = logText().size();  // the open's lines
    // Returns just the text added after the open, so that the open's own cmd and ret lines cannot
    // satisfy the checks below.
    auto lastRequest = [&] {
        const std::string text = logText();
        return text.size() > before ? text.substr(before) : std::string();
    };
    std::atomic<bool> done{false};
    // The call blocks until an answer comes or the connection ends, so it needs its own thread
    // while the test watches the log.
    std::thread request([&] {
        char status[32];
        EXPECT_EQ(TC_GetCurStatus(0, status), -1);
        done = true;
    });
    std::string seen;
    // Polls for up to about 2 seconds (400 times 5 ms) and stops early once the command line
    // appears or the request has ended.
    for (int i = 0; i < 400 && !done; ++i) {
        seen = lastRequest();
        if (seen.find(" cmd  : FE") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read before the client is dropped; afterwards done could be true because of the drop itself.
    const bool waiting = !done;
    server_.DropClient();  // ends the wait at once
    request.join();
    EXPECT_TRUE(waiting);
    EXPECT_NE(seen.find(" cmd  : FE"), std::string::npos) << seen;
    // seen was taken while the request was waiting, so it must hold the command but no result. The
    // result line, with code 3, is looked for after the join.
    EXPECT_EQ(seen.find("ret  : "), std::string::npos) << seen;
    EXPECT_NE(lastRequest().find("ret  : 00000003"), std::string::npos);
    // Closed before TearDown removes the folder that holds the log.
    CloseLogFiles();
    unsetenv("KAVRO_SKP_LOG_DIR");
}

TEST_F(Bridge, ListingFailureIsNoDisk) {
    char out[64];
    server_.SetFault(LoopbackBridge::Fault::DropOnList);
    EXPECT_EQ(TC_OpenDisk(0, out), -1);
    setenv("KAVRO_SKP_DISK_BUS", "127.0.0.1:1", 1);  // nobody listens there
    EXPECT_EQ(TC_OpenDisk(0, out), -1);
    // A listing that fails, dropped or refused, leaves the code at 0; a command that fails on an
    // open disk gives 3.
    EXPECT_EQ(g_lastError, 0u);
}

// The bridge client against replies that the server scripts byte by byte.
TEST_F(Bridge, ListingAndOpenRepliesAreTakenAsTheContractSays) {
    // A client of its own, apart from the library's shared one, so the replies can be checked
    // without the exports in between.
    skp::platform::BridgeDiskBus client;
    client.SetAddress("127.0.0.1", server_.Port());
    client.SetTimeouts(2000, 2000);
    using Body = std::vector<unsigned char>;
    // A listing is a two-byte count, then for each path a two-byte length and its bytes, high byte
    // first. In the first row 0,2 announces two paths, 0,2 brings "ab" and 0,1 brings "c". The
    // reply must end exactly there.
    const struct {
        Body reply;
        bool listed;
        std::vector<std::string> paths;
    } listings[] = {
        {{0, 2, 0, 2, 'a', 'b', 0, 1, 'c'}, true, {"ab", "c"}},
        {{0, 2, 0, 2, 'a', 'b', 0, 0}, true, {"ab", ""}},  // an empty path is still a path
        {{0, 0}, true, {}},
        {{0, 1, 0, 2, 'a', 'b', 0}, false, {}},  // a byte after the last path
        {{0, 1, 0, 2, 'a'}, false, {}},           // a path cut short
        {{0, 2, 0, 2, 'a', 'b'}, false, {}},      // fewer paths than counted
    };
    for (const auto& c : listings) {
        SCOPED_TRACE(c.reply.size());
        server_.Script(0x01, c.reply);
        // Starts with an old entry to show that ListPaths replaces the list, and leaves it empty
        // when the reply is rejected.
        std::vector<std::string> paths{"stale"};
        EXPECT_EQ(client.ListPaths(paths), c.listed);
        EXPECT_EQ(paths, c.paths);
    }

    // OPEN answered with handle 0: the path cannot be opened.
    server_.Script(0x01, {0, 1, 0, 2, 'a', 'b'});
    std::vector<std::string> paths;
    ASSERT_TRUE(client.ListPaths(paths));
    server_.Script(0x02, {0, 0, 0, 0});
    EXPECT_EQ(client.Open("ab"), skp::platform::kInvalidDisk);
    server_.Script(0x02, {0, 0, 0, 7});
    // Checks that a nonzero handle opens the path, without requiring the returned value to be 7.
    EXPECT_NE(client.Open("ab"), skp::platform::kInvalidDisk);
}

}  // namespace
