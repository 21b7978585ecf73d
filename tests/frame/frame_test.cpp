// TC_OpenDisk, TC_CloseDisk and TC_GetLastErr against the in-process fake
// disk bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

using skp::test::FakeAnswer;
using skp::test::FakeDiskBus;
using skp::test::FakeRequest;

// The buffer is filled with 'X' first, so the returned text is right only if TC_GetLastErr writes
// its own terminator: leftover characters would break the comparisons.
std::string LastErr() {
    char out[32];
    std::memset(out, 'X', sizeof out);
    TC_GetLastErr(out);
    return out;
}

// The disk objects and g_lastError are globals of the process, so state left by one test would
// reach the next. SetUp gives both disks a fresh folder and clears the status; TearDown closes
// both and clears it again.
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_frame_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = std::string(tmpl) + "/";
        std::strcpy(g_diskV1.moduleFolder, base_.c_str());
        std::strcpy(g_diskV2.moduleFolder, base_.c_str());
        g_lastError = 0;
        bus_.paths = {skp::test::TaxDiskPath("dvq-01"), skp::test::TaxDiskPath("DVQ-02", "KAVRO")};
        // The two open answers have different lengths, 8 and 7 bytes, and both are longer than the
        // 6 bytes kept as the disk number. That lets a test tell the full answer from the stored
        // number and one generation from the other.
        bus_.handler = [](const FakeRequest& r) {
            if (r.opcode() == 0x01) return FakeAnswer::Ok({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xBB});
            if (r.opcode() == 0x81) return FakeAnswer::Ok({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
            return FakeAnswer::Ok();
        };
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the fake bus is still in place when the disks
        // close.
        g_diskV1.Close();
        g_diskV2.Close();
        g_lastError = 0;
        std::system(("rm -rf '" + base_ + "'").c_str());
    }

    FakeDiskBus bus_;
    // Declared after bus_ because it is built from it; members are destroyed in reverse order, so
    // it also goes first.
    skp::test::ScopedDiskBus use_{bus_};
    std::string base_;
};

TEST_F(Frame, OpensBothGenerations) {
    char out[256] = {};
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    // The caller gets the whole answer as hex, 8 bytes as 16 digits, while diskNumberText keeps
    // the first 6 bytes as 12 digits.
    EXPECT_STREQ(out, "112233445566AABB");
    EXPECT_STREQ(g_diskV1.diskNumberText, "112233445566");
    // Compared as bytes in memory: the number must be stored in the order the disk sent it,
    // whatever integer value that makes on this machine.
    EXPECT_EQ(std::memcmp(&g_diskV1.diskNumberHigh, "\x11\x22\x33\x44", 4), 0);
    EXPECT_EQ(std::memcmp(&g_diskV1.diskNumberLow, "\x55\x66", 2), 0);
    EXPECT_EQ(g_diskV1.selectedApp, 0);
    EXPECT_EQ(LastErr(), "00");

    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    EXPECT_STREQ(out, "01020304050607");
    EXPECT_STREQ(g_diskV2.diskNumberText, "010203040506");
    EXPECT_EQ(g_diskV2.selectedApp, 0);

    // The generations open their own disks with their own open commands.
    const auto reqs = bus_.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cdb[1], 0x01);
    EXPECT_EQ(reqs[0].handle, g_diskV1.Handle());
    EXPECT_EQ(reqs[1].cdb[1], 0x81);
    EXPECT_EQ(reqs[1].handle, g_diskV2.Handle());
    EXPECT_TRUE(reqs[1].receive);
    // The request asks for the full 65536 bytes, although this answer has 7.
    EXPECT_EQ(reqs[1].length, 65536u);
    EXPECT_EQ(bus_.OpenHandles().size(), 2u);

    // Closing generation 1 leaves generation 2 working.
    EXPECT_EQ(TC_CloseDisk(0), 0);
    EXPECT_FALSE(g_diskV1.IsOpen());
    // 0xFF marks that no application is selected; a successful open sets 0.
    EXPECT_EQ(g_diskV1.selectedApp, 0xFF);
    EXPECT_EQ(bus_.Requests().back().cdb[1], 0x02);
    EXPECT_FALSE(bus_.Requests().back().receive);
    EXPECT_TRUE(g_diskV2.IsOpen());
    EXPECT_EQ(TC_CloseDisk(1), 0);
    EXPECT_EQ(bus_.Requests().back().cdb[1], 0x82);
    EXPECT_TRUE(bus_.OpenHandles().empty());
}

