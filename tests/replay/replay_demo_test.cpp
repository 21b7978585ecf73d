// skp-emulator --replay as a process: the log of `skptool demo` on the
// emulator replays on a fresh emulator, disk and proxy, and the demo prints
// the same results; a logged status changed makes the demo fail at that
// step with it; a command that is not the logged one stops the replay with
// the log's line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_files.h"

namespace {

using skp::test::ReadFile;
using skp::test::WriteFile;

class TempDir : public skp::test::TempDir {
public:
    TempDir() : skp::test::TempDir("skp-replay") {}
};

// A child process with its standard output and error in files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            const std::vector<std::string>& env = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        for (const char* v : {"KAVRO_SKP_DISK_BUS", "KAVRO_SKP_KEY_FILE", "SKPTOOL_PIN", "SKPTOOL_LIBRARY"})
            ::unsetenv(v);
        for (const std::string& kv : env) {
            const auto eq = kv.find('=');
            ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
    int demoExit = -1, emulatorExit = -1;
    std::string demo, emulator;  // standard outputs
};

// An emulator (with its proxy), then the demo against it, then SIGTERM.
Outcome DemoOn(const TempDir& dir, const std::string& name, const std::vector<std::string>& emulatorArgs,
           const std::vector<std::string>& demoArgs = {}) {
    Outcome r;
    const std::string emuOut = dir.File(name + ".emu.out");
    std::vector<std::string> args = {SKP_EMULATOR_EXE, "--bus", "127.0.0.1:0", "--proxy", "127.0.0.1:0",
                                     "--key-file", dir.File("proxy.key"), "--quiet"};
    args.insert(args.end(), emulatorArgs.begin(), emulatorArgs.end());
    const pid_t emu = Spawn(args, emuOut, dir.File(name + ".emu.err"));
    std::string text;
    for (int i = 0; i < 300 && text.find("\nproxy ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = ReadFile(emuOut);
        int status = 0;
        if (::waitpid(emu, &status, WNOHANG) == emu) {
            r.emulatorExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.emulator = text + ReadFile(dir.File(name + ".emu.err"));
            return r;
        }
    }
    std::smatch m;
    std::regex_search(text, m, std::regex("bus (\\S+)\nproxy (\\S+)\n"));
    std::vector<std::string> demo = {SKP_TOOL_EXE, "--library", SKP_SHARED_LIBRARY, "demo", "--bus", m[1].str(),
                                     "--proxy", m[2].str(), "--key-file", dir.File("proxy.key")};
    demo.insert(demo.end(), demoArgs.begin(), demoArgs.end());
    std::system(("mkdir -p '" + dir.File(name + ".logs") + "'").c_str());
    const pid_t tool = Spawn(demo, dir.File(name + ".demo.out"), dir.File(name + ".demo.err"),
                             {"KAVRO_SKP_LOG_DIR=" + dir.File(name + ".logs")});
    r.demoExit = Wait(tool);
    ::kill(emu, SIGTERM);
    r.emulatorExit = Wait(emu);
    r.demo = ReadFile(dir.File(name + ".demo.out"));
    r.emulator = ReadFile(emuOut);
    return r;
}

std::string LogOf(const TempDir& dir, const std::string& name) {
    const std::string folder = dir.File(name + ".logs");
    // One day file (two when the run crossed midnight: then the first).
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".log" && (found.empty() || e.path().string() < found)) found = e.path().string();
    return found;
}

// The demo's results: its lines without the servers' addresses and the log's path.
std::string Results(const std::string& demo) {
    std::istringstream in(demo);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("virtual ", 0) != 0 && line.rfind("log ", 0) != 0 && line.rfind("library ", 0) != 0)
            out += line + "\n";
    return out;
}

class DemoReplay : public ::testing::Test {
protected:
    void SetUp() override {
        recorded_ = DemoOn(dir_, "recorded", {});
        ASSERT_EQ(recorded_.demoExit, 0) << recorded_.demo << recorded_.emulator;
        log_ = LogOf(dir_, "recorded");
        ASSERT_FALSE(log_.empty());
    }
    TempDir dir_;
    Outcome recorded_;
    std::string log_;
};

TEST_F(DemoReplay, TheLogReplaysAndTheDemoPrintsTheSameResults) {
    const Outcome replayed = DemoOn(dir_, "replayed", {"--replay", log_});
    EXPECT_EQ(replayed.demoExit, 0) << replayed.demo << replayed.emulator;
    EXPECT_EQ(Results(replayed.demo), Results(recorded_.demo));
    EXPECT_EQ(replayed.emulatorExit, 0) << replayed.emulator;
    EXPECT_TRUE(std::regex_search(replayed.emulator,
                                  std::regex("replay: replayed (\\d+) of \\1 commands and (\\d+) of \\2 proxy exchanges; "
                                             "no divergence")))
        << replayed.emulator;
    // The replay's own log is a recording too: it replays again.
    const Outcome again = DemoOn(dir_, "again", {"--replay", LogOf(dir_, "replayed")});
    EXPECT_EQ(again.demoExit, 0) << again.demo << again.emulator;
    EXPECT_EQ(Results(again.demo), Results(recorded_.demo));
}

