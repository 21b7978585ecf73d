// Exports of both generations and proxy requests called from 16 threads at
// once against the virtual disks and proxy: every answer must be the one the
// same call gives when it runs alone (a thread must never read the answer
// of another thread's command), and the ThreadSanitizer build of this
// program must end without a report. The loops are bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace {

using skp::test::Arg;
using skp::test::FakeAnswer;
using skp::test::FakeRequest;

constexpr int kThreads = 16;
constexpr int kRounds = 12;

struct Outcome {
    int result = 0;
    std::string text;
    bool operator==(const Outcome& o) const { return result == o.result && text == o.text; }
};

class Threads : public skp::test::VirtualRigTest {
protected:
    void SetUp() override {
        StartDisks(1, 2);
        FixClock();
        ASSERT_NO_FATAL_FAILURE(StartProxy("threads_test", KeyTable(3, 9)));
        Open(0);
        Open(1);
        ASSERT_EQ(TC_SelectInvoType(2), 0) << skp::test::LastErr();
    }

    // The rig's own Serve counts commands in a plain int; here the disks are
    // asked directly (each disk serialises its own state).
    FakeAnswer Serve(const FakeRequest& r) override {
        skp::emu::VirtualTaxDisk& d = r.opcode() >= 0x80 ? *disk2 : *disk1;
        const skp::emu::Reply rep = d.Execute(r.cdb.data(), r.cdb.size(), r.receive, r.data, r.length);
        if (rep.transportFailure) return FakeAnswer::ControlFails();
        FakeAnswer a = FakeAnswer::Status(rep.status);
        if (r.receive) {
            a.reported = static_cast<std::uint32_t>(rep.data.size());
            a.data = rep.data;
            if (a.data.size() > r.length) a.data.resize(r.length);
        }
        return a;
    }
};

// Calls whose answer does not depend on what other threads do; each pairs
// with a call that sends the same or a clashing command sequence.
std::vector<std::function<Outcome()>> Calls() {
    auto withOut = [](std::size_t room, auto call) {
        return [room, call] {
            std::vector<char> out(room, '\0');
            Outcome o;
            o.result = call(out.data());
            o.text = out.data();
            return o;
        };
    };
    return {
        // The RTC request and the reading of its answer.
        withOut(600, [](char* out) { return TC_QueryRTCKeyState(0, out); }),
        withOut(600, [](char* out) { return TC_QueryRTCKeyState(1, out); }),
        // Another RTC request whose answer (a fresh random) is only measured.
        withOut(600, [](char* out) {
            const int r = TC_GetRTCRand(0, out);
            const std::size_t n = std::strlen(out);
            std::snprintf(out, 600, "%zu", n);
            return r;
        }),
        withOut(4096, [](char* out) { return TC_GetCurStatus(0, out); }),
        withOut(4096, [](char* out) { return TC_GetCurStatus(1, out); }),
        withOut(4096, [](char* out) { return TC_GetDiskVersion(0, out); }),
        withOut(4096, [](char* out) { return TC_GetDiskVersion(1, out); }),
        withOut(4096, [](char* out) { return TC_QuerySpace(0, out); }),
        withOut(4096, [](char* out) { return TC_QuerySpace(1, out); }),
        // A chunked read of the cached template.
        withOut(1 << 18, [](char* out) { return TC_QueryCurInvoTemp(out); }),
        withOut(1 << 16, [](char* out) { return TC_QueryAllInvoType(out); }),
        // Selecting the type already selected rewrites the cached template
        // and type information that the template query reads.
        withOut(16, [](char*) { return TC_SelectInvoType(2); }),
        // Proxy requests: the connection, its randoms and the verification.
        withOut(256, [](char* out) {
            Arg disk("611234000001");
            return TC_QueryState(*disk, out);
        }),
        withOut(4096, [](char* out) {
            Arg key("3000"), disk("611234000001"), data("00112233445566778899AABBCCDDEEFF"), factor("AB12");
            return TC_DataEncrypt(*key, *disk, *data, *factor, out);
        }),
        // Ends the connection under the other threads' requests.
        withOut(16, [](char*) {
            TC_DisconnectProxy();
            return 0;
        }),
    };
}

TEST_F(Threads, EveryAnswerIsTheOneTheCallGivesAlone) {
    const auto calls = Calls();
    std::vector<Outcome> alone;
    for (const auto& call : calls) alone.push_back(call());
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(alone[i].result, 0) << "call " << i;

    std::atomic<int> wrong{0};
    std::vector<std::string> firstWrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(t) * 5 + static_cast<std::size_t>(round)) % calls.size();
                    const Outcome o = calls[i]();
                    if (o == alone[i]) continue;
                    if (wrong++ == 0 || firstWrong[t].empty())
                        firstWrong[t] = "call " + std::to_string(i) + ": " + std::to_string(o.result) + " '" +
                                        o.text.substr(0, 80) + "' instead of '" + alone[i].text.substr(0, 80) + "'";
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string detail;
    for (const auto& w : firstWrong)
        if (!w.empty()) detail += w + "\n";
    EXPECT_EQ(wrong.load(), 0) << detail;
}

// The case met in the field: one thread asks for the RTC module's random
// while another asks for its key state, on the same disk; each is an RTC
// request followed by the reading of its answer.
TEST_F(Threads, TwoThreadsOnOneDiskNeverReadEachOthersAnswers) {
    char alone[600] = {};
    ASSERT_EQ(TC_QueryRTCKeyState(0, alone), 0);
    std::atomic<int> wrong{0};
    std::thread randoms([&] {
        char out[600];
        for (int i = 0; i < 300; ++i)
            if (TC_GetRTCRand(0, out) != 0 || std::strlen(out) != 32) ++wrong;
    });
    std::thread states([&] {
        char out[600];
        for (int i = 0; i < 300; ++i)
            if (TC_QueryRTCKeyState(0, out) != 0 || std::strcmp(out, alone) != 0) ++wrong;
    });
    randoms.join();
    states.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Each thread reads the status of its own last call, whatever the other
// threads' calls store meanwhile: one thread's commands succeed (status 0),
// the other's are refused by the disk (a type it does not hold).
TEST_F(Threads, EachThreadReadsItsOwnLastStatus) {
    char out[4096] = {};
    ASSERT_NE(TC_SelectInvoType(99), 0);
    const std::string refused = skp::test::LastErr();
    ASSERT_NE(refused, "00");
    ASSERT_EQ(TC_GetCurStatus(0, out), 0);
    ASSERT_EQ(skp::test::LastErr(), "00");
    std::atomic<int> wrong{0};
    std::thread good([&] {
        char text[4096];
        for (int i = 0; i < 2000; ++i)
            if (TC_GetCurStatus(0, text) != 0 || skp::test::LastErr() != "00") ++wrong;
    });
    std::thread bad([&] {
        for (int i = 0; i < 2000; ++i)
            if (TC_SelectInvoType(99) == 0 || skp::test::LastErr() != refused) ++wrong;
    });
    good.join();
    bad.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