TEST_F(Frame, ReopenClosesTheOldHandleFirst) {
    char out[256];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    const auto first = g_diskV1.Handle();
    // Drops the records of the first open, so that the indexes below count from the second one.
    bus_.ClearRecords();
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    const auto events = bus_.Events();
    ASSERT_GE(events.size(), 3u);
    // The disks are listed while the old handle is still open; it is closed before the new one is
    // opened.
    EXPECT_EQ(events[0], "list");
    EXPECT_EQ(events[1], "close " + std::to_string(first));
    // rfind with position 0 is a prefix test, so the rest of the event text is left open.
    EXPECT_EQ(events[2].rfind("open ", 0), 0u);
    EXPECT_EQ(bus_.OpenHandles().size(), 1u);
}

TEST_F(Frame, BadDiskTypeAndNoDisk) {
    char out[8] = "keep";
    // A nonzero status and the text "keep" are set beforehand, so that a refused call that writes
    // to either one shows up.
    g_lastError = 0x9002;
    EXPECT_EQ(TC_OpenDisk(2, out), -3);
    EXPECT_EQ(TC_CloseDisk(7), -3);
    EXPECT_STREQ(out, "keep");
    EXPECT_TRUE(bus_.Events().empty());  // nothing touched

    // The bus still lists one path, but its second part does not match, so the search ends without
    // a disk and gives -1.
    bus_.paths = {skp::test::TaxDiskPath("dvq-01", "holvarin")};
    EXPECT_EQ(TC_OpenDisk(0, out), -1);
    EXPECT_EQ(g_lastError, 0x9002u);  // unchanged
    EXPECT_STREQ(out, "keep");
    // There is still no matching disk, yet the result is -3 and not -1: the null check comes
    // before the search.
    EXPECT_EQ(TC_OpenDisk(0, nullptr), -3);
}

TEST_F(Frame, CloseOfANeverOpenedDisk) {
    // The close is refused without sending a request; status 2 reads as "090002".
    EXPECT_EQ(TC_CloseDisk(0), -1);
    EXPECT_EQ(LastErr(), "090002");
    EXPECT_TRUE(bus_.Requests().empty());
}