// The check PIN's "ret" changed to 63C2: the demo fails at that step, with
// that status, and the replay goes on.
TEST_F(DemoReplay, AChangedStatusFailsTheDemoAtThatStep) {
    std::string text = ReadFile(log_);
    const std::size_t cmd = text.find("cmd  : FE12");
    ASSERT_NE(cmd, std::string::npos);
    const std::size_t ret = text.find("ret  : 00000000", cmd);
    ASSERT_NE(ret, std::string::npos);
    text.replace(ret, 15, "ret  : 000063c2");
    WriteFile(dir_.File("changed.log"), text);
    const Outcome r = DemoOn(dir_, "changed", {"--replay", dir_.File("changed.log")});
    EXPECT_EQ(r.demoExit, 1);
    const std::size_t step = r.demo.find("[2/8] check the PIN\n");
    ASSERT_NE(step, std::string::npos) << r.demo;
    EXPECT_EQ(r.demo.find("      FAILED: TC_CheckPIN -> -1", step), r.demo.find('\n', step) + 1) << r.demo;
    EXPECT_NE(r.demo.find("TC_GetLastErr 0963c2"), std::string::npos) << r.demo;
    EXPECT_EQ(r.demo.find("FAILED:", r.demo.find("[3/8]")), std::string::npos) << r.demo;
    EXPECT_NE(r.demo.find("demo: 1 step(s) FAILED"), std::string::npos) << r.demo;
}

// Another invoice type than the log's: the select command differs; the
// emulator names the log's line and both blocks, and exits 3.
TEST_F(DemoReplay, ADivergencePrintsTheLineExpected) {
    const Outcome r = DemoOn(dir_, "other", {"--replay", log_}, {"--type", "3"});
    EXPECT_EQ(r.demoExit, 1);
    EXPECT_EQ(r.emulatorExit, 3);
    const std::string text = ReadFile(log_);
    const std::size_t cmd = text.find("cmd  : FE2102");
    ASSERT_NE(cmd, std::string::npos);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + cmd, '\n'));
    EXPECT_NE(r.emulator.find("replay: divergence at log line " + std::to_string(line) +
                              ": expected FE210200000000000000000000000000 send 0 bytes of TC_SelectInvoType, received "
                              "FE210300000000000000000000000000 send 0 bytes (the command block differs)\n"),
              std::string::npos)
        << r.emulator;
    EXPECT_NE(r.emulator.find("; first divergence at log line " + std::to_string(line)), std::string::npos)
        << r.emulator;
    EXPECT_NE(r.demo.find("TC_GetLastErr 090003"), std::string::npos) << r.demo;
}

// A part of the log: one generation, and times outside the log hold nothing.
TEST_F(DemoReplay, APartOfTheLogOrNothing) {
    const Outcome none = DemoOn(dir_, "none", {"--replay", log_, "--to", "1999-01-01 00:00:00"});
    EXPECT_EQ(none.emulatorExit, 1);
    EXPECT_NE(none.emulator.find("holds no command"), std::string::npos) << none.emulator;
    const Outcome gen1 = DemoOn(dir_, "gen1", {"--replay", log_, "--generation", "1"});
    EXPECT_EQ(gen1.demoExit, 0) << gen1.demo << gen1.emulator;
}

// skptool replay: the story by exports and commands, with the log's line
// numbers, and what a replay would serve; nothing is run.
TEST_F(DemoReplay, ThePlanTellsTheStory) {
    const pid_t tool = Spawn({SKP_TOOL_EXE, "replay", log_}, dir_.File("plan.out"), dir_.File("plan.err"));
    ASSERT_EQ(Wait(tool), 0) << ReadFile(dir_.File("plan.err"));
    const std::string plan = ReadFile(dir_.File("plan.out"));
    const std::string text = ReadFile(log_);
    const std::size_t cmd = text.find("cmd  : FE12");
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + cmd, '\n'));
    const std::string pinLine = "line " + std::to_string(line) + "  ";
    const std::size_t exportAt = plan.find("export TC_CheckPIN\n");
    const std::size_t pinAt = plan.find(pinLine);
    ASSERT_NE(exportAt, std::string::npos) << plan;
    ASSERT_NE(pinAt, std::string::npos) << plan;
    EXPECT_LT(exportAt, pinAt);
    EXPECT_NE(plan.find("check PIN (0x12)  send A=00 B=00, sent 8 bytes, masked  -> 00000000: success", pinAt),
              std::string::npos)
        << plan;
    EXPECT_NE(plan.find("export TC_MakeoutInvo\n"), std::string::npos) << plan;
    EXPECT_NE(plan.find("room for 65536"), std::string::npos) << plan;
    EXPECT_TRUE(std::regex_search(plan, std::regex("replay plan: \\d+ commands reach the disks \\(generation 1: "
                                                   "\\d+, generation 2: 0\\); 3 proxy exchanges\n")))
        << plan;
    EXPECT_EQ(plan.find("3838383838383838"), std::string::npos);
}

}  // namespace
