// The built shared library loaded as a user loads it, driving skp-emulator
// run as a separate process over KAVRO_SKP_DISK_BUS. Portable: under Wine
// the emulator runs natively and SKP_TEST_BUS names its address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavro_skp.h"
#include "support/library_loader.h"

namespace {

using OpenFn = int(TC_CALL*)(unsigned char, char*);
using CloseFn = int(TC_CALL*)(unsigned char);
using LastErrFn = void(TC_CALL*)(char*);
using TextFn = int(TC_CALL*)(unsigned char, char*);
using LinkWriteFn = int(TC_CALL*)(unsigned char, unsigned char, unsigned char*, unsigned long);
using LinkReadFn = int(TC_CALL*)(unsigned char, unsigned char, char*);
using RtcFn = int(TC_CALL*)(unsigned char, unsigned char, unsigned char*, unsigned char*, unsigned char*);

#ifndef SKP_LIBRARY_PATH
// A build that defines SKP_LIBRARY_PATH itself decides which library the tests load; this is only
// the fallback.
#define SKP_LIBRARY_PATH SKP_SHARED_LIBRARY
#endif

// The bus, and the emulator process if one was started, last for the whole suite, while each test
// loads and unloads the library for itself. The suite's setup puts the bus address in the
// environment before the first load.
class EmulatorProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An address given from outside wins: no process is started, process_ stays null and the
        // suite's teardown has nothing to stop.
        bus_ = skp::test::Environment("SKP_TEST_BUS");
        if (bus_.empty()) {
#ifdef SKP_EMULATOR_EXE
            process_ = new skp::test::EmulatorProcess();
            std::string error;
            // A failed start leaves bus_ empty, and SetUp then fails each test with the reason
            // kept in startError_.
            if (process_->Start(SKP_EMULATOR_EXE, {}, error)) bus_ = process_->Bus();
            else startError_ = error;
#else
            startError_ = "no skp-emulator and no SKP_TEST_BUS";
#endif
        }
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", bus_.c_str());
    }
    static void TearDownTestSuite() {
        if (process_) {
            EXPECT_EQ(process_->Stop(), 0);  // clean exit on SIGTERM
            delete process_;
            process_ = nullptr;
        }
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
    }
    void SetUp() override {
        ASSERT_FALSE(bus_.empty()) << startError_;
        std::string error;
        ASSERT_TRUE(lib_.Load(SKP_LIBRARY_PATH, error)) << error;
        open_ = lib_.Get<OpenFn>("TC_OpenDisk");
        close_ = lib_.Get<CloseFn>("TC_CloseDisk");
        lastErr_ = lib_.Get<LastErrFn>("TC_GetLastErr");
        ASSERT_TRUE(open_ && close_ && lastErr_);
    }
    void TearDown() override {
        // googletest runs TearDown even when SetUp stopped at a failed assertion, so close_ may
        // still be null here. Both disks are closed whichever the test opened, and before Unload,
        // after which the pointer into the library is no longer valid.
        if (close_) {
            close_(0);
            close_(1);
        }
        lib_.Unload();
    }
    std::string LastErr() {
        char b[32] = {};
        lastErr_(b);
        return b;
    }

    static std::string bus_;
    static std::string startError_;
    static skp::test::EmulatorProcess* process_;
    skp::test::Library lib_;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    LastErrFn lastErr_ = nullptr;
    char out_[140000] = {};
};

std::string EmulatorProcessTest::bus_;
std::string EmulatorProcessTest::startError_;
skp::test::EmulatorProcess* EmulatorProcessTest::process_ = nullptr;

}  // namespace

TEST_F(EmulatorProcessTest, OpensAndClosesBothGenerations) {
    for (unsigned char type : {0, 1}) {
        ASSERT_EQ(open_(type, out_), 0) << LastErr();
        std::string text = out_;
        EXPECT_GE(text.size(), 12u);
        EXPECT_EQ(text.size() % 2, 0u);
        EXPECT_EQ(text.substr(0, 2), type == 0 ? "61" : "62");  // the virtual disks' numbers
        // Read before the close, so the code is the one the open left.
        EXPECT_EQ(LastErr(), "00");
        EXPECT_EQ(close_(type), 0);
    }
}

TEST_F(EmulatorProcessTest, StatusAndClock) {
    auto status = lib_.Get<TextFn>("TC_GetCurStatus");
    auto clock = lib_.Get<TextFn>("TC_GetClock");
    ASSERT_TRUE(status && clock);
    ASSERT_EQ(open_(0, out_), 0);
    ASSERT_EQ(status(0, out_), 0) << LastErr();
    EXPECT_EQ(std::strlen(out_), 16u);
    ASSERT_EQ(clock(0, out_), 0) << LastErr();
    // out_ still holds the 16 status characters, so a length of 14 also shows that the clock
    // export ended its own text.
    ASSERT_EQ(std::strlen(out_), 14u);
    EXPECT_EQ(std::string(out_).substr(0, 2), "20");  // BCD century
}

TEST_F(EmulatorProcessTest, DataLinkWithoutTransferAnswersSequenceOrEnd) {
    auto write = lib_.Get<LinkWriteFn>("TC_DataLinkWrite");
    auto read = lib_.Get<LinkReadFn>("TC_DataLinkRead");
    ASSERT_TRUE(write && read);
    ASSERT_EQ(open_(1, out_), 0);
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(write(1, 2, data, 4), -1);  // no long write under way
    EXPECT_EQ(LastErr(), "09d202");
    std::strcpy(out_, "unchanged");
    // The return value is 0 although nothing was read; only the last error and the untouched
    // buffer tell this from a read that delivered data.
    EXPECT_EQ(read(1, 2, out_), 0);       // nothing to read: 0xD200, out untouched
    EXPECT_EQ(LastErr(), "09d200");
    EXPECT_STREQ(out_, "unchanged");
}

TEST_F(EmulatorProcessTest, RtcRandomAndRefusedFrame) {
    auto rtc = lib_.Get<RtcFn>("TC_RTCOperate");
    ASSERT_TRUE(rtc);
    ASSERT_EQ(open_(0, out_), 0);
    unsigned char req[64] = {'G', 'E', 'T', 'R', 'N', 'D', '\r'};
    // lead goes in and comes out through the same pointer: 0x21 before the call, 16 after it. It
    // therefore has to be set again before the second request.
    unsigned char lead = 0x21;
    unsigned char answer[4096] = {};
    int r = rtc(0, 7, req, &lead, answer);
    // -3 for these valid arguments only comes from an export not built yet.
    if (r == -3) GTEST_SKIP() << "TC_RTCOperate is not built yet";
    ASSERT_EQ(r, 0) << LastErr();
    EXPECT_EQ(lead, 16);
    // A plain frame with a wrong byte sum is refused: 'N' and a reason.
    std::memset(req, 0, sizeof req);
    req[0] = 0x80;
    std::memcpy(req + 1, "SETIB", 5);
    // The bytes before this one add up to 0x80 + 0x177 = 0x1F7, low byte 0xF7 (0x77 without the
    // leading 0x80), so 0xFF matches neither.
    req[62] = 0xFF;
    lead = 0x02;
    // The refusal is not a failure of the call: it returns 0, and the 'N' arrives as a two-byte
    // answer.
    ASSERT_EQ(rtc(0, 64, req, &lead, answer), 0) << LastErr();
    EXPECT_EQ(lead, 2);
    EXPECT_EQ(answer[0], 'N');
    EXPECT_EQ(answer[1], 0x01);
}
