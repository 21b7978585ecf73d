// The proxy client against the virtual proxy (in-process, port 0) and
// against scripted answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "interface/globals.h"
#include "kavro_skp.h"
#include "key_material.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"
#include "proxy/virtual_proxy.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

using skp::emu::ProxyFault;
using skp::emu::ProxyFaultKind;
using skp::emu::VirtualProxy;

// The requests send this number as 16 characters, "0000" and these twelve digits, with the
// exception of ChangeJspState, which sends the bare twelve.
const char kDisk[] = "611234000001";

// Client and virtual proxy must both get this table, or their verification values differ. Entries
// are taken modulo 256, so the first is 3 and the last, 127 * 7 + 3 = 892, becomes 124. As 7 is
// odd, no two of the 128 entries are equal, and a mixed-up index shows.
std::vector<unsigned char> TestTable() {
    std::vector<unsigned char> t(128);
    for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 7 + 3);
    return t;
}

// Writes the table in the form of the key file: two lower-case digits for each byte and a line
// break after each 16 bytes. The 256 digits and 8 line breaks make 264 characters.
std::string TableText() {
    std::string s;
    char b[3];
    for (unsigned char c : TestTable()) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
        // A full line is 32 digits and its line break, 33 characters, so a remainder of 32 means
        // that the digits of the current line are complete.
        if (s.size() % 33 == 32) s += "\n";
    }
    return s;
}

// Splits at each CR LF and keeps what follows the last one, even when it is empty. A message that
// ended in CR LF would therefore give one more, empty, line, and the tests that count lines would
// notice it.
std::vector<std::string> Lines(const std::string& m) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t e = m.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(m.substr(at));
            return out;
        }
        out.push_back(m.substr(at, e - at));
        at = e + 2;
    }
}

// Drops the result code, so a caller sees an empty string when the element is missing and can't
// tell why it is empty. Tests that care about the code call ExtractElement themselves.
std::string Element(const std::string& text, const char* name) {
    std::string v;
    ExtractElement(text, name, v);
    return v;
}

class ProxyTest : public ::testing::Test {
protected:
    // The order matters: the key file must exist and the variable must name it before TC_SetAddr,
    // which loads the key for g_proxy, and the proxy must have started before Port() can give the
    // port chosen for it. The process number in the file name keeps test programs running in
    // parallel off each other's file.
    void SetUp() override {
        keyPath_ = std::string(SKP_BINARY_DIR) + "/proxy_test_" + std::to_string(getpid()) + ".key";
        std::FILE* f = std::fopen(keyPath_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = TableText();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
        proxy_.SetKeyTable(TestTable().data());
        std::string error;
        ASSERT_TRUE(proxy_.Start("127.0.0.1", 0, error)) << error;
        address_ = "127.0.0.1";
        TC_SetAddr(address_.data(), proxy_.Port());
        ASSERT_TRUE(g_proxy.HasKey());
    }
    // g_proxy is global and outlives the fixture, so its connection is ended here. Otherwise the
    // next test would begin with this test's connection state, and its counts of connections and
    // identifications would be off.
    void TearDown() override {
        TC_DisconnectProxy();
        proxy_.Stop();
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath_.c_str());
    }
    // Asks through the global client. The room passed on is 64 bytes whichever buffer is used, so
    // a caller's own buffer must hold at least 64 characters. Without one, the answer goes to a
    // local buffer and only the code is of interest.
    std::uint32_t Query(char* out = nullptr) {
        char local[64];
        return g_proxy.QueryDiskState(kDisk, out ? out : local, sizeof local);
    }
    // The messages of one request element, as received.
    std::vector<std::string> MessagesOf(const char* element) {
        // Looks for the element alone on its line, which is how the root of a request is written.
        // A child with the same name has its value on the same line and doesn't match.
        std::vector<std::string> out;
        for (const auto& m : proxy_.Messages())
            if (m.find(std::string("\r\n<") + element + ">\r\n") != std::string::npos) out.push_back(m);
        return out;
    }
    // Queues one fault, which the tests count on to spoil a single answer. The text is put into
    // all three text fields, so the same call serves the kinds that need an error text, an element
    // value or a whole response.
    void Fault(ProxyFaultKind kind, const std::string& request = "", const std::string& element = "",
               const std::string& text = "") {
        ProxyFault f;
        f.kind = kind;
        f.request = request;
        f.element = element;
        f.errorText = text;
        f.value = text;
        f.response = text;
        proxy_.AddFault(f);
    }

    VirtualProxy proxy_;
    std::string keyPath_;
    // Kept as a member string because TC_SetAddr is handed a writable character pointer, which a
    // literal could not give.
    std::string address_;
};