// Each thread reads the status of its own last call; a thread that has made
// none reads the process's last status.
TEST_F(Frame, LastStatusIsPerThread) {
    char out[256] = {};
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    ASSERT_EQ(LastErr(), "00");
    std::string other, fresh;
    // Joined at once, so the failed close is finished, and is the process's latest status, before
    // the next checks run.
    std::thread([&] {
        EXPECT_EQ(TC_CloseDisk(1), -1);  // never opened: status 2
        other = LastErr();
    }).join();
    EXPECT_EQ(other, "090002");
    EXPECT_EQ(LastErr(), "00");  // this thread's own last call
    std::thread([&] { fresh = LastErr(); }).join();
    EXPECT_EQ(fresh, "090002");  // no call of its own: the process's last

    // Both at once: each thread's reading right after its call is its own.
    std::atomic<int> wrong{0};
    // One thread keeps failing on the closed generation 2 (status 2), the other keeps succeeding
    // on the open generation 1 (status 0). With one shared status, either could read the other's
    // result between its call and LastErr, and `wrong` would count it.
    auto loop = [&](bool fails) {
        char text[256] = {};
        for (int i = 0; i < 200; ++i) {
            if (fails) {
                TC_CloseDisk(1);
            } else {
                TC_GetCurStatus(0, text);
            }
            if (LastErr() != (fails ? "090002" : "00")) ++wrong;
        }
    };
    std::thread a(loop, true), b(loop, false);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

// Failures on the way to the disk get small codes of their own, 3 for a failed control call and 4
// for an answer of 70000 bytes where 65536 were asked for. A status from the disk, such as 0x9001,
// is kept as it is. The return value is -1 in each of these cases.
TEST_F(Frame, TransportAndDeviceFailures) {
    char out[256] = "keep";
    struct Case {
        FakeAnswer answer;
        std::uint32_t expected;
    } cases[] = {
        {FakeAnswer::ControlFails(), 3},
        {FakeAnswer::OverLong(70000), 4},
        {FakeAnswer::Status(0x9001), 0x9001},
    };
    for (auto& c : cases) {
        // A queued answer is used for the next request in place of the handler's.
        bus_.Queue(c.answer);
        EXPECT_EQ(TC_OpenDisk(0, out), -1);
        EXPECT_EQ(g_lastError, c.expected);
        EXPECT_TRUE(g_diskV1.IsOpen());  // the handle stays open
        EXPECT_STREQ(out, "keep");
    }
    // No sense data: status 0, whatever the SCSI status byte.
    auto noSense = FakeAnswer::NoSense(0x02);
    noSense.data = {1, 2, 3, 4, 5, 6};
    bus_.Queue(noSense);
    EXPECT_EQ(TC_OpenDisk(0, out), 0);
    EXPECT_STREQ(out, "010203040506");

    // A failed close leaves the disk open.
    bus_.Queue(FakeAnswer::Status(0x9100));
    EXPECT_EQ(TC_CloseDisk(0), -1);
    EXPECT_EQ(LastErr(), "099100");
    EXPECT_TRUE(g_diskV1.IsOpen());
}

TEST_F(Frame, ShortOpenAnswerPadsTheDiskNumber) {
    // Two bytes give the caller "ABCD", but the stored number keeps its fixed width of 12 digits,
    // filled with zeros on the right.
    bus_.Queue(FakeAnswer::Ok({0xAB, 0xCD}));
    char out[256];
    EXPECT_EQ(TC_OpenDisk(1, out), 0);
    EXPECT_STREQ(out, "ABCD");
    EXPECT_STREQ(g_diskV2.diskNumberText, "ABCD00000000");
}

// Every disk shape of the export frame: its checks first (their result
// ends the call), then the DiskType, then the open test, then the body on
// the disk object of that generation.
TEST_F(Frame, ExportShapesCheckInOrderAndPickTheGeneration) {
    char out[256];
    // With one generation open and the other closed, the same body can be tried against both
    // states without opening or closing in between.
    ASSERT_EQ(TC_OpenDisk(1, out), 0);  // generation 2 open, generation 1 closed
    const CTaxDisk* seen = nullptr;
    int checksRun = 0;
    // The results 5 and 7 differ from the frame's own -2 (closed) and -3 (bad type), so the return
    // value alone tells which stage ended the call. `seen` tells which disk object the body got;
    // the generic parameter lets one lambda serve both generations.
    const auto body = [&](auto& disk) {
        seen = &disk;
        return 5;
    };
    const auto failing = [&] {
        ++checksRun;
        return 7;
    };
    const auto passing = [&] {
        ++checksRun;
        return 0;
    };
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        const CTaxDisk* disk;  // where the body ran, or nullptr
        int checks;            // checks run
    } cases[] = {
        {"checks win over a bad type", [&] { return ExportOnDisk(9, failing, body); }, 7, nullptr, 1},
        {"checks win over a closed disk", [&] { return ExportOnV1(failing, body); }, 7, nullptr, 1},
        {"bad type", [&] { return ExportOnDisk(2, passing, body); }, -3, nullptr, 1},
        {"closed generation 1", [&] { return ExportOnDisk(0, passing, body); }, -2, nullptr, 1},
        {"closed, one generation", [&] { return ExportOnV1(body); }, -2, nullptr, 0},
        {"open generation 2", [&] { return ExportOnDisk(1, passing, body); }, 5, &g_diskV2, 1},
        {"open, one generation", [&] { return ExportOnV2(body); }, 5, &g_diskV2, 0},
        {"no open test", [&] { return ExportOnDiskAnyState(0, body); }, 5, &g_diskV1, 0},
        {"no open test, one generation", [&] { return ExportOnV2AnyState(passing, body); }, 5, &g_diskV2, 1},
    };
    for (const auto& c : cases) {
        // Reset for each case, or a body that ran in an earlier case would hide one that did not
        // run in this one.
        seen = nullptr;
        checksRun = 0;
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(seen, c.disk) << c.name;
        EXPECT_EQ(checksRun, c.checks) << c.name;
    }
}

