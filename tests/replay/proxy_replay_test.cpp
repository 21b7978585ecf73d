// The proxy side of a replay: the library's proxy trace holds what a replay
// needs (the answers' own verification values, the answers taken without
// verification), and a virtual proxy answering from that trace gives a new
// connection, with new randoms, the same results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "log/skp_log.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"
#include "proxy/virtual_proxy.h"
#include "replay/log_replay.h"
#include "replay/proxy_replay.h"
#include "replay/replay_log.h"
#include "support/library_loader.h"

using namespace skp;
using namespace skp::emu::replay;

namespace {

// Records the client g_proxy talking to a virtual proxy on loopback, then feeds the parsed log to
// a second virtual proxy and makes the same calls again. The fixture points the log folder and key
// file at a temporary folder. Both tests run in a fixed order: record, disconnect and stop, parse,
// attach the replay, start, repeat. g_proxy, the environment variables and the open log files are
// shared by the whole process, so the fixture has to set and release them around each test.
const char kDisk[] = "611234000001";

// Both ends need the same table: SetUp writes it to the key file and Use hands it to the virtual
// proxy. The cast wraps modulo 256, so entry 48 is 251 and entry 49 is 0.
std::vector<unsigned char> Table() {
    std::vector<unsigned char> t(128);
    for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 5 + 11);
    return t;
}

class ProxyRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/skp_proxy_replay_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", dir_.c_str());
        // Closed after the folder is set, so that a file left open by an earlier test is not
        // carried into this one.
        CloseLogFiles();
        std::string text;
        // Two hex digits and the terminator; the 128 entries make a line of 256 digits.
        char b[3];
        for (unsigned char c : Table()) {
            std::snprintf(b, sizeof b, "%02x", c);
            text += b;
        }
        keyPath_ = dir_ + "/proxy.key";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the key file before its path is published.
        std::ofstream(keyPath_) << text << "\n";
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
    }
    void TearDown() override {
        // The connection and the log files are closed before the folder under them is removed.
        TC_DisconnectProxy();
        CloseLogFiles();
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void Use(emu::VirtualProxy& proxy) {
        proxy.SetKeyTable(Table().data());
        // Port 0 lets the system choose a free port, so the address can be given to the client
        // only after Start, from Port().
        std::string error;
        ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
        char host[] = "127.0.0.1";
        TC_SetAddr(host, proxy.Port());
    }
    // n requests, each as "code result".
    std::vector<std::string> Requests(int n) {
        std::vector<std::string> results;
        for (int i = 0; i < n; ++i) {
            // Cleared for each request, so a refused one that writes nothing gives an empty text
            // and not the previous result.
            char out[64] = {};
            const std::uint32_t code = g_proxy.QueryDiskState(kDisk, out, sizeof out);
            char line[96];
            // The code takes exactly eight digits, which is why the tests can cut it out with
            // substr(0, 8).
            std::snprintf(line, sizeof line, "%08x %s", static_cast<unsigned>(code), out);
            results.push_back(line);
        }
        return results;
    }
    ReplayLog Parsed() {
        // Closing first puts everything logged so far into the file before it is read.
        CloseLogFiles();
        std::ifstream in(DailyLogFileName(dir_), std::ios::binary);
        ReplayLog log;
        // EXPECT, because an ASSERT macro cannot be used in a function that returns a value.
        EXPECT_TRUE(ParseReplayLog(in, log));
        return log;
    }

    std::string dir_, keyPath_;
};

