// The control API's direct changes of what a disk stores with a state file:
// each is journaled before it is made, so a kill right after the answer and
// a restart on the same file show it, whether the journal or a snapshot
// taken after it holds it; in-process (DurableState left as a kill leaves
// it) and with the daemon killed by SIGKILL.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bridge_server.h"
#include "control/control_server.h"
#include "journal.h"

using namespace skp;
using namespace skp::emu;
using nlohmann::json;

#include "support/temp_files.h"

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Step {
    const char* method;
    const char* path;
    json body;
};

// One action (with the steps before it) and what disk 1's state shows
// after it, as JSON pointers into GET /api/disks/1.
struct ActionCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<const char*, json>> shows;
};

const std::vector<ActionCase>& Cases() {
    static const std::vector<ActionCase> cases = {
        {"clock fixed",
         {{"PUT", "/api/disks/1/clock", {{"fixed", "20240517103045"}}}},
         {{"/clockFixed", true}, {"/clock", "20240517103045"}}},
        {"clock offset after a fixed clock",
         {{"PUT", "/api/disks/1/clock", {{"fixed", "20240517103045"}}},
          {"PUT", "/api/disks/1/clock", {{"offset", -7200}}}},
         {{"/clockFixed", false}, {"/clockOffset", -7200}}},
        {"PIN locked", {{"POST", "/api/disks/1/pin", {{"action", "lock"}}}}, {{"/locked", true}, {"/triesLeft", 0}}},
        {"PIN reset after a lock",
         {{"POST", "/api/disks/1/pin", {{"action", "lock"}}}, {"POST", "/api/disks/1/pin", {{"action", "reset"}}}},
         {{"/locked", false}, {"/triesLeft", 3}}},
        {"stock of type 2 spent", {{"PUT", "/api/disks/1/stock", {{"type", 2}, {"left", 0}}}}, {{"/stock/1/left", 0}}},
        {"stock of type 1 set",
         {{"PUT", "/api/disks/1/stock", {{"type", 1}, {"left", 7}}}},
         {{"/stock/0/left", 7}, {"/stock/1/left", json()}}},
        {"full", {{"POST", "/api/disks/1/full", json::object()}}, {{"/freeSpace", 0}}},
        {"space", {{"PUT", "/api/disks/1/space", {{"free", 4096}}}}, {{"/freeSpace", 4096}}},
    };
    return cases;
}

httplib::Headers Auth(const std::string& token = kToken) { return {{"Authorization", "Bearer " + token}}; }

void Apply(httplib::Client& client, const Step& s, const std::string& token = kToken) {
    const std::string body = s.body.dump();
    auto r = std::string(s.method) == "POST" ? client.Post(s.path, Auth(token), body, "application/json")
                                             : client.Put(s.path, Auth(token), body, "application/json");
    ASSERT_TRUE(r) << s.method << " " << s.path;
    EXPECT_EQ(r->status, 200) << s.method << " " << s.path << ": " << r->body;
}

// Disk 1 as the API shows it; the stock left of a case is compared only
// where the case names it (json() in shows: the default, unchanged).
void ExpectShows(httplib::Client& client, const ActionCase& c, const std::string& token = kToken) {
    auto r = client.Get("/api/disks/1", Auth(token));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json d = json::parse(r->body);
    for (const auto& [pointer, want] : c.shows) {
        const json& got = d.at(json::json_pointer(pointer));
        if (want.is_null())
            EXPECT_GT(got.get<long long>(), 0) << pointer;
        else
            EXPECT_EQ(got, want) << pointer << " in " << r->body;
    }
}

std::uintmax_t SizeOf(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<std::uintmax_t>(f.tellg()) : ~std::uintmax_t(0);
}

class ControlWithStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::string(SKP_BINARY_DIR) + "/control_state_test_" + std::to_string(::getpid()) + ".state";
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const char* extra : {"", ".tmp", ".journal", ".journal.1", ".journal.new", ".lock", ".err"})
            std::remove((path + extra).c_str());
    }
    std::string path;
};

// One run of the emulator in-process on the state file: the durable state
// opened on the bridge's disks before they serve, the control API over it.
struct EmulatorRun {
    InProcessEmulator emu;
    DurableState durable;
    std::unique_ptr<control::ControlServer> control;
    std::unique_ptr<httplib::Client> client;

    void Open(const std::string& path, const DurableState::Options& options) {
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, emu.Server().Disks(), error)) << error;
        ASSERT_TRUE(emu.Start(error)) << error;
        control = std::make_unique<control::ControlServer>(emu.Server(), nullptr, control::ControlServer::Options{kToken});
        ASSERT_TRUE(control->Start("127.0.0.1", 0, error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", control->Port());
        client->set_read_timeout(10, 0);
    }
    // As a kill after the last answer leaves the files.
    void Kill() {
        control->Stop();
        durable.Abandon();
        emu.Stop();
    }
};

