// skp-emulator refuses, with exit 1 and one line, what would lose data: a
// state file that another skp-emulator is using, a state path that is a
// folder, and a journal damaged before its last entry (left as it was).
// POSIX: the daemon runs as a child process.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/library_loader.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    int exit = -1;
    std::string err;
};

class StateRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_state_refusal_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        state_ = (dir_ / "disks.state").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A daemon that should not start: its exit status and standard error.
    // One that starts anyway is stopped after 10 s (exit 124).
    Outcome Refused(const std::vector<std::string>& args) {
        std::string cmd = "timeout 10 '" SKP_EMULATOR_EXE "' --bus 127.0.0.1:0 --quiet";
        for (const std::string& a : args) cmd += " '" + a + "'";
        const fs::path err = dir_ / "stderr";
        cmd += " >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        Outcome o;
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.err = ReadText(err);
        return o;
    }

    static void ExpectOneLine(const Outcome& o, const std::string& part) {
        EXPECT_EQ(o.exit, 1) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
    }

    fs::path dir_;
    std::string state_;
};

// Two daemons on one state file would hand out the same invoice numbers.
TEST_F(StateRefusal, ASecondDaemonOnAStateFileInUse) {
    skp::test::EmulatorProcess first;
    std::string error;
    ASSERT_TRUE(first.Start(SKP_EMULATOR_EXE, {"--state", state_}, error)) << error;
    const std::string snapshot = ReadText(state_);
    ExpectOneLine(Refused({"--state", state_}), "another skp-emulator uses it");
    EXPECT_EQ(ReadText(state_), snapshot);
    EXPECT_EQ(first.Stop(), 0);
    // Once the first is gone the file is free again.
    skp::test::EmulatorProcess next;
    ASSERT_TRUE(next.Start(SKP_EMULATOR_EXE, {"--state", state_}, error)) << error;
    EXPECT_EQ(next.Stop(), 0);
}

TEST_F(StateRefusal, AStatePathThatIsAFolder) {
    ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0700), 0);
    ExpectOneLine(Refused({"--state", (dir_ / "folder").string()}), "is a folder");
}

// A byte flipped inside an early entry: without the refusal the restart
// would drop every later acknowledged command and truncate the evidence.
TEST_F(StateRefusal, AJournalDamagedBeforeItsLastEntry) {
    // A journal of three entries, as a daemon killed after three commands
    // leaves it: written here by the emulator's own encoding.
    skp::test::EmulatorProcess daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(SKP_EMULATOR_EXE, {"--state", state_}, error)) << error;
    ASSERT_EQ(daemon.Stop(), 0);
    std::string journal;
    for (int i = 0; i < 3; ++i) {
        // length, body (sequence, generation 1, flags, time, capacity, block), CRC-32
        std::string body(8 + 1 + 1 + 8 + 4 + 16, '\0');
        body[7] = static_cast<char>(i + 1);
        body[8] = 1;
        body[21] = 0x40;       // capacity 64
        body[22] = '\xFE';     // the block: marker, status command
        body[23] = '\x83';
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char ch : body) {
            c ^= ch;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        c ^= 0xFFFFFFFFu;
        const std::size_t n = body.size();
        journal += std::string{0, 0, static_cast<char>(n >> 8), static_cast<char>(n)} + body +
                   std::string{static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                               static_cast<char>(c)};
    }
    const std::size_t entry = journal.size() / 3;
    std::string damaged = journal;
    damaged[entry + 4 + 12] ^= 0x10;  // inside the second entry's time
    std::ofstream(state_ + ".journal", std::ios::binary | std::ios::trunc) << damaged;
    const std::string snapshot = ReadText(state_);
    ExpectOneLine(Refused({"--state", state_}),
                  "entry 2 (byte offset " + std::to_string(entry) + ") is damaged");
    EXPECT_EQ(ReadText(state_ + ".journal"), damaged);
    EXPECT_EQ(ReadText(state_), snapshot);

    // The same journal whole starts, and so does one whose last entry is torn.
    for (const std::string& bytes : {journal, journal.substr(0, journal.size() - 7)}) {
        std::ofstream(state_ + ".journal", std::ios::binary | std::ios::trunc) << bytes;
        skp::test::EmulatorProcess again;
        ASSERT_TRUE(again.Start(SKP_EMULATOR_EXE, {"--state", state_}, error)) << error;
        EXPECT_EQ(again.Stop(), 0);
    }
}

}  // namespace
#endif  // _WIN32