TEST_F(ProxyTest, EnvelopeLinesOfIdentificationAndRequest) {
    char out[64] = {};
    ASSERT_EQ(Query(out), 0u);
    EXPECT_STREQ(out, "0");
    const auto messages = proxy_.Messages();
    // The first query of a connection sends two messages: the identification and then the request
    // itself.
    ASSERT_EQ(messages.size(), 2u);

    const auto id = Lines(messages[0]);
    ASSERT_EQ(id.size(), 8u);  // nothing after "<!--OVER-->"
    EXPECT_EQ(id[0], "<?XML VERSION=\"1.0\"?>");
    EXPECT_EQ(id[1], "<CLIENTIDENTIFY>");
    EXPECT_EQ(id[2].substr(0, 5), "<TAG>");
    // The opening tag has 5 characters, the value 16 and the closing tag 6, 27 in all. The
    // request's TAG line below has the same length.
    EXPECT_EQ(id[2].size(), 5u + 16 + 6);
    EXPECT_EQ(id[3], "<CLIENTIP>127.0.0.1</CLIENTIP>");
    EXPECT_EQ(id[4], std::string("<CLIENTRAND>") + g_proxy.ClientRandom() + "</CLIENTRAND>");
    EXPECT_EQ(std::strlen(g_proxy.ClientRandom()), 32u);
    EXPECT_EQ(id[5], "</CLIENTIDENTIFY>");
    EXPECT_EQ(id[6].substr(0, 17), "<!--CLIENTVERIFY:");
    // The marker takes 17 characters, the verification value 32 and the closing bracket 1, which
    // is the 50 expected of the request's line further down.
    EXPECT_EQ(id[6].size(), 17u + 32 + 1);
    EXPECT_EQ(id[6].back(), '>');
    EXPECT_EQ(id[7], "<!--OVER-->");
    // The last 14 characters are the bracket, CR LF and the 11 characters of the end marker, which
    // leaves no room for a line break after it.
    EXPECT_EQ(messages[0].substr(messages[0].size() - 14), ">\r\n<!--OVER-->");

    const auto rq = Lines(messages[1]);
    ASSERT_EQ(rq.size(), 7u);
    EXPECT_EQ(rq[0], "<?XML VERSION=\"1.0\"?>");
    EXPECT_EQ(rq[1], std::string("<") + gbk::kReqQueryState + ">");
    EXPECT_EQ(rq[2].size(), 27u);
    EXPECT_NE(rq[2], id[2]);  // a fresh TAG per message
    for (char c : rq[2].substr(5, 16)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));
    EXPECT_EQ(rq[3], std::string("<") + gbk::kDiskNo + ">0000" + kDisk + "</" + gbk::kDiskNo + ">");
    EXPECT_EQ(rq[4], std::string("</") + gbk::kReqQueryState + ">");
    EXPECT_EQ(rq[5].size(), 50u);
    EXPECT_EQ(rq[6], "<!--OVER-->");
}

// Goes through the ways a connection ends: setting the address, disconnecting, and opening and
// closing a disk. After each, the next query has to connect and identify again, so both counts go
// up by one each time and stand at 4 at the end.
TEST_F(ProxyTest, OneIdentificationPerConnectionAndANewOneAfterEachEnd) {
    ASSERT_EQ(Query(), 0u);
    ASSERT_EQ(Query(), 0u);
    EXPECT_EQ(proxy_.Identifications(), 1);
    EXPECT_EQ(proxy_.Connections(), 1);
    // Copied into a string because ClientRandom() gives a C string. The later comparison is then
    // between characters and not between pointers, and the old text survives the next
    // identification.
    const std::string firstRandom = g_proxy.ClientRandom();

    // The address and port are the same as before; setting them ends the connection all the same.
    TC_SetAddr(address_.data(), proxy_.Port());
    EXPECT_FALSE(g_proxy.IsConnected());
    ASSERT_EQ(Query(), 0u);
    EXPECT_EQ(proxy_.Identifications(), 2);
    EXPECT_NE(g_proxy.ClientRandom(), firstRandom);

    // Any value but 0 would do. It proves that disconnecting clears the last error instead of
    // finding it clear already.
    g_lastError = 77;
    TC_DisconnectProxy();
    EXPECT_EQ(g_lastError, 0u);
    EXPECT_STREQ(g_proxy.ClientRandom(), "");
    ASSERT_EQ(Query(), 0u);
    EXPECT_EQ(proxy_.Identifications(), 3);

    skp::emu::InProcessEmulator disks({1});
    std::string error;
    ASSERT_TRUE(disks.Start(error)) << error;
    skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", disks.Bus().c_str());
    std::vector<char> answer(140000);
    const int opened = TC_OpenDisk(0, answer.data());
    TC_CloseDisk(0);
    // The variable is reset and the emulator stopped before the result is checked, because a
    // failing ASSERT leaves the test at once and later tests would still see the disk bus.
    skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
    disks.Stop();
    ASSERT_EQ(opened, 0);
    EXPECT_FALSE(g_proxy.IsConnected());
    ASSERT_EQ(Query(), 0u);
    EXPECT_EQ(proxy_.Identifications(), 4);
    EXPECT_EQ(proxy_.Connections(), 4);
}

// The error text is read as hexadecimal up to the first character that is no digit: "D0164xyz"
// gives 0xD0164. With no leading digit, or with the value 0, the number would look like success,
// so a code of the client's own stands in for it.
TEST_F(ProxyTest, ResponseFaultsGiveTheirCodes) {
    const struct {
        ProxyFaultKind kind;
        std::string element, text;
        std::uint32_t code;
    } cases[] = {
        {ProxyFaultKind::ErrorElement, "", "8a5", 0x8A5},
        {ProxyFaultKind::ErrorElement, "", "D0164xyz", 0xD0164},
        {ProxyFaultKind::ErrorElement, "", "xyz", kProxyBadErrorElement},  // never success
        {ProxyFaultKind::ErrorElement, "", "0", kProxyBadErrorElement},
        {ProxyFaultKind::BadVerify, "", "", kProxyBadVerify},
        {ProxyFaultKind::LowerCaseVerify, "", "", kProxyBadVerify},
        {ProxyFaultKind::EmptyElement, "", "", kProxyElementEmpty},
        {ProxyFaultKind::MissingElement, "", "", kProxyElementMissing},
        {ProxyFaultKind::MissingElement, "CLIENTVERIFY", "", kProxyElementMissing},
    };
    // Identifies first, so that the faults below meet a connection already in use. The count of 1
    // after the loop then proves that none of the failures caused a new identification.
    ASSERT_EQ(Query(), 0u);
    for (const auto& c : cases) {
        Fault(c.kind, gbk::kReqQueryState, c.element, c.text);
        // The caller's buffer must come back untouched from a failed query, so it starts with text
        // that no answer contains.
        char out[64] = "unchanged";
        EXPECT_EQ(Query(out), c.code) << c.text;
        EXPECT_STREQ(out, "unchanged");
        EXPECT_TRUE(g_proxy.IsConnected());  // a failed request keeps the connection
    }
    EXPECT_EQ(proxy_.Identifications(), 1);

    // The error number reaches the caller through g_lastError.
    Fault(ProxyFaultKind::ErrorElement, "", "", "80020005");
    // Query() only returns its code. The test stores it in g_lastError itself, because
    // TC_GetLastErr takes the number from there. The text isn't always the bare number: 80020005
    // comes back as it is, while f101 comes back as 09f101.
    g_lastError = Query();
    char text[16];
    TC_GetLastErr(text);
    EXPECT_STREQ(text, "80020005");
    Fault(ProxyFaultKind::ErrorElement, "", "", "f101");
    g_lastError = Query();
    TC_GetLastErr(text);
    EXPECT_STREQ(text, "09f101");
}