// Each action, then a kill: the restart shows it, read from the journal or
// from a snapshot the background copy took after it (the copy applies the
// actions too, else its snapshot would drop them).
TEST_F(ControlWithStateFile, EachActionSurvivesAKillAfterItsAnswer) {
    for (const bool snapshot : {false, true}) {
        for (const ActionCase& c : Cases()) {
            SCOPED_TRACE(std::string(c.what) + (snapshot ? ", in a snapshot" : ", in the journal"));
            Clean();
            DurableState::Options options;
            options.snapshotEntries = snapshot ? 1 : 1000000;
            {
                EmulatorRun run;
                run.Open(path, options);
                for (const Step& s : c.steps) Apply(*run.client, s);
                ExpectShows(*run.client, c);
                EXPECT_GT(run.durable.Appended(), 0u);
                if (snapshot) {
                    // Until the snapshot alone holds every entry.
                    for (int k = 0; k < 1000; ++k) {
                        if (run.durable.Snapshots() > 0 && SizeOf(path + ".journal") == 0 &&
                            SizeOf(path + ".journal.1") == ~std::uintmax_t(0))
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    ASSERT_EQ(SizeOf(path + ".journal"), 0u);
                }
                run.Kill();
            }
            EmulatorRun again;
            again.Open(path, options);
            ExpectShows(*again.client, c);
            again.Kill();
        }
    }
}

// Fault rules are no stored state: they work with a state file and are not
// journaled. Plugging a disk in again ends its session with its own close
// command, journaled like every command.
TEST_F(ControlWithStateFile, FaultsAreNotJournaledAndPlugJournalsItsClose) {
    EmulatorRun run;
    run.Open(path, DurableState::Options());
    const std::uint64_t before = run.durable.Appended();
    auto r = run.client->Post("/api/disks/1/faults", Auth(), R"({"kind":"delay","delayMs":1})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    r = run.client->Delete("/api/disks/1/faults", Auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(run.durable.Appended(), before);
    r = run.client->Post("/api/disks/1/unplug", Auth(), "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = run.client->Post("/api/disks/1/plug", Auth(), "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(run.durable.Appended(), before + 1);
    run.Kill();
}

// A refused action (bad body, unknown type, a disk without stock) is not
// journaled; one the journal cannot take (the journal closed, as after a
// failed append) is refused with 503 and changes nothing.
TEST_F(ControlWithStateFile, ARefusedActionIsNotJournaledAndAFailedJournalRefusesIt) {
    EmulatorRun run;
    run.Open(path, DurableState::Options());
    const std::uint64_t before = run.durable.Appended();
    struct Refused {
        const char* method;
        const char* path;
        json body;
        int status;
    } refused[] = {
        {"PUT", "/api/disks/1/clock", {{"fixed", "20241317103045"}}, 400},
        {"POST", "/api/disks/1/pin", {{"action", "open sesame"}}, 400},
        {"PUT", "/api/disks/1/stock", {{"type", 9}, {"left", 1}}, 404},
        {"PUT", "/api/disks/2/stock", {{"type", 2}, {"left", 1}}, 409},
        {"PUT", "/api/disks/1/space", {{"free", -1}}, 400},
    };
    for (const Refused& x : refused) {
        SCOPED_TRACE(x.path);
        auto r = std::string(x.method) == "POST" ? run.client->Post(x.path, Auth(), x.body.dump(), "application/json")
                                                 : run.client->Put(x.path, Auth(), x.body.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, x.status) << r->body;
    }
    EXPECT_EQ(run.durable.Appended(), before);

    // The journal closed but still the disk's: nothing more is taken.
    VirtualTaxDisk& d = run.emu.Disk(1);
    d.SetJournal([](const JournalEntry&) { return false; });
    auto r = run.client->Post("/api/disks/1/full", Auth(), "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_NE(run.emu.State(1).freeSpace, 0u);
    run.Kill();
}

#if defined(SKP_EMULATOR_EXE) && !defined(_WIN32)
// skp-emulator --state FILE --control as a child process (kill -9).
class Daemon {
public:
    ~Daemon() { Kill(); }
    bool Start(const std::string& state, const std::string& errFile) {
        std::vector<std::string> args = {SKP_EMULATOR_EXE, "--bus",     "127.0.0.1:0", "--disks", "1", "--state", state,
                                         "--quiet",         "--control", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::close(out[0]);
            ::execv(SKP_EMULATOR_EXE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        // "bus ..." then "control http://127.0.0.1:PORT/?token=TOKEN".
        for (;;) {
            std::string line;
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) return false;
                char c;
                if (::read(fd_, &c, 1) != 1) return false;  // ended before serving
                if (c == '\n') break;
                line.push_back(c);
            }
            const std::string prefix = "control http://127.0.0.1:";
            if (line.rfind(prefix, 0) != 0) continue;
            const std::size_t slash = line.find("/?token=", prefix.size());
            if (slash == std::string::npos) return false;
            port_ = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
            token_ = line.substr(slash + 8);
            return true;
        }
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ::close(fd_);
        fd_ = -1;
    }
    int Port() const { return port_; }
    const std::string& Token() const { return token_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string token_;
};

using skp::test::ReadFile;

// The daemon killed with SIGKILL right after the answer: the next one on
// the same file shows the action.
TEST_F(ControlWithStateFile, EachActionSurvivesKillNineOfTheDaemon) {
    for (const ActionCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        Clean();
        {
            Daemon d;
            ASSERT_TRUE(d.Start(path, path + ".err")) << ReadFile(path + ".err");
            httplib::Client client("127.0.0.1", d.Port());
            for (const Step& s : c.steps) Apply(client, s, d.Token());
            d.Kill();
        }
        Daemon d;
        ASSERT_TRUE(d.Start(path, path + ".err")) << ReadFile(path + ".err");
        httplib::Client client("127.0.0.1", d.Port());
        ExpectShows(client, c, d.Token());
        d.Kill();
    }
}
#endif

}  // namespace
