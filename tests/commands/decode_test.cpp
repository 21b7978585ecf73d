// What the commands with a local 1,024-byte buffer take out of the answer,
// and that every method hands the result back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "recording_disk.h"

namespace {

// Checks how command methods turn a scripted reply into their results, with no transport involved.
// The Recording disks take replies from the front of a queue, so the order of calls must match the
// order of the scripted replies; once the queue is empty, the fallback answers. The tests cover
// decoding into integers and the clock array, outputs kept on failure, copying into a caller's
// buffer, and results passed through unchanged.
TEST(LocalAnswers, WordClockAndCountAreDecoded) {
    RecordingV1 d1;
    RecordingV2 d2;
    // Bytes beyond the decoded width are ignored: the status word takes two of its three bytes,
    // the clock seven of nine. Integers are read high byte first, so 00 00 10 00 becomes 0x1000,
    // which is 4096.
    d1.replies = {{0, {0x00, 0xA5, 0xFF}}, {0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0, {0x00, 0x00, 0x10, 0x00}}};
    d2.replies = {{0, {0x12}}, {0, {0x20, 0x15}}, {0, {0x89, 0xAB, 0xCD, 0xEF, 0x01}}};
    std::uint16_t word = 0;
    unsigned char clock[7] = {};
    std::uint32_t count = 0;

    EXPECT_EQ(d1.GetCurStatus(word), 0u);
    EXPECT_EQ(word, 0x00A5);
    EXPECT_EQ(d1.GetClock(clock), 0u);
    EXPECT_EQ(std::vector<unsigned char>(clock, clock + 7), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d1.QuerySpace(count), 0u);
    EXPECT_EQ(count, 4096u);

    // Shorter answers leave zeros in the decoded positions.
    EXPECT_EQ(d2.GetCurStatus(word), 0u);
    // The single byte 0x12 lands in the high half and the absent low byte reads as zero, giving
    // 0x1200.
    EXPECT_EQ(word, 0x1200);
    EXPECT_EQ(d2.GetClock(clock), 0u);
    EXPECT_EQ(std::vector<unsigned char>(clock, clock + 7), (std::vector<unsigned char>{0x20, 0x15, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d2.QuerySpace(count), 0u);
    EXPECT_EQ(count, 0x89ABCDEFu);
    // For a receive, length holds the capacity offered to Execute, so this pins the local buffer
    // size of all three V2 calls.
    for (const auto& q : d2.requests) EXPECT_EQ(q.length, 1024u);
}

TEST(LocalAnswers, FailuresLeaveOutputsAsTheyWere) {
    RecordingV1 d;
    // Execute copies these nines into the receiving buffer before it returns 0x6A81, so a method
    // that decoded first and checked the status afterwards would change the outputs below.
    d.fallback = [](const RecordedRequest&) { return ScriptedReply{0x6A81, {9, 9, 9, 9, 9, 9, 9, 9}}; };
    std::uint16_t word = 0x1111;
    unsigned char clock[7] = {7, 7, 7, 7, 7, 7, 7};
    std::uint32_t count = 0x22222222;
    unsigned char out[8] = {};
    std::size_t n = sizeof out;
    EXPECT_EQ(d.GetCurStatus(word), 0x6A81u);
    EXPECT_EQ(d.GetClock(clock), 0x6A81u);
    EXPECT_EQ(d.QuerySpace(count), 0x6A81u);
    EXPECT_EQ(d.GetDiskVersion(out, n), 0x6A81u);
    EXPECT_EQ(word, 0x1111);
    EXPECT_EQ(clock[0], 7);
    EXPECT_EQ(count, 0x22222222u);
    EXPECT_EQ(n, sizeof out);
    EXPECT_EQ(out[0], 0);

    // An answer longer than the local buffer: the transport's 4 comes back as it is.
    RecordingV2 over;
    // One byte over the offered 1,024, so Execute returns 4 before it copies anything or looks at
    // the scripted status 0.
    over.replies = {{0, std::vector<unsigned char>(1025, 1)}};
    EXPECT_EQ(over.GetCurStatus(word), 4u);
    EXPECT_EQ(word, 0x1111);
}

// Disk version, challenge and last declaration date copy the received bytes,
// never more than the caller's buffer holds.
TEST(LocalAnswers, CopiedAnswersStayInsideTheCallersBuffer) {
    using Copy = std::uint32_t (*)(RecordingV1&, RecordingV2&, unsigned char*, std::size_t&);
    // Captureless lambdas convert to plain function pointers, which gives methods of both disk
    // classes one signature; each entry uses just one of the two disks.
    const Copy copies[] = {
        [](RecordingV1& d, RecordingV2&, unsigned char* o, std::size_t& n) { return d.GetDiskVersion(o, n); },
        [](RecordingV1& d, RecordingV2&, unsigned char* o, std::size_t& n) { return d.GetChallenge(4, o, n); },
        [](RecordingV1& d, RecordingV2&, unsigned char* o, std::size_t& n) { return d.LastDeclarationDate(o, n); },
        [](RecordingV1&, RecordingV2& d, unsigned char* o, std::size_t& n) { return d.GetDiskVersion(o, n); },
        [](RecordingV1&, RecordingV2& d, unsigned char* o, std::size_t& n) { return d.GetChallenge(4, o, n); },
    };
    // 300 bytes exceed the caller's 256. Execute would return 4 if it were offered only 256, so a
    // result of 0 also shows that the method receives into something larger and then cuts the
    // copy.
    const std::vector<unsigned char> longAnswer = Pattern(300);
    for (Copy copy : copies) {
        RecordingV1 d1;
        RecordingV2 d2;
        d1.replies = {{0, {1, 2, 3, 4, 5}}, {0, longAnswer}};
        d2.replies = {{0, {1, 2, 3, 4, 5}}, {0, longAnswer}};
        // The 16 extra bytes of 0xEE are a guard area: a write past the stated 256 shows up at
        // out[256].
        std::vector<unsigned char> out(256 + 16, 0xEE);
        std::size_t n = 256;
        EXPECT_EQ(copy(d1, d2, out.data(), n), 0u);
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(out[4], 5);
        EXPECT_EQ(out[5], 0xEE);
        // n is both capacity and result; the first call left 5 in it, so the full capacity has to
        // be restored.
        n = 256;
        EXPECT_EQ(copy(d1, d2, out.data(), n), 0u);
        EXPECT_EQ(n, 256u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 256, longAnswer.begin()));
        EXPECT_EQ(out[256], 0xEE);
    }
}

// Statuses and transport codes come back unchanged, from every shape of method.
TEST(Results, ReturnedUnchanged) {
    const std::uint32_t results[] = {2, 3, 4, 0x6A80, 0xD200, 0xD201};
    for (std::uint32_t want : results) {
        SCOPED_TRACE(want);
        RecordingV1 d1;
        RecordingV2 d2;
        // The empty answer keeps the length check out of play, so even the 4 comes from the script
        // here.
        d1.fallback = [want](const RecordedRequest&) { return ScriptedReply{want, {}}; };
        d2.fallback = d1.fallback;
        unsigned char buf[64] = {};
        std::size_t n = sizeof buf;
        const unsigned char key[6] = {}, sel[12] = {}, data[9] = {};
        EXPECT_EQ(d1.SelectTaxApp(1), want);
        EXPECT_EQ(d1.QueryAllInvoiceTypes(buf, n), want);
        EXPECT_EQ(d1.RequestInvoiceDetail(1, 2, data, 9), want);
        // The assignment restores n to 64 after earlier calls and yields n itself, so it can still
        // bind to a reference parameter.
        EXPECT_EQ(d1.ReadSkpDeclarationData(sel, 1, buf, n = sizeof buf), want);
        EXPECT_EQ(d2.ReadCtlData(key, 1, buf, n = sizeof buf), want);
        EXPECT_EQ(d2.DeleteCtlData(key, 1), want);
        EXPECT_EQ(d2.DataLinkWrite(3, data, 9), want);
    }
}

}  // namespace