TEST_F(ProxyRecording, ReplayedAnswersGiveTheSameResultsUnderNewRandoms) {
    std::vector<std::string> recorded;
    {
        emu::VirtualProxy live;
        Use(live);
        emu::ProxyFault error;  // the second request
        error.kind = emu::ProxyFaultKind::ErrorElement;
        error.request = gbk::kReqQueryState;
        error.errorText = "4321";
        emu::ProxyFault bad;  // the third
        bad.kind = emu::ProxyFaultKind::BadVerify;
        bad.request = gbk::kReqQueryState;
        // Answered three times, then refused with an error element, then
        // answered with a wrong verification value.
        recorded = Requests(3);
        // Added after three plain requests, so it meets the fourth. It is used up there: the fifth
        // request gives the other fault's code.
        live.AddFault(error);
        recorded.push_back(Requests(1)[0]);
        live.AddFault(bad);
        recorded.push_back(Requests(1)[0]);
        TC_DisconnectProxy();
        live.Stop();
    }
    ASSERT_EQ(recorded.size(), 5u);
    // The error element's text "4321" comes back as the code, read as hex digits: 0x4321.
    EXPECT_EQ(recorded[3].substr(0, 8), "00004321");
    EXPECT_EQ(recorded[4].substr(0, 8), "80020002");

    const ReplayLog log = Parsed();
    // The identification takes pairs[0], so recorded[i] belongs to pairs[i + 1]: the error is
    // recorded[3] and pairs[4].
    const std::vector<ProxyExchange> pairs = PairProxyMessages(log.proxy);
    ASSERT_EQ(pairs.size(), 6u);  // the identification and five requests
    EXPECT_EQ(RootElement(pairs[0].request->text), gbk::kClientIdentify);
    ASSERT_TRUE(pairs[4].answer && pairs[5].answer);
    EXPECT_TRUE(pairs[4].answer->reply);
    EXPECT_NE(pairs[4].answer->text.find(gbk::kErr), std::string::npos);
    // The log keeps both values, so the mismatch that made the client refuse this answer can be
    // produced again.
    EXPECT_NE(pairs[5].answer->peerVerify, pairs[5].answer->verify);
    EXPECT_EQ(pairs[1].answer->peerVerify, pairs[1].answer->verify);

    emu::VirtualProxy replaying;
    // Holds no disk commands; it is here because ProxyReplay reports its divergences through it.
    LogReplay disk({});
    std::string printed;
    disk.OnDivergence([&](const std::string& line) { printed = line; });
    ProxyReplay replay(log.proxy, disk);
    // Attached before Use starts the proxy, so the identification is already answered from the
    // log.
    replay.Attach(replaying);
    Use(replaying);
    EXPECT_EQ(Requests(5), recorded);
    EXPECT_EQ(replay.Replayed(), 6u);
    EXPECT_TRUE(printed.empty()) << printed;
    EXPECT_NE(std::string(g_proxy.ClientRandom()), pairs[0].request->clientRandom);  // a new run's random

    // One request more than the log holds: the replay stops.
    char out[64] = {};
    EXPECT_NE(g_proxy.QueryDiskState(kDisk, out, sizeof out), 0u);
    EXPECT_NE(printed.find("expected nothing (the log holds no further proxy request), received proxy request"),
              std::string::npos)
        << printed;
    replaying.Stop();
}

// A request that is not the logged one (another disk number) is refused,
// and the log's line is named.
TEST_F(ProxyRecording, ADifferentRequestStopsTheReplay) {
    {
        emu::VirtualProxy live;
        Use(live);
        char out[64] = {};
        ASSERT_EQ(g_proxy.QueryDiskState(kDisk, out, sizeof out), 0u);
        TC_DisconnectProxy();
        live.Stop();
    }
    const ReplayLog log = Parsed();
    emu::VirtualProxy replaying;
    LogReplay disk({});
    std::string printed;
    disk.OnDivergence([&](const std::string& line) { printed = line; });
    ProxyReplay replay(log.proxy, disk);
    replay.Attach(replaying);
    Use(replaying);
    char out[64] = {};
    // The identification still matches; the last digit of the disk number makes the second
    // exchange, pairs[1], differ.
    EXPECT_NE(g_proxy.QueryDiskState("611234000002", out, sizeof out), 0u);
    const auto pairs = PairProxyMessages(log.proxy);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_NE(printed.find("divergence at log line " + std::to_string(pairs[1].request->line) + ": expected proxy request <"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("(the request differs)"), std::string::npos) << printed;
    replaying.Stop();
}

}  // namespace