// A failure during identification ends the connection, unlike a failed request. Each query here
// therefore connects and identifies afresh, which is what lets the next fault on CLIENTIDENTIFY
// take effect.
TEST_F(ProxyTest, IdentificationFaultsDisconnect) {
    Fault(ProxyFaultKind::ErrorElement, "CLIENTIDENTIFY", "", "123");
    EXPECT_EQ(Query(), 0x123u);
    EXPECT_FALSE(g_proxy.IsConnected());
    Fault(ProxyFaultKind::BadVerify, "CLIENTIDENTIFY");
    EXPECT_EQ(Query(), kProxyBadVerify);
    EXPECT_FALSE(g_proxy.IsConnected());
    // A proxy random longer than 63 characters is refused.
    Fault(ProxyFaultKind::ElementValue, "CLIENTIDENTIFY", gbk::kProxyRand, std::string(64, 'A'));
    EXPECT_EQ(Query(), kProxyBadLength);
    // 63 characters (32 bytes) still work.
    Fault(ProxyFaultKind::ElementValue, "CLIENTIDENTIFY", gbk::kProxyRand, std::string(63, 'A'));
    EXPECT_NE(Query(), kProxyBadLength);  // the virtual proxy keeps its own random, so the value fails
    // The wrong random from the fault isn't kept: the next query works with the proxy's real one.
    EXPECT_EQ(Query(), 0u);
    // The query before has left a working connection, on which no identification would take place.
    // Ending it makes the next query identify and meet the fault.
    TC_DisconnectProxy();
    // A proxy random that is not hexadecimal is refused as well.
    Fault(ProxyFaultKind::ElementValue, "CLIENTIDENTIFY", gbk::kProxyRand, "0123456789ABCDEG");
    EXPECT_EQ(Query(), kProxyBadLength);
    EXPECT_FALSE(g_proxy.IsConnected());
}

TEST_F(ProxyTest, EveryCharacterOfTheVerificationValueCounts) {
    // The randoms that enter the verification value exist only after an identification, so one
    // query has to succeed before an answer can be built by hand. The later mismatches keep the
    // connection, and with it the same randoms, so one computed value serves all the cases.
    ASSERT_EQ(Query(), 0u);
    unsigned char key[16];
    FoldProxyKey(TestTable().data(), key);
    const std::string body = std::string(kXmlLine) + "\r\n<RESPONSE>\r\n<" + gbk::kResult + ">5</" + gbk::kResult +
                             ">\r\n</RESPONSE>\r\n";
    char v[33];
    ComputeVerifyValue(key, g_proxy.ClientRandom(), g_proxy.ProxyRandom(), body.data(), body.size(), v);
    // Gives a copy that is sure to differ at one place: a '0' becomes '1' and anything else
    // becomes '0'. It is used on the first character, the first of the second half and the last;
    // the final case drops the last character instead.
    auto changed = [&](std::size_t at) {
        std::string w = v;
        w[at] = w[at] == '0' ? '1' : '0';
        return w;
    };
    const struct {
        std::string verify;
        std::uint32_t code;
    } cases[] = {{v, 0}, {changed(0), kProxyBadVerify}, {changed(16), kProxyBadVerify},
                 {changed(31), kProxyBadVerify}, {std::string(v, 31), kProxyBadVerify}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify);
        Fault(ProxyFaultKind::Replace, gbk::kReqQueryState, "",
              body + kVerifyMarker + c.verify + ">\r\n" + kOverMarker);
        char out[64] = "unchanged";
        EXPECT_EQ(Query(out), c.code);
        // The caller gets the result only when the whole value matches. In the other cases the 5
        // in the body must not reach the buffer.
        EXPECT_STREQ(out, c.code == 0 ? "5" : "unchanged");
    }
}

// Known answers worked out apart from this code base (IDEA and MD5 from
// their published definitions): key 00 01 .. 0F, client random
// 00112233445566778899AABBCCDDEEFF, and the message below.
TEST(VerificationValue, KnownAnswers) {
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
    // Each byte of this text enters the value, line breaks and lower-case letters included, so any
    // edit to it makes all the expected values below wrong.
    const std::string message = "<?XML VERSION=\"1.0\"?>\r\n<RESPONSE>\r\n<TAG>0123456789abcdef</TAG>\r\n</RESPONSE>\r\n";
    const struct {
        const char* proxyRandom;
        const char* verify;
    } cases[] = {
        {"", "10FE5BE60F164F05AF0929723498A229"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "C077F83FB34EC8C7BA3925FE526C3ACE"},
        {"0102030405060708", "341C4C08125285FC0442BFEBD8252EC8"},  // 8 bytes: only they are enciphered
    };
    // The proxy random has 0, 16 and 8 bytes in the three cases. The empty one is the state during
    // identification, when the client has no proxy random yet.
    for (const auto& c : cases) {
        char v[33];
        ComputeVerifyValue(key, "00112233445566778899AABBCCDDEEFF", c.proxyRandom, message.data(), message.size(), v);
        EXPECT_STREQ(v, c.verify) << c.proxyRandom;
    }
}

