// The RTC channel and the module's random, key state and time block.
#include <cstring>

#include "rtc/rtc_frame.h"
#include "rtc_fixture.h"
#include "rtc_module.h"

using namespace skp;

namespace skp::test {
namespace {

// The lead works both ways: it goes in as the request's lead byte and comes back as the answer
// length, so it has to be set again before the next call.
TEST_F(RtcTest, OperateSendsLeadAndBodyAndReturnsTheAnswerLength) {
    for (unsigned char type : {0, 1}) {
        Open(type);
        unsigned char request[7] = {'G', 'E', 'T', 'R', 'N', 'D', 0x0D};
        unsigned char lead = 0x21;
        unsigned char answer[256] = {};
        ASSERT_EQ(TC_RTCOperate(type, 7, request, &lead, answer), 0) << LastErr();
        const auto& random = (type == 0 ? State1() : State2()).rtc.lastRandom;
        ASSERT_EQ(lead, 16);
        EXPECT_EQ(std::vector<unsigned char>(answer, answer + 16), random);
        const auto sent = RtcRequests().back();
        EXPECT_EQ(sent.lead, 0x21);
        EXPECT_EQ(sent.body, std::vector<unsigned char>(request, request + 7));
    }

    // 300 bytes: the lead byte keeps the low byte of the length, 44 bytes are copied.
    std::vector<unsigned char> longAnswer(300);
    // Byte i holds i modulo 256. 300 is 256 + 44, so the copy ends after index 43, and a 43 found
    // there shows that it began with the first byte of the module's answer.
    for (std::size_t i = 0; i < longAnswer.size(); ++i) longAnswer[i] = static_cast<unsigned char>(i);
    moduleAnswer = longAnswer;
    unsigned char body[1] = {0x0D};
    unsigned char lead = 0x22;
    unsigned char answer[256];
    // 0xEE marks what the call did not write: a copy one byte too long would leave 44 in
    // answer[44].
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_EQ(TC_RTCOperate(0, 1, body, &lead, answer), 0);
    EXPECT_EQ(lead, 44);
    EXPECT_EQ(answer[43], 43);
    EXPECT_EQ(answer[44], 0xEE);
}

TEST_F(RtcTest, OperateRefusesBadArgumentsClosedDisksAndReportsDeviceFailures) {
    unsigned char body[1] = {0x0D};
    unsigned char lead = 0x22;
    unsigned char answer[256] = {};
    // A marker: the refusals with -3 and -2 below must leave the last error as it was.
    g_lastError = 0x1234;
    EXPECT_EQ(TC_RTCOperate(2, 1, body, &lead, answer), -3);
    EXPECT_EQ(lead, 0x22);
    EXPECT_EQ(TC_RTCOperate(0, 1, nullptr, &lead, answer), -3);
    EXPECT_EQ(TC_RTCOperate(0, 1, body, nullptr, answer), -3);
    // The arguments are good here, so the closed disk decides the result. The bad arguments above
    // were refused before the disk was looked at.
    EXPECT_EQ(TC_RTCOperate(0, 1, body, &lead, answer), -2);
    EXPECT_EQ(g_lastError, 0x1234u);
    EXPECT_TRUE(RtcRequests().empty());

    Open(1);
    // 0xBB carries the request to the second disk and 0x8B reads the answer, so the first rule
    // fails the call at its first step and the second rule the next call at its second. The disk's
    // status appears as 09 followed by its four hex digits.
    skp::emu::FaultRule rule;
    rule.opcode = 0xBB;
    rule.status = 0x6A80;
    State2().faults.Add(rule);
    EXPECT_EQ(TC_RTCOperate(1, 1, body, &lead, answer), -1);
    EXPECT_EQ(LastErr(), "096a80");
    EXPECT_EQ(lead, 0x22);
    // The read answer failing.
    rule.opcode = 0x8B;
    rule.status = 0x6F01;
    State2().faults.Add(rule);
    EXPECT_EQ(TC_RTCOperate(1, 1, body, &lead, answer), -1);
    EXPECT_EQ(LastErr(), "096f01");
}

TEST_F(RtcTest, RandomAndKeyState) {
    Open(0);
    char random[64] = {};
    ASSERT_EQ(TC_GetRTCRand(0, random), 0);
    EXPECT_EQ(std::string(random), Hex(State1().rtc.lastRandom));

    // A short answer still gives 32 characters; the rest is zero.
    moduleAnswer = std::vector<unsigned char>{0xAB, 0xCD};
    ASSERT_EQ(TC_GetRTCRand(0, random), 0);
    EXPECT_EQ(std::string(random), "ABCD" + std::string(28, '0'));
    EXPECT_EQ(TC_GetRTCRand(1, random), -2);
    EXPECT_EQ(TC_GetRTCRand(2, random), -3);

    char state[600] = "x";
    ASSERT_EQ(TC_QueryRTCKeyState(0, state), 0);
    ASSERT_EQ(std::strlen(state), 68u);  // the module's 34 bytes
    // Byte 1 of the state, characters 2 and 3 of the text, tells whether the key is there: 220001
    // without it, 220101 with it.
    EXPECT_EQ(std::string(state, 6), "220001");
    State1().rtc.keyPresent = true;
    ASSERT_EQ(TC_QueryRTCKeyState(0, state), 0);
    EXPECT_EQ(std::string(state, 6), "220101");
    EXPECT_EQ(RtcRequests().back().body, std::vector<unsigned char>{0x0D});
    EXPECT_EQ(RtcRequests().back().lead, 0x22);

    // The text is emptied even when the type is refused, so an old state cannot be taken for a
    // fresh answer.
    std::strcpy(state, "old");
    EXPECT_EQ(TC_QueryRTCKeyState(2, state), -3);
    EXPECT_STREQ(state, "");
    EXPECT_EQ(TC_QueryRTCKeyState(1, state), -2);
}

// The block is bound to a random of the first module. The get therefore asks that module for one
// and passes it to the second, and the set hands the resulting block back to the first.
TEST_F(RtcTest, TimeBlockMovesFromTheSecondToTheFirstGenerationModule) {
    char block[128] = {};
    EXPECT_EQ(TC_GetRTCTime(block), -2);
    Open(0);
    EXPECT_EQ(TC_GetRTCTime(block), -2);  // both must be open
    Open(1);
    EXPECT_TRUE(RtcRequests().empty());

    ASSERT_EQ(TC_GetRTCTime(block), 0) << LastErr();
    ASSERT_EQ(std::strlen(block), 64u);
    // The request to the second module carries the first module's random.
    const auto sent = RtcRequests().back();
    EXPECT_EQ(sent.lead, 0x40);
    // 22 bytes: 5 for the command, 16 for the random and 1 for the closing 0x0D.
    ASSERT_EQ(sent.body.size(), 22u);
    EXPECT_EQ(std::string(sent.body.begin(), sent.body.begin() + 5), "GETTB");
    EXPECT_EQ(std::vector<unsigned char>(sent.body.begin() + 5, sent.body.begin() + 21), State1().rtc.lastRandom);
    EXPECT_EQ(sent.body[21], 0x0D);
    const auto expected = skp::emu::RtcTimeBlock(State2().Clock(), State1().rtc.lastRandom);
    EXPECT_EQ(std::string(block), Hex(expected, false));

    ASSERT_EQ(TC_SetRTCTime(block), 0) << LastErr();
    EXPECT_EQ(State1().rtc.timeBlock, expected);
    const auto frame = RtcRequests().back();
    EXPECT_EQ(frame.lead, 0x02);
    ASSERT_EQ(frame.body.size(), 64u);
    EXPECT_EQ(frame.body[0], 0x80);
    EXPECT_EQ(std::string(frame.body.begin() + 1, frame.body.begin() + 6), "SETTB");
    EXPECT_TRUE(RtcFrameSumOk(frame.body.data()));
}

TEST_F(RtcTest, SetTimeRefusalsAndArguments) {
    std::string data(64, '0');
    EXPECT_EQ(TC_SetRTCTime(data.data()), -2);
    std::string tooLong(113, '0');
    // 113 characters are refused with -3 although the disk is closed, while 64 get -2 above: the
    // length is checked before the disk.
    EXPECT_EQ(TC_SetRTCTime(tooLong.data()), -3);
    EXPECT_EQ(TC_SetRTCTime(nullptr), -3);
    Open(0);
    EXPECT_EQ(TC_SetRTCTime(tooLong.data()), -3);
    EXPECT_TRUE(RtcRequests().empty());

    // A block not bound to the module's random: 'N' and reason 0x07.
    char random[33];
    ASSERT_EQ(TC_GetRTCRand(0, random), 0);
    EXPECT_EQ(TC_SetRTCTime(data.data()), -1);
    EXPECT_EQ(LastErr(), "09ff07");

    // 112 characters fill the frame up to the sum.
    std::string full(112, 'A');
    // The prepared answer lets a block pass that is not bound to the module's random, as only the
    // frame matters here. The 56 data bytes fill bytes 6 to 61, after 0x80 and SETTB, which leaves
    // bytes 62 and 63.
    moduleAnswer = std::vector<unsigned char>{'Y', 0};
    EXPECT_EQ(TC_SetRTCTime(full.data()), 0);
    const auto frame = RtcRequests().back().body;
    EXPECT_EQ(frame[61], 0xAA);
    EXPECT_TRUE(RtcFrameSumOk(frame.data()));
}

}  // namespace
}  // namespace skp::test