// An exception escaping anywhere in a frame is a refused call (-3), the same
// for every shape; a frame without a result swallows it.
TEST_F(Frame, ExportShapesRefuseAnEscapedException) {
    char out[256];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    // The return type is spelled out because a lambda that only throws would deduce void, and so
    // count as a frame without a result.
    const auto throwing = []() -> int { throw std::bad_alloc(); };
    const auto throwingBody = [](auto&) -> int { throw std::runtime_error("body"); };
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"no disk", [&] { return Export(throwing); }},
        {"checks", [&] { return ExportOnDisk(0, throwing, throwingBody); }},
        {"either generation", [&] { return ExportOnDisk(1, throwingBody); }},
        {"generation 1", [&] { return ExportOnV1(throwingBody); }},
        {"generation 2", [&] { return ExportOnV2(throwingBody); }},
        {"no open test", [&] { return ExportOnDiskAnyState(0, throwingBody); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), -3) << c.name;
    bool ran = false;
    // This lambda returns void, so there is no -3 to check. `ran` shows that the body was entered,
    // and reaching the next line shows that the exception did not get out.
    Export([&] {
        ran = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(ran);
}

// An allocation failure on the way to the disk is the same refused call in
// the exports, opening and closing included (they answered -1 before).
TEST_F(Frame, ExportsRefuseAnAllocationFailureOnTheWay) {
    char out[256];
    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    ASSERT_EQ(TC_OpenDisk(1, out), 0);
    // Set after both opens, which need working answers. From here the exception starts inside the
    // bus, below the export, so it has to pass through the disk code before the frame turns it
    // into -3.
    bus_.handler = [](const FakeRequest&) -> FakeAnswer { throw std::bad_alloc(); };
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"TC_GetCurStatus", [&] { return TC_GetCurStatus(0, out); }},
        {"TC_GetClock", [&] { return TC_GetClock(1, out); }},
        {"TC_QueryAllInvoType", [&] { return TC_QueryAllInvoType(out); }},
        {"TC_ReadSKPDataIndex", [&] { return TC_ReadSKPDataIndex(out); }},
        {"TC_GetRTCRand", [&] { return TC_GetRTCRand(0, out); }},
        {"TC_CloseDisk", [&] { return TC_CloseDisk(0); }},
        {"TC_OpenDisk", [&] { return TC_OpenDisk(1, out); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), -3) << c.name;
}

TEST(LastStatus, KeptForDeviceAndProxyResults) {
    struct Case {
        std::uint32_t status;
        int device;
        int proxy;
    } cases[] = {{0, 0, 0}, {0x9000, -1, -4}, {0x80020005, -1, -4}};
    for (const auto& c : cases) {
        // Starts from 1, a value not in the table, so that storing 0 is seen as a write too.
        g_lastError = 1;
        // Both functions keep the full 32-bit status and differ in what they return for a nonzero
        // one: -1 for a device, -4 for the proxy.
        EXPECT_EQ(StoreResult(c.status), c.device);
        EXPECT_EQ(g_lastError, c.status);
        g_lastError = 1;
        EXPECT_EQ(StoreProxyResult(c.status), c.proxy);
        EXPECT_EQ(g_lastError, c.status);
    }
    g_lastError = 0;
}

// The values with a nonzero top byte print as eight hex digits, leading zero included; the smaller
// nonzero ones print as "09" and four lowercase digits. Those four fit a remainder by 0xFFFF:
// 0xFFFF gives 0000 and 0x10000 gives 0001, where a 16-bit mask would give ffff and 0000.
TEST(LastErr, Texts) {
    struct Case {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "00"},           {0x80020005, "80020005"}, {0xF101, "09f101"}, {0xFFFF, "090000"},
        {0x10000, "090001"}, {2, "090002"},            {0x01000000, "01000000"},
    };
    for (const auto& c : cases) {
        // Assigning here also sets what this thread's LastErr reads, so no export has to fail
        // first.
        g_lastError = c.value;
        EXPECT_EQ(LastErr(), c.text) << std::hex << c.value;
    }
    // These tests have no fixture to clear the status for the next one.
    g_lastError = 0;
    TC_GetLastErr(nullptr);  // no crash
}

}  // namespace