TEST_F(ProxyTest, OversizedAnswersAndDroppedConnections) {
    ASSERT_EQ(Query(), 0u);
    // Longer than the 1,024-byte request buffer.
    Fault(ProxyFaultKind::Replace, gbk::kReqQueryState, "", std::string(1500, 'x'));
    EXPECT_EQ(Query(), kProxyResponseTooLong);
    // Unlike a wrong verification value, an overlong answer ends the connection, so no unread rest
    // of it can be taken for the answer to the next request.
    EXPECT_FALSE(g_proxy.IsConnected());
    // Longer than the caller's room.
    Fault(ProxyFaultKind::ElementValue, gbk::kReqQueryState, "", std::string(100, '1'));
    char small[64];
    // The answer has 100 characters and the room is 64 bytes, so it is refused and not cut short.
    EXPECT_EQ(g_proxy.QueryDiskState(kDisk, small, sizeof small), kProxyBadLength);
    // The proxy closes instead of answering: the request fails, the next one
    // connects anew.
    const int before = proxy_.Connections();
    // The connections were counted just before, with one still open. The dropped request uses that
    // one, and only the query after it opens another, hence exactly one more at the end.
    Fault(ProxyFaultKind::Drop, gbk::kReqQueryState);
    EXPECT_EQ(Query(), kProxyElementMissing);
    EXPECT_FALSE(g_proxy.IsConnected());
    EXPECT_EQ(Query(), 0u);
    EXPECT_EQ(proxy_.Connections(), before + 1);
}

// Uses a client of its own, so the short timeout doesn't stay behind in g_proxy.
TEST_F(ProxyTest, SlowAnswerTimesOutAndIsNeverTakenForTheNextAnswer) {
    CProxyClient client;
    client.timeoutMs = 200;
    client.SetAddress("127.0.0.1", proxy_.Port());
    client.SetKeyTable(TestTable().data());
    char out[64];
    // This call also connects and identifies. The slow fault names no request, so without it the
    // fault would hit the identification and not the query.
    ASSERT_EQ(client.ChangeDiskState(kDisk, 3, out, sizeof out), 0u);
    ProxyFault slow;
    slow.kind = ProxyFaultKind::Slow;
    slow.delayMs = 400;
    proxy_.AddFault(slow);
    EXPECT_EQ(client.QueryDiskState(kDisk, out, sizeof out), kProxyReceiveFailed);
    EXPECT_FALSE(client.IsConnected());
    // The query gave up after about 200 ms and the answer was held back for 400 ms. After 300 ms
    // more the late answer is past due, and the next query must not read it.
    usleep(300000);
    // Overwrites what earlier calls left, so that the "3" checked below can only come from the
    // last query.
    std::strcpy(out, "unchanged");
    ASSERT_EQ(client.QueryDiskState(kDisk, out, sizeof out), 0u);
    EXPECT_STREQ(out, "3");
}

// Failing to connect must not stick: once the proxy listens again, the same client works without
// its address being set anew. The second half needs a peer that neither accepts nor refuses, which
// makes connecting run into its time limit.
TEST_F(ProxyTest, RefusedOrSilentPeerFailsToConnectAndIsTriedAgain) {
    // Refused: nothing listens on the port any more.
    const int port = proxy_.Port();
    // The port was read before stopping, because the proxy has to come back on the same one for
    // the client's stored address to remain right.
    proxy_.Stop();
    EXPECT_EQ(Query(), kProxyConnectFailed);
    EXPECT_FALSE(g_proxy.IsConnected());
    std::string error;
    ASSERT_TRUE(proxy_.Start("127.0.0.1", port, error)) << error;
    EXPECT_EQ(Query(), 0u);

    // Silent: a listener whose queue is full never completes the handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the system chose the port, and this reads it back for
    // the clients below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    CProxyClient client;
    client.connectWaitMs = 300;
    client.SetAddress("127.0.0.1", ntohs(addr.sin_port));
    client.SetKeyTable(TestTable().data());
    std::uint32_t code = 0;
    // Nobody accepts on the listener, so each completed connection keeps its place in the queue.
    // The clients stay in this vector to hold those places; were they destroyed in the loop, the
    // queue might never count as full. The loop stops at the first connection that fails and tries
    // at most four.
    std::vector<std::unique_ptr<CTcpClient>> queue;
    for (int i = 0; i < 4 && code != kProxyConnectFailed; ++i) {
        queue.push_back(std::make_unique<CTcpClient>());
        queue.back()->connectWaitMs = 300;
        code = queue.back()->Connect("127.0.0.1", ntohs(addr.sin_port));
    }
    ASSERT_EQ(code, kProxyConnectFailed) << "the listen queue never filled";
    char out[64];
    EXPECT_EQ(client.QueryDiskState(kDisk, out, sizeof out), kProxyConnectFailed);
    EXPECT_FALSE(client.IsConnected());
    ::close(fd);
}

// The verification value belongs to the text before it is turned into upper case. The test
// therefore has to undo that change in the received message before it can compute the same value.
TEST_F(ProxyTest, RequestTextIsUpperCasedWithTheSameVerificationValue) {
    char out[64];
    ASSERT_EQ(g_proxy.ChangeJspState(kDisk, "abc12x", "123456789", 2, out, sizeof out), 0u);
    const auto m = MessagesOf(gbk::kReqChangeJsp);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find(std::string("<") + gbk::kTaxpayerNo + ">ABC12X<"), std::string::npos);
    // The one disk number without the "0000" prefix.
    EXPECT_NE(m[0].find(std::string("<") + gbk::kDiskNoShort + ">" + kDisk + "<"), std::string::npos);
    // The value sent is that of the text as built, in lower case.
    const std::size_t marker = m[0].find(kVerifyMarker);
    // All that stands before the marker is covered by the value. Of this request's values only
    // "abc12x" has lower-case letters, so putting it back restores the text as it was built.
    std::string built = m[0].substr(0, marker);
    built.replace(built.find("ABC12X"), 6, "abc12x");
    unsigned char key[16];
    FoldProxyKey(TestTable().data(), key);
    char v[33];
    ComputeVerifyValue(key, g_proxy.ClientRandom(), "", built.data(), built.size(), v);  // (wrong randoms)
    // The marker has 17 characters, and the value is the 32 after it.
    const std::string sent = m[0].substr(marker + 17, 32);
    EXPECT_NE(sent, v);  // sanity: the proxy random takes part
    ComputeVerifyValue(key, g_proxy.ClientRandom(), g_proxy.ProxyRandom(), built.data(), built.size(), v);
    EXPECT_EQ(sent, v);
}

