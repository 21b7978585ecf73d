// The emulator's control API in-process: the bridge server with both disks,
// the control server on a loopback port, cpp-httplib's client as the caller,
// and the library's exports and command methods over the bridge as the
// application under test.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge_server.h"
#include "control/control_server.h"
#include "control/http_server.h"
#include "device/tax_disk_v1.h"
#include "invoice/invoice_module.h"
#include "invoices/invoice_text.h"
#include "kavro_skp.h"
#include "platform/bridge_disk_bus.h"
#include "proxy/virtual_proxy.h"
#include "support/virtual_rig.h"

using namespace skp;
using namespace skp::emu;
using nlohmann::json;

namespace {

// The refusal test derives its wrong tokens from this value by position: substr(0, 31) + "0" swaps
// the final f for 0, and "00" + substr(2) changes the second character. A token ending in 0 or
// beginning with 00 would turn one of those wrong tokens into the right one.
const std::string kToken = "0123456789abcdef0123456789abcdef";

class ControlTest : public ::testing::Test {
public:
    // The emulator has to run first: the control server is built on its server object, and the bus
    // needs the port it listens on.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        // The null pointer stands for the proxy, so this server has no proxy resource; ProxyFaults
        // checks the 404 that follows and then builds a second server that has one.
        control = std::make_unique<control::ControlServer>(emu.Server(), nullptr, control::ControlServer::Options{kToken});
        // Port 0 lets the system pick a free port, which is why the client asks Port() after Start
        // has succeeded.
        ASSERT_TRUE(control->Start("127.0.0.1", 0, error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", control->Port());
        client->set_read_timeout(10, 0);
        bus.SetAddress("127.0.0.1", emu.Port());
        // The library keeps a pointer to a fixture member, so TearDown has to take it back before
        // the fixture is destroyed.
        skp::platform::SetDiskBusForTesting(&bus);
    }
    // Disks are closed while the test bus is still installed, so the close can reach the emulator.
    // The control server stops before the emulator whose server it refers to.
    void TearDown() override {
        TC_CloseDisk(0);
        TC_CloseDisk(1);
        skp::platform::SetDiskBusForTesting(nullptr);
        control->Stop();
        emu.Stop();
    }

    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + kToken}}; }

    // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
    // assertion. With no response it returns a null json; a body that is not JSON gives a
    // discarded value instead of an exception.
    json Get(const std::string& path, int expect = 200) {
        auto r = client->Get(path, Auth());
        EXPECT_TRUE(r) << path;
        if (!r) return json();
        EXPECT_EQ(r->status, expect) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }
    // A method other than POST and PUT goes out as DELETE, and then the body is dropped. Calls
    // such as Send("DELETE", path, json(), 404) pass a body merely to reach the expected status
    // behind it.
    json Send(const std::string& method, const std::string& path, const json& body = json::object(), int expect = 200) {
        httplib::Result r = method == "POST"  ? client->Post(path, Auth(), body.dump(), "application/json")
                            : method == "PUT" ? client->Put(path, Auth(), body.dump(), "application/json")
                                              : client->Delete(path, Auth());
        EXPECT_TRUE(r) << method << " " << path;
        if (!r) return json();
        EXPECT_EQ(r->status, expect) << method << " " << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    // Opens disk 1 through the exports, checks the PIN and selects type 2.
    void OpenForInvoices() {
        // Room for 65536 bytes written as two characters each, plus the terminating null.
        std::vector<char> out(2 * 65536 + 1);
        // The exports count disks from 0 while the control API and emu.State() count from 1, so
        // index 0 here is /api/disks/1.
        ASSERT_EQ(TC_OpenDisk(0, out.data()), 0) << skp::test::LastErr();
        ASSERT_EQ(TC_CheckPIN(0, "88888888"), 0) << skp::test::LastErr();
        ASSERT_EQ(TC_SelectInvoType(2), 0) << skp::test::LastErr();
    }
    // Hands back the export's own code, since several tests expect it to fail: 0 for an issued
    // invoice, -1 when the disk refuses. The buffer starts zeroed, so copying it into result is
    // valid even if the call wrote nothing.
    int Issue(std::string* result = nullptr) {
        skp::test::InvoiceText text;
        const std::string in = text.Text();
        std::vector<char> out(8192, '\0');
        const int r = TC_MakeoutInvo(0, 0x5A, in.c_str(), out.data());
        if (result) *result = out.data();
        return r;
    }

    InProcessEmulator emu;
    // Declared after emu and therefore destroyed before it, which matters because this server was
    // built on emu.Server().
    std::unique_ptr<control::ControlServer> control;
    std::unique_ptr<httplib::Client> client;
    skp::platform::BridgeDiskBus bus;
};

