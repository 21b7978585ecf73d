// Two processes on one disk of skp-emulator, each loading the built shared
// library itself: every export's command sequence is its own, so neither
// process ever gets an answer meant for the other. POSIX only (the
// processes are forked children).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "invoices/invoice_text.h"
#include "kavro_skp.h"
#include "support/library_loader.h"

namespace {

using OpenFn = int(TC_CALL*)(unsigned char, char*);
using CloseFn = int(TC_CALL*)(unsigned char);
using LastErrFn = void(TC_CALL*)(char*);
using TextFn = int(TC_CALL*)(unsigned char, char*);
using TypeFn = int(TC_CALL*)(unsigned char);
using MakeoutFn = int(TC_CALL*)(unsigned char, unsigned char, const char*, char*);
using DetailFn = int(TC_CALL*)(unsigned char, unsigned char, const char*, char*);

// What a child process sees of the library.
struct Child {
    skp::test::Library lib;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    LastErrFn lastErr = nullptr;
    // Waits until every child is ready (has opened its disk) before the
    // rounds start; a disk closed by one would be closed for all.
    std::function<void()> together;

    std::string LastErr() const {
        char b[32] = {};
        lastErr(b);
        return b;
    }
};

class DiskLockAcrossProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        process_ = new skp::test::EmulatorProcess();
        std::string error;
        if (!process_->Start(SKP_EMULATOR_EXE, {"--no-pin"}, error)) startError_ = error;
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(process_->Stop(), 0);
        delete process_;
        process_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(process_->Running()) << startError_;
        char folder[] = "/tmp/skp_disk_lock_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        logs_ = folder;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(logs_, ec);
    }

    // Runs each body in its own child process that loads the library; they
    // start together, and their rounds start together (Child::together). A
    // body returns 0 when all it saw was right, else prints what was wrong.
    // Returns each child's exit status.
    std::vector<int> RunTogether(const std::vector<std::function<int(Child&)>>& bodies) {
        int ready[2], go[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                ::close(go[1]);
                ::setenv("KAVRO_SKP_DISK_BUS", process_->Bus().c_str(), 1);
                ::setenv("KAVRO_SKP_LOG_DIR", (logs_ + "/" + std::to_string(i)).c_str(), 1);
                ::setenv("HOME", logs_.c_str(), 1);  // the lock files' folder, shared by the children
                bool waited = false;
                const auto together = [&] {
                    if (std::exchange(waited, true)) return;
                    char byte = 'r';
                    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(90);
                };
                Child c;
                c.together = together;
                std::string error;
                int rc = 91;
                if (!c.lib.Load(SKP_SHARED_LIBRARY, error)) {
                    std::fprintf(stderr, "child %zu: %s\n", i, error.c_str());
                } else {
                    c.open = c.lib.Get<OpenFn>("TC_OpenDisk");
                    c.close = c.lib.Get<CloseFn>("TC_CloseDisk");
                    c.lastErr = c.lib.Get<LastErrFn>("TC_GetLastErr");
                    rc = c.open && c.close && c.lastErr ? bodies[i](c) : 92;
                }
                together();  // a child that failed early still lets the others go
                c.lib.Unload();  // the disk's lock file goes with the library
                std::fflush(stderr);
                ::_exit(rc);
            }
            pids.push_back(pid);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        for (std::size_t i = 0; i < bodies.size(); ++i)
            if (::read(ready[0], &byte, 1) != 1) break;
        const std::string start(bodies.size(), 'g');
        EXPECT_EQ(::write(go[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
        ::close(go[1]);
        ::close(ready[0]);
        std::vector<int> results;
        for (const pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        return results;
    }

    static skp::test::EmulatorProcess* process_;
    static std::string startError_;
    std::string logs_;
};

skp::test::EmulatorProcess* DiskLockAcrossProcesses::process_ = nullptr;
std::string DiskLockAcrossProcesses::startError_;

constexpr int kRounds = 1500;

// One process asks the RTC module for its key state while another asks for
// randoms: each export is a request and the read of its answer, and a key
// state answer is always the same.
TEST_F(DiskLockAcrossProcesses, RtcAnswersNeverCrossBetweenProcesses) {
    const auto keyState = [](Child& c) {
        auto query = c.lib.Get<TextFn>("TC_QueryRTCKeyState");
        char out[1024] = {};
        if (!query || c.open(0, out) != 0) return 93;
        c.together();
        std::string first;
        int wrong = 0;
        for (int i = 0; i < kRounds; ++i) {
            std::memset(out, 0, sizeof out);
            if (query(0, out) != 0) {
                std::fprintf(stderr, "key state round %d: failed, %s\n", i, c.LastErr().c_str());
                return 1;
            }
            if (i == 0) first = out;
            else if (first != out && wrong++ == 0)
                std::fprintf(stderr, "key state round %d: '%s', not '%s'\n", i, out, first.c_str());
        }
        if (wrong) std::fprintf(stderr, "%d of %d key state answers were another process's\n", wrong, kRounds);
        return wrong ? 1 : 0;
    };
    const auto randoms = [](Child& c) {
        auto random = c.lib.Get<TextFn>("TC_GetRTCRand");
        char out[1024] = {};
        if (!random || c.open(0, out) != 0) return 93;
        c.together();
        for (int i = 0; i < kRounds; ++i) {
            if (random(0, out) != 0 || std::strlen(out) != 32) {
                std::fprintf(stderr, "random round %d: '%s', %s\n", i, out, c.LastErr().c_str());
                return 1;
            }
        }
        return 0;
    };
    EXPECT_EQ(RunTogether({keyState, randoms}), (std::vector<int>{0, 0}));
    EXPECT_TRUE(std::filesystem::is_empty(logs_ + "/.local/state/kavro_skp/locks"));
}

// Two processes issue invoices on one disk and read each back by its code
// and number: each finds its own invoice there, with the codes it was given.
TEST_F(DiskLockAcrossProcesses, EachProcessReadsBackTheInvoicesItIssued) {
    const auto issuer = [](char who) {
        return [who](Child& c) {
            auto select = c.lib.Get<TypeFn>("TC_SelectInvoType");
            auto makeout = c.lib.Get<MakeoutFn>("TC_MakeoutInvo");
            auto detail = c.lib.Get<DetailFn>("TC_ReadInvoDetail");
            std::vector<char> out(1 << 20);
            if (!select || !makeout || !detail || c.open(0, out.data()) != 0) return 93;
            c.together();  // the type is the process's own choice, made after every open
            if (select(2) != 0) return 94;
            for (int i = 0; i < 60; ++i) {
                skp::test::InvoiceText text;  // type 2: a 20-character short code, a 144-character long one
                char closing[17];
                std::snprintf(closing, sizeof closing, "process %c #%03d", who, i);
                text.closing = closing;
                const std::string in = text.Text();
                std::memset(out.data(), 0, 256);
                if (makeout(1, 0, in.c_str(), out.data()) != 0) {
                    std::fprintf(stderr, "%c issue %d: failed, %s\n", who, i, c.LastErr().c_str());
                    return 1;
                }
                const std::string result = out.data();
                if (result.size() < 198) {
                    std::fprintf(stderr, "%c issue %d: result '%s'\n", who, i, result.c_str());
                    return 1;
                }
                const std::string body = text.Decoded(result.substr(164, 12), result.substr(176, 8),
                                                      result.substr(0, 20), result.substr(20, 144));
                const std::string key = result.substr(164, 20) + "ABCD";
                std::strcpy(out.data(), "untouched");
                if (detail(0, 0, key.c_str(), out.data()) != 0) {
                    std::fprintf(stderr, "%c read %d: failed, %s\n", who, i, c.LastErr().c_str());
                    return 1;
                }
                const std::string read = out.data();
                if (read.size() < body.size() || read.compare(read.size() - body.size(), body.size(), body) != 0) {
                    std::fprintf(stderr, "%c invoice %d (%s): read back\n  %s\nnot\n  %s\n", who, i,
                                 key.c_str(), read.c_str(), body.c_str());
                    return 1;
                }
            }
            return 0;
        };
    };
    EXPECT_EQ(RunTogether({issuer('A'), issuer('B')}), (std::vector<int>{0, 0}));
}

}  // namespace
#endif  // _WIN32