TEST_F(ProxyTest, UnsafeValuesKeyAndAddressAreRefusedBeforeSending) {
    char out[64];
    // An angle bracket in a value could open or close an element of the message. Such values are
    // refused before connecting, which the count of 0 connections confirms.
    EXPECT_EQ(g_proxy.ChangeJspState(kDisk, "a<b", "1", 2, out, sizeof out), kProxyBadValue);
    EXPECT_EQ(g_proxy.EncryptData("3000", kDisk, "11>", "", out, sizeof out), kProxyBadValue);
    EXPECT_EQ(proxy_.Connections(), 0);
    EXPECT_FALSE(IsProxyText("<!--CLIENTVERIFY:"));
    EXPECT_TRUE(IsProxyText("0123abc"));

    skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", (keyPath_ + ".missing").c_str());
    // Setting the address also loads the key anew. With the file missing the old key is not kept,
    // and a query fails before any connection is made.
    TC_SetAddr(address_.data(), proxy_.Port());
    EXPECT_EQ(Query(), kProxyNoKey);
    EXPECT_EQ(proxy_.Connections(), 0);

    skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
    // An address of 300 characters is met with an ordinary connect failure, and setting a proper
    // address afterwards makes the client work again.
    std::string longAddress(300, '1');
    TC_SetAddr(longAddress.data(), proxy_.Port());
    EXPECT_EQ(Query(), kProxyConnectFailed);
    TC_SetAddr(address_.data(), proxy_.Port());
    EXPECT_EQ(Query(), 0u);
}

using skp::emu::Bytes;
using skp::emu::SharedKeyMaterial;

// Upper-case digits, high half first, so 0xA5 gives "A5". The answers of the proxy are compared
// with this text as it stands, so the case matters.
std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Reads two digits at a time in either case. An odd digit at the end is dropped: "ABC" gives the
// single byte AB.
Bytes FromHex(const std::string& h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Data is sent in pieces of at most 16384 digits, and a last piece with an even number of digits
// is filled up with "80" to a multiple of 16. So 4 digits become 16 and 18 become 32, while 16
// stay as they are. 16390 digits leave 6 for the second piece, which grows to 16; the single digit
// left by 16385 is sent unpadded.
TEST_F(ProxyTest, DataPiecesAndPadding) {
    std::vector<char> out(40000);
    // Empty data: connects and identifies, sends no request.
    ASSERT_EQ(g_proxy.EncryptData("3000", kDisk, "", "", out.data(), out.size()), 0u);
    EXPECT_STREQ(out.data(), "");
    EXPECT_EQ(proxy_.Identifications(), 1);
    EXPECT_TRUE(MessagesOf(gbk::kReqEncrypt).empty());

    // Steps through the sixteen digits by seven, beginning 0, 7, E, 5, so that neighbours differ
    // and a shifted piece would be noticed.
    auto digits = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "0123456789ABCDEF"[i * 7 % 16];
        return s;
    };
    const struct {
        std::size_t length;
        std::vector<std::size_t> pieces;  // lengths sent
    } cases[] = {{4, {16}}, {16, {16}}, {18, {32}}, {16384, {16384}}, {16385, {16384, 1}}, {16390, {16384, 16}}};
    for (const auto& c : cases) {
        // Drops the messages of the case before, so the number found below is that of this call
        // alone.
        proxy_.ClearMessages();
        const std::string data = digits(c.length);
        ASSERT_EQ(g_proxy.EncryptData("3000", kDisk, data.c_str(), "AB12", out.data(), out.size()), 0u) << c.length;
        const auto m = MessagesOf(gbk::kReqEncrypt);
        ASSERT_EQ(m.size(), c.pieces.size()) << c.length;
        std::string expectOut;
        for (std::size_t i = 0; i < m.size(); ++i) {
            const std::string piece = Element(m[i], gbk::kData);
            EXPECT_EQ(piece.size(), c.pieces[i]) << c.length;
            EXPECT_EQ(piece.substr(0, std::min(piece.size(), data.size() - i * 16384)),
                      data.substr(i * 16384, std::min(piece.size(), data.size() - i * 16384)));
            // Begins where the data ends. With 16390 digits, the second piece has 6 of data and
            // then five times "80"; for a piece without padding the loop has nothing to do.
            for (std::size_t k = data.size() - i * 16384; k < piece.size(); k += 2) EXPECT_EQ(piece.substr(k, 2), "80");
            EXPECT_EQ(Element(m[i], gbk::kKeyId), "3000");
            EXPECT_EQ(Element(m[i], gbk::kFactor), "AB12");
            EXPECT_EQ(Element(m[i], gbk::kDiskNo), std::string("0000") + kDisk);
            // The expected answer is worked out piece by piece from the shared keys, each piece
            // being enciphered on its own. An odd number of digits is no whole number of bytes and
            // is left out.
            if (piece.size() % 2 == 0)
                expectOut += Hex(SharedKeyMaterial().DataCipher("3000", kDisk, "AB12", FromHex(piece)));
        }
        if (c.length == 16385) continue;  // odd last piece: the proxy's own affair
        EXPECT_EQ(std::string(out.data()), expectOut) << c.length;
    }
    // Decrypting gives the padded plain text back (the virtual cipher is an involution).
    char enc[64], dec[64];
    ASSERT_EQ(g_proxy.EncryptData("7064", kDisk, "1122", "", enc, sizeof enc), 0u);
    ASSERT_EQ(g_proxy.DecryptData("7064", kDisk, enc, "", dec, sizeof dec), 0u);
    EXPECT_STREQ(dec, "1122808080808080");
    // A failure part-way leaves the answers so far.
    ProxyFault second;
    // Faults on the same request are used up in the order they were added, so the harmless one,
    // added first, takes the first piece and this one the second.
    second.kind = ProxyFaultKind::ErrorElement;
    second.errorText = "55";
    second.request = gbk::kReqEncrypt;
    ProxyFault pass;  // the first piece passes (a zero delay), the second fails
    pass.kind = ProxyFaultKind::Slow;
    pass.request = gbk::kReqEncrypt;
    proxy_.AddFault(pass);
    proxy_.AddFault(second);
    EXPECT_EQ(g_proxy.EncryptData("3000", kDisk, digits(16400).c_str(), "", out.data(), out.size()), 0x55u);
    // 16400 digits make two pieces. The answer to the first, as long as the piece itself, is
    // already in the buffer when the second fails with 0x55, and it stays there.
    EXPECT_EQ(std::strlen(out.data()), 16384u);
    // Room for the concatenation is checked.
    char tiny[20];
    // 32 digits give an answer of 32, which with its terminator doesn't fit into 20 bytes.
    EXPECT_EQ(g_proxy.EncryptData("3000", kDisk, digits(32).c_str(), "", tiny, sizeof tiny), kProxyBadLength);
}