// Reads the server-sent events of /api/events?since=0 on a thread of its
// own until stopped.
class EventReader {
public:
    // The stream's GET does not return while events keep coming, so it needs its own thread. The
    // thread starts in the constructor's body, when the mutex, text and flag it uses exist, and it
    // captures the token by value because the argument may be gone before the request is made.
    EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this, token] {
            client_.Get("/api/events?since=0", {{"Authorization", "Bearer " + token}},
                        [this](const char* data, std::size_t n) {
                            // The receiver runs on the reader's thread while Text() is called from
                            // the test's thread.
                            std::lock_guard<std::mutex> lock(mutex_);
                            text_.append(data, n);
                            // Returning false makes the client abandon the request. This is looked
                            // at when data arrives, so a quiet stream does not notice the flag by
                            // itself.
                            return !stop_;
                        });
        });
    }
    // The flag is set first, then stop() breaks off a read that is waiting for data, and only then
    // is the thread joined. Joining without stop() could hang until the next event or the 30 s
    // timeout, and leaving out the join would end the process, as a joinable std::thread may not
    // be destroyed.
    ~EventReader() {
        stop_ = true;
        client_.stop();
        thread_.join();
    }
    // Waits up to 5 s for a text in the stream.
    bool WaitFor(const std::string& what) {
        // Looks 500 times, 10 ms apart. Each look searches the whole text so far, so an event that
        // came before the call, or one split over two chunks, is found as well.
        for (int i = 0; i < 500; ++i) {
            if (Text().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Returns a copy, so the caller can search it without holding the lock while the reader goes
    // on appending.
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    httplib::Client client_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a request may change, read with the token.
std::string Observable(ControlTest& t) {
    // Joins the disks' state and both fault lists into one string, so a single comparison before
    // and after shows a change in any of them.
    return t.Get("/api/disks").dump() + t.Get("/api/disks/1/faults").dump() + t.Get("/api/disks/2/faults").dump();
}

}  // namespace

TEST(ControlTokens, FreshTokensAreLongAndDifferTheCompareTakesOnlyEqualTexts) {
    const std::string a = control::MakeToken(), b = control::MakeToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(control::SameSecret(a, a));
    EXPECT_FALSE(control::SameSecret(a, b));
    // One character short, and below one character long: a shared beginning does not make two
    // texts equal.
    EXPECT_FALSE(control::SameSecret(a, a.substr(0, 63)));
    EXPECT_FALSE(control::SameSecret(a + "0", a));
    // Two empty texts count as different, so an empty token sent cannot match an empty one set.
    EXPECT_FALSE(control::SameSecret("", ""));
}

TEST(ControlHttp, RequestHeadsParseOrAreRefused) {
    control::HttpRequest r;
    // Covers the decoding in one head: %20 becomes a space in the path, %2B a plus in the query
    // value, header names are found in lower case, and the blanks around "v" are cut off.
    ASSERT_TRUE(control::ParseRequestHead("GET /api/x%20y?token=a%2Bb&n=1 HTTP/1.1\r\nHost: h:1\r\nX-A:  v \r\n", r));
    EXPECT_EQ(r.path, "/api/x y");
    EXPECT_EQ(r.query["token"], "a+b");
    EXPECT_EQ(r.Header("host"), "h:1");
    EXPECT_EQ(r.Header("x-a"), "v");
    // The last two entries fail for two Content-Length headers that contradict each other about
    // the body's size, and for a header line without a colon.
    const char* bad[] = {
        "GET /x HTTP/2\r\n",                                 // unknown version
        "get /x HTTP/1.1\r\n",                               // method in lower case
        "GET x HTTP/1.1\r\n",                                // not a path
        "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n",          // two hosts
        "GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n",
        "GET /x HTTP/1.1\r\nNo colon\r\n",
    };
    for (const char* head : bad) {
        // A new request for each head, so nothing left by an earlier parse can influence the next.
        control::HttpRequest q;
        EXPECT_FALSE(control::ParseRequestHead(head, q)) << head;
    }
}

// Without the token, with a wrong one, or with a Host or Origin other than
// the address served: 403, and nothing the API shows has changed.
TEST_F(ControlTest, RequestsWithoutTokenOrWithForeignHostAreRefusedAndChangeNothing) {
    const std::string before = Observable(*this);
    // The number of the last event, so that a refused request that still logged something would
    // show up as a difference.
    const std::uint64_t events = control->Events().Last();
    const std::string self = "127.0.0.1:" + std::to_string(control->Port());
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string query;
    };
    // The first five cases vary the token. The other four send the right one, so their 403 can
    // come only from the Host or Origin header. Even localhost is refused, although it usually
    // names the same machine: the Host has to match the served address and port as written.
    const Case cases[] = {
        {"no token", {}, ""},
        {"wrong token", {{"Authorization", "Bearer " + kToken.substr(0, 31) + "0"}}, ""},
        {"token as a prefix", {{"Authorization", "Bearer " + kToken.substr(0, 16)}}, ""},
        {"wrong token in the query", {}, "?token=00" + kToken.substr(2)},
        {"wrong cookie", {{"Cookie", "skp_control=" + kToken + "x"}}, ""},
        {"foreign Host", {{"Authorization", "Bearer " + kToken}, {"Host", "attacker.example:" + std::to_string(control->Port())}}, ""},
        {"localhost as Host", {{"Authorization", "Bearer " + kToken}, {"Host", "localhost:" + std::to_string(control->Port())}}, ""},
        {"other port in Host", {{"Authorization", "Bearer " + kToken}, {"Host", "127.0.0.1:1"}}, ""},
        {"foreign Origin", {{"Authorization", "Bearer " + kToken}, {"Origin", "http://attacker.example"}}, ""},
    };
    const std::pair<std::string, std::string> changes[] = {
        {"POST", "/api/disks/1/unplug"},
        {"POST", "/api/disks/1/faults"},
        {"PUT", "/api/disks/1/clock"},
        {"POST", "/api/disks/2/pin"},
        {"DELETE", "/api/disks/1/faults"},
    };
    // One body holds fields for the fault, clock and PIN requests together, so it can be sent to
    // all the routes and a refusal is not owed to an empty request.
    const std::string ruleBody = R"({"kind":"status","opcode":3,"status":"0x6A84","offset":100,"fixed":"20240517103045","action":"lock"})";
    for (const Case& c : cases) {
        for (const auto& [method, path] : changes) {
            SCOPED_TRACE(std::string(c.what) + ": " + method + " " + path);
            // The query goes into the target as it stands, so a case that sends its token there
            // must bring its own question mark.
            const std::string target = path + c.query;
            httplib::Result r = method == "POST"  ? client->Post(target, c.headers, ruleBody, "application/json")
                                : method == "PUT" ? client->Put(target, c.headers, ruleBody, "application/json")
                                                  : client->Delete(target, c.headers);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 403);
        }
        // Reading needs the token too, and the refusal's body must not contain the state text it
        // withholds.
        auto r = client->Get("/api/state" + c.query, c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << c.what;
        EXPECT_EQ(r->body.find("skp-emulator state"), std::string::npos);
    }
    // Compared once after the loops, which covers all 45 refused changes (nine cases by five
    // requests) and the nine refused reads.
    EXPECT_EQ(Observable(*this), before);
    EXPECT_EQ(control->Events().Last(), events);
    // Plugged() is given 0 for the first disk, the one that the refused unplug requests named as
    // 1.
    EXPECT_TRUE(emu.Server().Plugged(0));
    // The same request with the Host the client sends by itself is taken.
    auto r = client->Get("/api/disks", {{"Authorization", "Bearer " + kToken}, {"Host", self}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// The three forms of the token; the page load with ?token= sets the cookie
// (HttpOnly, SameSite=Strict), and the cookie alone then does.
TEST_F(ControlTest, TokenAsBearerQueryOrTheCookieThatThePageLoadSets) {
    auto page = client->Get("/?token=" + kToken);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    const std::string cookie = page->get_header_value("Set-Cookie");
    // Compares the whole header, so a change in the order or spelling of the attributes fails here
    // as well.
    EXPECT_EQ(cookie, "skp_control=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

    // Another cookie comes first, so the server has to find its own by name instead of taking the
    // header's beginning.
    auto byCookie = client->Get("/api/disks", {{"Cookie", "other=1; skp_control=" + kToken}});
    ASSERT_TRUE(byCookie);
    EXPECT_EQ(byCookie->status, 200);
    auto byQuery = client->Get("/api/disks?token=" + kToken);
    ASSERT_TRUE(byQuery);
    EXPECT_EQ(byQuery->status, 200);
    // A token in the query of an API call lets that call through but leaves no cookie behind; that
    // is for the page load.
    EXPECT_FALSE(byQuery->has_header("Set-Cookie"));
    for (const char* file : {"/console.js", "/console.css"}) {
        auto r = client->Get(file, Auth());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << file;
    }
}

TEST_F(ControlTest, DisksTheirStateAndTheDescription) {
    const json disks = Get("/api/disks");
    ASSERT_EQ(disks.size(), 2u);
    // The array follows the disk numbers, so index 0 is disk 1 and index 1 is disk 2.
    EXPECT_EQ(disks[0]["generation"], 1);
    EXPECT_EQ(disks[1]["generation"], 2);
    EXPECT_EQ(disks[0]["number"], emu.State(1).DiskNumberText());
    for (const char* key : {"plugged", "open", "pinChecked", "triesLeft", "locked", "clock", "freeSpace", "stock",
                            "invoices", "declarations", "controlData"})
        EXPECT_TRUE(disks[1].contains(key)) << key;
    EXPECT_EQ(disks[0]["stock"].size(), 5u);
    // Index 1 is the entry for invoice type 2, as the stock test confirms by setting type 2 and
    // reading this entry. 99999999 is the largest number of eight digits.
    EXPECT_EQ(disks[0]["stock"][1]["left"], 99999999);
    EXPECT_EQ(Get("/api/disks/2")["number"], emu.State(2).DiskNumberText());
    Get("/api/disks/3", 404);
    Get("/api/nothing", 404);

    const json doc = Get("/openapi.json");
    EXPECT_EQ(doc["openapi"], "3.0.3");
    for (const char* path : {"/api/disks", "/api/disks/{disk}/unplug", "/api/disks/{disk}/faults", "/api/events",
                             "/api/state", "/api/proxy/faults", "/api/disks/{disk}/invoices/{code}/{number}"})
        EXPECT_TRUE(doc["paths"].contains(path)) << path;
    const json commands = Get("/api/commands");
    EXPECT_EQ(commands[0]["name"], "open");

    // Uses the client directly because this answer is plain text, which Get() would try to parse
    // as JSON.
    auto state = client->Get("/api/state", Auth());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the words.
    EXPECT_EQ(state->body.rfind("skp-emulator state", 0), 0u);
    EXPECT_NE(state->body.find("disk " + emu.State(2).DiskNumberText()), std::string::npos);
    auto post = client->Post("/api/state", Auth(), "{}", "application/json");
    ASSERT_TRUE(post);
    // A known path with the wrong method gives 405, unlike the 404 of an unknown path.
    EXPECT_EQ(post->status, 405);
}

// Clock, PIN, stock and space, each seen by the library's next call.
TEST_F(ControlTest, ActionsChangeWhatTheLibrarySees) {
    Send("PUT", "/api/disks/1/clock", {{"fixed", "20240517103045"}});
    EXPECT_EQ(Get("/api/disks/1")["clock"], "20240517103045");
    // The month is 13, so the text has the right length and digits but is not a date.
    Send("PUT", "/api/disks/1/clock", {{"fixed", "20241317103045"}}, 400);
    Send("PUT", "/api/disks/1/clock", {{"offset", 3600}});
    // Setting an offset ends the fixed time set above; the two settings replace each other.
    EXPECT_FALSE(emu.State(1).clockFixed);
    EXPECT_EQ(emu.State(1).clockOffset, 3600);

    // The PIN locked: check PIN fails; reset: it works again.
    json d = Send("POST", "/api/disks/1/pin", {{"action", "lock"}});
    EXPECT_TRUE(d["locked"]);
    std::vector<char> out(2 * 65536 + 1);
    // Opening still works with the PIN locked; it is the check that follows which fails, although
    // the PIN is the right one.
    ASSERT_EQ(TC_OpenDisk(0, out.data()), 0);
    EXPECT_NE(TC_CheckPIN(0, "88888888"), 0);
    EXPECT_NE(skp::test::LastErr().find("6983"), std::string::npos) << skp::test::LastErr();
    d = Send("POST", "/api/disks/1/pin", {{"action", "reset"}});
    EXPECT_FALSE(d["locked"]);
    EXPECT_EQ(d["triesLeft"], 3);
    // An unknown action is refused and leaves the PIN as the reset made it, since the PIN check in
    // the next step has to pass.
    Send("POST", "/api/disks/1/pin", {{"action", "open sesame"}}, 400);

    OpenForInvoices();
    // No invoice left of type 2: store full; one left: one issues.
    d = Send("PUT", "/api/disks/1/stock", {{"type", 2}, {"left", 0}});
    EXPECT_EQ(d["stock"][1]["left"], 0);
    // The refusal comes from the disk: the library returns -1 and its last error carries the
    // status 6a84.
    EXPECT_EQ(Issue(), -1);
    EXPECT_NE(skp::test::LastErr().find("6a84"), std::string::npos) << skp::test::LastErr();
    Send("PUT", "/api/disks/1/stock", {{"type", 2}, {"left", 1}});
    EXPECT_EQ(Issue(), 0) << skp::test::LastErr();
    // Issuing takes one from the stock: 1 was set, one invoice was issued, 0 are left.
    EXPECT_EQ(Get("/api/disks/1")["stock"][1]["left"], 0);
    // Disk 2 answers 409 to the same change that disk 1 accepts, while a type that disk 1 does not
    // have gives 404.
    Send("PUT", "/api/disks/2/stock", {{"type", 2}, {"left", 1}}, 409);
    Send("PUT", "/api/disks/1/stock", {{"type", 9}, {"left", 1}}, 404);

    // A full disk takes no invoice.
    Send("PUT", "/api/disks/1/stock", {{"type", 2}, {"left", 10}});
    EXPECT_EQ(Send("POST", "/api/disks/1/full")["freeSpace"], 0);
    std::uint32_t space = 1;
    EXPECT_EQ(Issue(), -1);
    Send("PUT", "/api/disks/1/space", {{"free", 4096}});
    EXPECT_EQ(Issue(), 0) << skp::test::LastErr();
    space = emu.State(1).freeSpace;
    // Still the value set through the API: the invoice issued in between has not lowered it.
    EXPECT_EQ(space, 4096u);
}

// An invoice issued through the library: in the list (decoded by the
// template), in full, and as an event with its command.
TEST_F(ControlTest, InvoicesInPagesAndInFull) {
    // Started before the disk is opened, so the reader is at work while the commands run; since=0
    // also asks for earlier events.
    EventReader events(control->Port(), kToken);
    OpenForInvoices();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Issue(), 0) << skp::test::LastErr();
    // The offset counts from 0, so offset 1 with limit 1 picks the second of the three invoices,
    // number 2. The total still counts all three.
    json page = Get("/api/disks/1/invoices?offset=1&limit=1");
    EXPECT_EQ(page["total"], 3);
    ASSERT_EQ(page["items"].size(), 1u);
    const json inv = page["items"][0];
    EXPECT_EQ(inv["code"], "144000002001");
    EXPECT_EQ(inv["number"], 2);
    EXPECT_EQ(inv["type"], 2);
    EXPECT_EQ(inv["statusText"], "issued");
    // Fourteen characters, the same length as a clock text such as 20240517103045.
    EXPECT_EQ(inv["time"].get<std::string>().size(), 14u);
    EXPECT_NE(inv["text"].get<std::string>().find("Widget-42!"), std::string::npos) << inv["text"];
    EXPECT_EQ(Get("/api/disks/1/invoices")["items"].size(), 3u);
    // A limit of 0 is refused rather than read as an empty page or as no limit.
    Get("/api/disks/1/invoices?limit=0", 400);
    EXPECT_EQ(Get("/api/disks/2/invoices")["total"], 0);

    const json full = Get("/api/disks/1/invoices/144000002001/2");
    EXPECT_EQ(full["number"], 2);
    EXPECT_FALSE(full["record"].get<std::string>().empty());
    EXPECT_EQ(full["shortCodeField"].get<std::string>().size(), 16u);
    Get("/api/disks/1/invoices/144000002001/9", 404);

    // Waits for the last invoice. Events are streamed in order, so the PIN check and the earlier
    // issues are in the text by then.
    ASSERT_TRUE(events.WaitFor("\"number\":3")) << events.Text();
    const std::string text = events.Text();
    EXPECT_NE(text.find("\"type\":\"invoice\""), std::string::npos);
    EXPECT_NE(text.find("\"command\":\"issue invoice\""), std::string::npos);
    EXPECT_NE(text.find("\"command\":\"check PIN\""), std::string::npos);
}

// The events carry no data bytes: not the PIN sent, not the invoice's
// record, not its code fields.
TEST_F(ControlTest, EventsCarryNoDataBytes) {
    EventReader events(control->Port(), kToken);
    OpenForInvoices();
    std::string result;
    ASSERT_EQ(Issue(&result), 0) << skp::test::LastErr();
    ASSERT_TRUE(events.WaitFor("\"type\":\"invoice\"")) << events.Text();
    const std::string text = events.Text();
    // Read from the emulator's own state, so the search below uses the bytes that the disk really
    // stored.
    const auto& stored = Invoices(emu.State(1)).invoices.at(0);
    // The PIN is looked for as text and as hex, where each 8 is the byte 0x38. Of the long field
    // and the record a run of 24 hex digits is enough, so an event that carried just part of them
    // would be caught too. The record's run starts at digit 40, its byte 20.
    std::vector<std::string> secrets = {"88888888", "3838383838383838", "Widget-42!",
                                        skp::test::Hex(stored.shortField), skp::test::Hex(stored.longField).substr(0, 24),
                                        skp::test::Hex(stored.record).substr(40, 24)};
    for (const std::string& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
    // Every event is one JSON object with its kind and sequence number.
    std::size_t lines = 0;
    for (std::size_t at = text.find("data: "); at != std::string::npos; at = text.find("data: ", at + 1)) {
        // "data: " has six characters, so the JSON starts at at + 6 and runs up to the newline.
        // With at = 10 and the newline at 50, it is the 34 characters from 16 to 49.
        const json e = json::parse(text.substr(at + 6, text.find('\n', at) - at - 6), nullptr, false);
        ASSERT_FALSE(e.is_discarded());
        EXPECT_TRUE(e.contains("seq") && e.contains("type") && e.contains("time"));
        if (e["type"] == "command") {
            for (const char* key : {"disk", "command", "direction", "length", "status", "ms"})
                EXPECT_TRUE(e.contains(key)) << key;
        }
        ++lines;
    }
    // Without this the loop would also pass on a text in which it found no events at all.
    EXPECT_GT(lines, 5u);
}

// A rule by command name: skip 1, count 2; the library's calls see exactly
// that, and each firing is an event. Rules list, remove and clear.
TEST_F(ControlTest, AFaultFiresExactlyAsItsRuleSays) {
    EventReader events(control->Port(), kToken);
    OpenForInvoices();
    const json rule = Send("POST", "/api/disks/1/faults",
                           {{"kind", "status"}, {"command", "issue invoice"}, {"skip", 1}, {"count", 2}, {"status", "0x6A84"}},
                           201);
    // The rule was given by name; the answer shows the opcode that the name was resolved to.
    EXPECT_EQ(rule["opcode"], "0x09");
    EXPECT_EQ(rule["command"], "issue invoice");
    EXPECT_EQ(Issue(), 0) << skp::test::LastErr();  // skipped
    EXPECT_EQ(Issue(), -1);                          // fired once
    EXPECT_NE(skp::test::LastErr().find("6a84"), std::string::npos) << skp::test::LastErr();
    json list = Get("/api/disks/1/faults");
    ASSERT_EQ(list.size(), 1u);
    // Two matching commands have run. The one passed over by skip is counted in seen, the one that
    // fired in used.
    EXPECT_EQ(list[0]["used"], 1);
    EXPECT_EQ(list[0]["seen"], 1);
    EXPECT_EQ(Issue(), -1);                          // fired twice: used up
    // Used has reached the count of 2, so the rule has left the list without being deleted.
    EXPECT_TRUE(Get("/api/disks/1/faults").empty());
    EXPECT_EQ(Issue(), 0) << skp::test::LastErr();
    // Of four calls the first and the last went through; the two that the rule hit stored nothing.
    EXPECT_EQ(Get("/api/disks/1")["invoices"], 2);
    ASSERT_TRUE(events.WaitFor("\"type\":\"fault\"")) << events.Text();
    const std::string text = events.Text();
    std::size_t fired = 0;
    for (std::size_t at = text.find("\"type\":\"fault\""); at != std::string::npos; at = text.find("\"type\":\"fault\"", at + 1))
        ++fired;
    // Neither the skipped call nor the one after the rule was used up gives a fault event.
    EXPECT_EQ(fired, 2u);

    // By opcode, a transport failure on every status read; remove it by id.
    const json byOpcode = Send("POST", "/api/disks/1/faults", {{"kind", "transport"}, {"opcode", "0x03"}, {"count", 0}}, 201);
    Send("POST", "/api/disks/1/faults", {{"kind", "delay"}, {"delayMs", 1}, {"count", 0}}, 201);
    EXPECT_EQ(Get("/api/disks/1/faults").size(), 2u);
    Send("DELETE", "/api/disks/1/faults/" + std::to_string(byOpcode["id"].get<unsigned>()));
    // The same id a second time gives 404, and the delay rule beside it has to survive both
    // requests.
    Send("DELETE", "/api/disks/1/faults/" + std::to_string(byOpcode["id"].get<unsigned>()), json(), 404);
    EXPECT_EQ(Get("/api/disks/1/faults").size(), 1u);
    Send("DELETE", "/api/disks/1/faults");
    EXPECT_TRUE(Get("/api/disks/1/faults").empty());

    // Refused rules.
    Send("POST", "/api/disks/1/faults", {{"kind", "status"}, {"command", "issue invoice"}}, 400);  // no status
    // The name that disk 1 accepted is refused here, so command names are looked up for the disk
    // addressed.
    Send("POST", "/api/disks/2/faults", {{"kind", "delay"}, {"command", "issue invoice"}, {"delayMs", 1}}, 400);
    Send("POST", "/api/disks/1/faults", {{"kind", "melt"}}, 400);
    // An opcode has to fit in one byte, and 256 is the first value that does not.
    Send("POST", "/api/disks/1/faults", {{"kind", "status"}, {"opcode", 256}, {"status", 1}}, 400);
    // Sent through the client directly, because Send() can only produce valid JSON.
    auto r = client->Post("/api/disks/1/faults", Auth(), "not json", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// Unplugged in the middle of a long write: the piece under way and every
// later one fail as on a removed disk (the library's code 3), the disk is
// not listed and cannot be opened; plugged again it is listed with its
// state, old handles stay dead, a new open works and nothing of the
// unfinished write was stored.
TEST_F(ControlTest, UnplugDuringALongTransfer) {
    // Lifts the PIN requirement, so the write below needs no PIN check first.
    emu.State(1).requirePin = false;
    CTaxDiskV1 d;
    ASSERT_EQ(d.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    unsigned char answer[65536];
    std::size_t n = sizeof answer;
    ASSERT_EQ(d.OpenDisk(answer, n), 0u);
    // The second piece waits long enough to be unplugged under way.
    Send("POST", "/api/disks/1/faults", {{"kind", "delay"}, {"command", "write SKP declaration"}, {"skip", 1}, {"delayMs", 400}}, 201);
    // 12 bytes and four times 65536 make 262156 bytes, enough for the write to go out in several
    // pieces.
    Bytes record(12 + 4 * 65536, 0x5A);
    // Timing carries this test: the unplug comes 150 ms after the start, inside the 400 ms for
    // which the second piece is held. Changing either time can move the unplug out of the
    // transfer.
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Send("POST", "/api/disks/1/unplug");
    });
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t r = d.WriteSkpDeclaration(record.data(), record.size());
    // Joined before the checks, so the unplug request has been answered and the shared client is
    // free again.
    unplug.join();
    EXPECT_EQ(r, 3u);
    // Shows that the call did wait in the delayed piece instead of failing at the start; 50 ms are
    // allowed below the 400 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
    EXPECT_TRUE(emu.State(1).declarations.empty());
    EXPECT_FALSE(Get("/api/disks/1")["plugged"]);
    std::uint16_t status = 0;
    EXPECT_EQ(d.GetCurStatus(status), 3u);

    // Not listed, not found by the exports; the other disk still is.
    std::vector<char> out(2 * 65536 + 1);
    EXPECT_EQ(TC_OpenDisk(0, out.data()), -1);
    // Index 1 still reaches disk 2, so unplugging the first disk does not move the other one up.
    EXPECT_EQ(TC_OpenDisk(1, out.data()), 0) << skp::test::LastErr();
    CTaxDiskV1 other;
    EXPECT_NE(other.OpenMatching("KAVRO", "DVQ-01", 0), 0u);

    // A rule for any command is for the users' commands, not for the plug.
    Send("POST", "/api/disks/1/faults", {{"kind", "status"}, {"status", "0x6F00"}}, 201);
    Send("POST", "/api/disks/1/plug");
    // Still one rule: plugging in neither set it off nor dropped it. It is deleted next, as it
    // would otherwise hit the first command of the new session.
    EXPECT_EQ(Get("/api/disks/1/faults").size(), 1u);
    Send("DELETE", "/api/disks/1/faults");
    EXPECT_EQ(d.GetCurStatus(status), 3u);  // a handle from before the unplug
    EXPECT_FALSE(emu.State(1).open);        // plugged in again without a session
    CTaxDiskV1 again;
    ASSERT_EQ(again.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    // OpenDisk takes the size by reference, so it is set to the full buffer again after the first
    // call.
    n = sizeof answer;
    ASSERT_EQ(again.OpenDisk(answer, n), 0u);
    EXPECT_EQ(Bytes(answer, answer + 6), emu.State(1).diskNumber);
    // The same record as before now goes through, so the earlier failure was due to the unplugging
    // and not to the data.
    EXPECT_EQ(again.WriteSkpDeclaration(record.data(), record.size()), 0u);
    EXPECT_EQ(emu.State(1).declarations.size(), 1u);
    EXPECT_EQ(Get("/api/disks/1")["declarations"], 1);
    again.Close();
    d.Close();
    other.Close();
}

// The proxy's faults: add each kind, list, remove one, clear; without a
// proxy the resource is not there.
TEST_F(ControlTest, ProxyFaults) {
    Get("/api/proxy/faults", 404);
    VirtualProxy proxy;
    unsigned char table[128];
    // The cast keeps the low byte: i = 37 gives 262, stored as 6.
    for (int i = 0; i < 128; ++i) table[i] = static_cast<unsigned char>(i * 7 + 3);
    proxy.SetKeyTable(table);
    std::string error;
    ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
    // The proxy is given to the constructor, so a new control server is needed. It gets a port of
    // its own, and with it the client has to be replaced too.
    control->Stop();
    control = std::make_unique<control::ControlServer>(emu.Server(), &proxy, control::ControlServer::Options{kToken});
    ASSERT_TRUE(control->Start("127.0.0.1", 0, error)) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", control->Port());

    Send("POST", "/api/proxy/faults", {{"kind", "refuse"}, {"count", 0}}, 201);
    Send("POST", "/api/proxy/faults", {{"kind", "late"}, {"delayMs", 250}}, 201);
    Send("POST", "/api/proxy/faults", {{"kind", "error"}, {"code", 4321}, {"request", "clientidentify"}}, 201);
    Send("POST", "/api/proxy/faults", {{"kind", "malformed"}}, 201);
    // A late fault without delayMs says nothing about how late, and is refused.
    Send("POST", "/api/proxy/faults", {{"kind", "late"}}, 400);
    json list = Get("/api/proxy/faults");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["kind"], "refuse");
    // A rule without limit is sent as count 0 and listed as -1.
    EXPECT_EQ(list[0]["count"], -1);
    // The code was sent as a number and comes back as text; the request name comes back in upper
    // case.
    EXPECT_EQ(list[2]["code"], "4321");
    EXPECT_EQ(list[2]["request"], "CLIENTIDENTIFY");
    const auto faults = proxy.Faults();
    // The API's names map to the proxy's own kinds: refuse to Drop, malformed to Replace.
    EXPECT_EQ(faults[0].kind, ProxyFaultKind::Drop);
    EXPECT_EQ(faults[1].delayMs, 250);
    EXPECT_EQ(faults[3].kind, ProxyFaultKind::Replace);
    // The answer of a refused connection is none; the malformed one does not parse.
    VirtualProxy::Session session;
    // The refuse rule stands first and has no limit, so it decides this answer.
    EXPECT_EQ(proxy.Answer(session, "<?xml version=\"1.0\"?>\r\n<X>\r\n</X>\r\n<!--OVER-->"), "");
    // Proxy rules are addressed by their place in the list, not by an id, so the later ones move
    // up once the first is gone. Three remaining also shows that the answer above used none of
    // them up.
    Send("DELETE", "/api/proxy/faults/0");
    EXPECT_EQ(Get("/api/proxy/faults").size(), 3u);
    Send("DELETE", "/api/proxy/faults/7", json(), 404);
    Send("DELETE", "/api/proxy/faults");
    EXPECT_TRUE(Get("/api/proxy/faults").empty());
    // The control server holds a pointer to the proxy, a local of this test, so it stops while the
    // proxy still exists. TearDown then calls Stop() a second time.
    control->Stop();
    proxy.Stop();
}

// A head that never ends or a body past the limit is answered, not kept.
TEST_F(ControlTest, OversizedRequestsAreRefused) {
    httplib::Headers big = Auth();
    big.emplace("X-Filler", std::string(20000, 'a'));
    auto r = client->Get("/api/disks", big);
    // No response is accepted as well: the server may close the connection while the client is
    // still sending, and then there is no status to check.
    if (r) {
        EXPECT_EQ(r->status, 431);
    }
    // One byte over the limit, the smallest body that has to be refused.
    r = client->Post("/api/disks/1/faults", Auth(), std::string(control::kMaxBody + 1, ' '), "application/json");
    if (r) {
        EXPECT_EQ(r->status, 413);
    }
    // An ordinary request still gets its answer afterwards, and the oversized body has left no
    // rule.
    EXPECT_TRUE(Get("/api/disks/1/faults").empty());
}