TEST_F(ProxyTest, KeyLoadingAndKeyUpdateResults) {
    char out[256];
    ASSERT_EQ(g_proxy.LoadKey(3, kDisk, "bc11101422299464", "0011223344556677", out, sizeof out), 0u);
    EXPECT_EQ(std::strlen(out), 122u);
    const auto m = MessagesOf(gbk::kReqLoadKey);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Element(m[0], gbk::kKeyId), "3");
    EXPECT_EQ(Element(m[0], gbk::kCmdWord), "BC11101422299464");

    Fault(ProxyFaultKind::ElementValue, gbk::kReqLoadKey, gbk::kCheckCode, "01234567890");
    // LoadKey empties the buffer even when it fails, where QueryDiskState leaves it alone. The old
    // text makes that visible.
    std::strcpy(out, "unchanged");
    EXPECT_EQ(g_proxy.LoadKey(3, kDisk, "bc11101422299464", "0011223344556677", out, sizeof out), kProxyBadLength);
    EXPECT_STREQ(out, "");
    // An answer with 111 characters of key cipher is refused as well, but later on: the first 10
    // characters of the result have already been written and remain.
    Fault(ProxyFaultKind::ElementValue, gbk::kReqLoadKey, gbk::kKeyCipher, std::string(111, 'A'));
    EXPECT_EQ(g_proxy.LoadKey(3, kDisk, "bc11101422299464", "0011223344556677", out, sizeof out), kProxyBadLength);
    EXPECT_EQ(std::strlen(out), 10u);

    ASSERT_EQ(g_proxy.UpdateKey("1234", "SYS1", kDisk, "84d412341c", "A1B2C3D4E5F60718", "F00D", out, sizeof out), 0u);
    const auto u = MessagesOf(gbk::kReqUpdateKey);
    ASSERT_EQ(u.size(), 1u);
    // The 16 digits of the random are sent with eight zeros behind them, 24 in all. The check of
    // the result further down uses the random without them.
    EXPECT_EQ(Element(u[0], gbk::kRandom), "A1B2C3D4E5F6071800000000");
    const std::string all = out;
    ASSERT_EQ(all.size(), 10u + 32 + 8);
    EXPECT_EQ(all.substr(0, 10), "84D412341C");
    // The result has 10 digits of command head, 32 of key data and 8 of check value. The first 42
    // digits, 21 bytes, are what the check value is computed over.
    Bytes body = FromHex(all.substr(0, 42));
    EXPECT_EQ(all.substr(42), Hex(SharedKeyMaterial().UpdateKeyMac(kDisk, body, FromHex("A1B2C3D4E5F60718"))));

    Fault(ProxyFaultKind::MissingElement, gbk::kReqUpdateKey, gbk::kMac);
    EXPECT_EQ(g_proxy.UpdateKey("1234", "SYS1", kDisk, "84d412341c", "A1B2C3D4E5F60718", "F00D", out, sizeof out),
              kProxyElementMissing);
    // Without the check value the call fails, yet the head and key data received so far remain in
    // the buffer. A caller must go by the code and not by the text.
    EXPECT_EQ(std::string(out), all.substr(0, 42));
}

// Checks each answer against the key material the virtual proxy shares with the emulated disks,
// and not against fixed texts. The refusals on the way must not cost the connection, so a single
// identification is expected at the end.
TEST_F(ProxyTest, EveryRequestRoundTripsWithTheSharedKeys) {
    const auto& keys = SharedKeyMaterial();
    char out[1024];
    ASSERT_EQ(g_proxy.GetAuthRandom(kDisk, out, sizeof out), 0u);
    // Copied because the calls below write their answers into the same buffer.
    const std::string r = out;
    EXPECT_EQ(r.size(), 16u);
    const Bytes answer = keys.InternalAuthAnswer(kDisk, 1, FromHex(r));
    EXPECT_EQ(g_proxy.InternalAuth(1, kDisk, r.c_str(), Hex(answer).c_str(), out, sizeof out), 0u);
    // The same answer under key number 2 is refused, which proves that the number takes part in
    // the check.
    EXPECT_EQ(g_proxy.InternalAuth(2, kDisk, r.c_str(), Hex(answer).c_str(), out, sizeof out),
              skp::emu::kProxyErrAuthFailed);

    ASSERT_EQ(g_proxy.ExternalAuth(1, 2, kDisk, "0102030405060708", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), Hex(keys.ExternalAuthAnswer(kDisk, 1, 2, FromHex("0102030405060708"))));

    ASSERT_EQ(g_proxy.SafeCommand(1, kDisk, "0102030405060708", "A0B0C0D0", out, sizeof out), 0u);
    EXPECT_EQ(Hex(keys.UnwrapSafeCommand(kDisk, 1, FromHex("0102030405060708"), FromHex(out))), "A0B0C0D0");

    EXPECT_EQ(g_proxy.VerifyLongCode("user", "sys", kDisk, "20240101", 1, "TAX1", "123456789", "0123<", out, sizeof out),
              kProxyBadValue);
    // A long code's data opens to the invoice's content, answered with bytes
    // 8 and on masked by the first 8; a code that does not open is refused.
    Bytes field(40, 0);
    ASSERT_TRUE(keys.SealTaxCode(kDisk, "20240101", FromHex("01020304"), FromHex("00112233445566778899AA"), field));
    ASSERT_EQ(g_proxy.VerifyLongCode("user", "sys", kDisk, "20240101", 1, "TAX1", "123456789", Hex(field).c_str(), out,
                                     sizeof out), 0u);
    // Bytes 8 to 10 of the content are 88, 99 and AA. Masked with the first three bytes 00, 11 and
    // 22, each of them comes out as 88.
    EXPECT_STREQ(out, "0011223344556677888888");
    EXPECT_EQ(g_proxy.VerifyLongCode("user", "sys", kDisk, "20240101", 1, "TAX1", "123456789", "CODE", out, sizeof out),
              skp::emu::kProxyErrCodeRejected);
    auto m = MessagesOf(gbk::kReqVerifyLong);
    // Two messages for three calls: the one with "0123<" was refused by the client and never sent.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(Element(m[0], gbk::kVersionFlag), "1");
    EXPECT_EQ(Element(m[0], gbk::kComponentVer), "2.0.0.8");
    EXPECT_EQ(Element(m[0], gbk::kUserName), "USER");
    // A short code's digits are a keyed value over the plain text's fields.
    char digits[24];
    // Leading zeros are kept to fill 18 digits. The value is taken over the bytes 11 to 77, that
    // is, the plain text of the request below without its first byte 00.
    std::snprintf(digits, sizeof digits, "%018llu",
                  static_cast<unsigned long long>(keys.ShortCodeValue(kDisk, "20240101", FromHex("11223344556677"), 18)));
    ASSERT_EQ(g_proxy.VerifyShortCode(kDisk, "20240101", 1, "TAX1", "123456789", "0011223344556677", digits, out,
                                      sizeof out), 0u);
    EXPECT_STREQ(out, "00");
    EXPECT_EQ(g_proxy.VerifyShortCode(kDisk, "20240101", 1, "TAX1", "123456789", "0011223344556677", "CODE", out,
                                      sizeof out), skp::emu::kProxyErrCodeRejected);

    ASSERT_EQ(g_proxy.DisperseKey("621234000002", kDisk, "00112233", out, sizeof out), 0u);
    m = MessagesOf(gbk::kReqDisperse);
    ASSERT_EQ(m.size(), 1u);
    // The first argument goes into this element and the second into the next one. Both get the
    // "0000" prefix, so swapped arguments would show only here.
    EXPECT_EQ(Element(m[0], gbk::kTransDiskNo), "0000621234000002");
    EXPECT_EQ(Element(m[0], gbk::kTaxDiskNo), std::string("0000") + kDisk);

    ASSERT_EQ(g_proxy.ChangeDiskState(kDisk, 2, out, sizeof out), 0u);
    ASSERT_EQ(g_proxy.QueryDiskState(kDisk, out, sizeof out), 0u);
    EXPECT_STREQ(out, "2");
    EXPECT_EQ(Element(MessagesOf(gbk::kReqChangeState)[0], gbk::kDiskState), "2");

    ASSERT_EQ(g_proxy.ModuleSafeCommand(kDisk, "00112233445566778899AABBCCDDEEFF", "ff00223344556677", "0102", 2, out,
                                        sizeof out), 0u);
    EXPECT_EQ(std::strlen(out), 122u);
    Bytes payload;
    // The command was given in lower case as "ff00"; the bytes are the same, so the protected
    // answer opens with them.
    EXPECT_TRUE(keys.RtcUnprotect(kDisk, FromHex("00112233445566778899AABBCCDDEEFF"), FromHex("FF00223344556677"),
                                  FromHex(out), payload));
    ASSERT_EQ(g_proxy.UpdateInvoiceType(kDisk, "123456789", "TAX1", "0204", 0, out, sizeof out), 0u);
    ASSERT_EQ(g_proxy.RegisterCompanyType("TAX1", "01", 1, out, sizeof out), 0u);
    EXPECT_EQ(proxy_.Identifications(), 1);
}

// The virtual proxy's answers to messages given directly: every request
// kind it serves refuses one without its children (1004) rather than not
// knowing it (1003); nothing is served before the identification (1002) or
// under a wrong verification value (1001); a served request's state holds.
TEST(VirtualProxyAnswer, RequestKindsAndRefusals) {
    // No Start() here: the messages go straight to Answer(), and the session object holds what a
    // connection would otherwise keep, the two randoms.
    VirtualProxy proxy;
    proxy.SetKeyTable(TestTable().data());
    unsigned char key[16];
    FoldProxyKey(TestTable().data(), key);
    // Builds a whole message whose verification value fits the randoms of the session passed in.
    // The refusals are thereby due to the content and not to a wrong value.
    auto message = [&](const VirtualProxy::Session& s, const std::string& root, const std::string& children) {
        const std::string text = std::string(kXmlLine) + "\r\n<" + root + ">\r\n" + children + "</" + root + ">\r\n";
        char v[33];
        ComputeVerifyValue(key, s.clientRandom.c_str(), s.proxyRandom.c_str(), text.data(), text.size(), v);
        return text + kVerifyMarker + v + ">\r\n" + kOverMarker;
    };
    auto child = [](const char* name, const std::string& value) {
        return std::string("<") + name + ">" + value + "</" + name + ">\r\n";
    };
    const std::string disk = child(gbk::kDiskNo, std::string("0000") + kDisk);

    VirtualProxy::Session s;
    EXPECT_EQ(Element(proxy.Answer(s, message(s, gbk::kReqQueryState, disk)), gbk::kErr), "1002");
    // The client's side of the identification: its random is chosen and the proxy's still empty.
    // The message is built from this one but answered under s, which then holds both randoms for
    // the requests that follow.
    const VirtualProxy::Session first{std::string(32, 'A'), ""};
    const std::string identified = proxy.Answer(s, message(first, gbk::kClientIdentify, child(gbk::kClientRand, first.clientRandom)));
    ASSERT_EQ(Element(identified, gbk::kProxyRand), s.proxyRandom);
    ASSERT_EQ(s.proxyRandom.size(), 32u);

    for (const char* kind : {gbk::kReqGetAuthRandom, gbk::kReqInternalAuth, gbk::kReqExternalAuth, gbk::kReqSafeCommand,
                             gbk::kReqEncrypt, gbk::kReqDecrypt, gbk::kReqUpdateKey, gbk::kReqVerifyLong,
                             gbk::kReqVerifyShort, gbk::kReqDisperse, gbk::kReqQueryState, gbk::kReqChangeState,
                             gbk::kReqChangeJsp, gbk::kReqModuleSafe, gbk::kReqLoadKey, gbk::kReqUpdateInvoType,
                             gbk::kReqRegCompType})
        EXPECT_EQ(Element(proxy.Answer(s, message(s, kind, "")), gbk::kErr), "1004") << kind;
    EXPECT_EQ(Element(proxy.Answer(s, message(s, "NOSUCHREQUEST", disk)), gbk::kErr), "1003");
    std::string forged = message(s, gbk::kReqQueryState, disk);
    // A reference to the first digit of the verification value, so the next line changes the
    // message itself.
    char& digit = forged[forged.find(kVerifyMarker) + std::strlen(kVerifyMarker)];
    digit = digit == '0' ? '1' : '0';
    EXPECT_EQ(Element(proxy.Answer(s, forged), gbk::kErr), "1001");

    const std::string changed = proxy.Answer(s, message(s, gbk::kReqChangeState, disk + child(gbk::kDiskState, "3")));
    EXPECT_EQ(Element(changed, gbk::kResult), "00");
    const std::string state = proxy.Answer(s, message(s, gbk::kReqQueryState, disk));
    EXPECT_EQ(Element(state, gbk::kErr), "");
    EXPECT_EQ(Element(state, gbk::kResult), "3");
    EXPECT_EQ(proxy.DiskState(kDisk), "3");
}

TEST(ProxyKeyTable, FileFormat) {
    unsigned char t[128];
    const std::string good = TableText();
    EXPECT_TRUE(ParseProxyKeyTable(good.data(), good.size(), t));
    EXPECT_EQ(std::memcmp(t, TestTable().data(), 128), 0);
    std::string spaced = " \t" + good + "\r\n";
    EXPECT_TRUE(ParseProxyKeyTable(spaced.data(), spaced.size(), t));
    // In turn: one digit short, one digit over, a whole byte over, and a character that is neither
    // digit nor white space before and after a full table.
    const std::string bad[] = {good.substr(1), good + "0", good + "00", "#" + good, good + "g"};
    for (const auto& b : bad) EXPECT_FALSE(ParseProxyKeyTable(b.data(), b.size(), t)) << b.size();
    unsigned char key[16];
    FoldProxyKey(TestTable().data(), key);
    unsigned char expect = 0;
    // The key folds the table's eight rows of 16 bytes into one by exclusive or. For the first
    // byte these are 03, 73, E3, 53, C3, 33, A3 and 13, which give 80.
    for (int r = 0; r < 8; ++r) expect ^= TestTable()[16 * r];
    EXPECT_EQ(key[0], expect);
}

// An opening tag without a closing one after it counts as empty, also when the closing tag stands
// before it; only an absent opening tag counts as missing.
TEST(ExtractElementTest, Cases) {
    char out[16] = "x";
    EXPECT_EQ(ExtractElement("<A>12</A>", "A", out, sizeof out), 0u);
    EXPECT_STREQ(out, "12");
    EXPECT_EQ(ExtractElement("<A></A>", "A", out, sizeof out), kProxyElementEmpty);
    EXPECT_EQ(ExtractElement("<A>12", "A", out, sizeof out), kProxyElementEmpty);
    EXPECT_EQ(ExtractElement("</A><A>1", "A", out, sizeof out), kProxyElementEmpty);
    EXPECT_EQ(ExtractElement("<B>1</B>", "A", out, sizeof out), kProxyElementMissing);
    // Sixteen characters need seventeen bytes with the terminator, one more than there is. The
    // "12" from the first call is still there after all the failures.
    EXPECT_EQ(ExtractElement("<A>0123456789abcdef</A>", "A", out, sizeof out), kProxyBadLength);
    EXPECT_STREQ(out, "12");
}

TEST(RandomHexTest, Form) {
    std::string a, b;
    ASSERT_TRUE(RandomHex(16, a));
    // The text is made in whole groups of 8 bytes, so 15 bytes give a single group of 16 digits
    // and not 30.
    ASSERT_TRUE(RandomHex(15, b));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(b.size(), 16u);
    for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    // Each group is four 15-bit draws: bits 15, 31, 47 and 63 are zero.
    for (std::size_t g = 0; g < a.size(); g += 16) {
        const unsigned long long v = std::stoull(a.substr(g, 16), nullptr, 16);
        EXPECT_EQ(v & 0x8000800080008000ull, 0u);
    }
    // Drawn again at full length, since the earlier 16 digits would differ from the 32 by length
    // alone.
    ASSERT_TRUE(RandomHex(16, b));
    EXPECT_NE(a, b);
}

}  // namespace
