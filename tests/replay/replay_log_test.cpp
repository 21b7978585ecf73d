// The log as a recording: the lines that complete each request, read back
// by the replay's parser into what was sent and answered, and the replay's
// matching of commands against it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/bulk.h"
#include "device/tax_disk.h"
#include "log/skp_log.h"
#include "log/trace_tail.h"
#include "replay/log_replay.h"
#include "replay/proxy_replay.h"
#include "replay/replay_log.h"
#include "support/fake_disk_bus.h"

using namespace skp;
using namespace skp::emu::replay;
using skp::test::FakeAnswer;

namespace {

// Checks the log as a recording from both ends. The fixture drives the real transport over a fake
// disk bus and parses the file it wrote; other tests parse hand-written text or build LogCommand
// values directly. Parsed commands can be cut down by Select, and LogReplay serves them back one
// by one until a command differs. The last tests cover the pairing of proxy messages and the
// naming of exports in the call trace.
std::vector<unsigned char> Pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    // i * 31 alone repeats every 256 bytes; the i / 251 term breaks that, so a piece taken from
    // the wrong offset shows. With seed 1, byte 0 is 1 and byte 65536 is 6 (65536 / 251 = 261,
    // which is 5 modulo 256).
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + seed + i / 251);
    return v;
}

// The library's transport on a fake disk, writing its log into a folder of
// the test's own.
class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_replay_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = std::string(tmpl) + "/";
        // LogText builds the same path from base_ and this folder name, so the two have to change
        // together.
        SetFolder(base_.c_str(), "_skplog");
        std::strcpy(disk_.moduleFolder, base_.c_str());
        // The path has to be on the bus before OpenMatching looks for a disk.
        bus_.paths = {skp::test::TaxDiskPath("dvq-01")};
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    }
    void TearDown() override {
        // The disk is closed while the log and its folder still exist; the folder goes last.
        disk_.Close();
        CloseLogFiles();
        std::system(("rm -rf '" + base_ + "'").c_str());
    }
    std::string LogText() const {
        // The log is still open here, so the tests rely on its lines reaching the file as they are
        // written.
        std::ifstream in(DailyLogFileName(base_ + "_skplog"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ReplayLog Parsed() const {
        std::istringstream in(LogText());
        ReplayLog log;
        EXPECT_TRUE(ParseReplayLog(in, log));
        return log;
    }

    // The order of these members matters: use_ refers to bus_ and so comes after it, and on
    // destruction disk_ goes first, while the bus is still in place.
    std::string base_;
    skp::test::FakeDiskBus bus_;
    skp::test::ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
};

// Every piece of a long write and of a chunked read is in the log: the
// answers whole, so the parser gives back exactly the bytes that came; a
// long send its length and its first 2,048 bytes.
TEST_F(Recording, LongTransfersAreLoggedWhole) {
    // One full piece of 65,536 bytes and a rest of 5,000, so the write takes two commands.
    const std::vector<unsigned char> data = Pattern(65536 + 5000, 1);
    bus_.Queue(FakeAnswer::Status(0xD201));  // first piece taken
    // ZeroOrContinue lets the first piece be answered with 0xD201 as well as 0. No answer is
    // queued for the second piece, which gets the fake bus's own.
    ASSERT_EQ(WriteLong(disk_, 0x09, 0, data.data(), data.size(), FirstPieceAccept::ZeroOrContinue, 0x29), 0u);
    // A full piece, then a short one, then the status 0xD200 that ends the read: three commands,
    // which with the two writes make the five expected below.
    const std::vector<unsigned char> first = Pattern(65536, 2), second = Pattern(3000, 3);
    bus_.Queue(FakeAnswer::Ok(first));
    bus_.Queue(FakeAnswer::Ok(second));
    bus_.Queue(FakeAnswer::Status(0xD200));
    std::string text;
    // ReadLong takes its first request as a callable and supplies the buffer and length; that
    // length is the capacity of 65,536 found in the log.
    const FirstPieceRead firstPiece = [&](unsigned char* buffer, std::size_t& length) {
        const unsigned char op = 0x08, a = 0, b = 1;
        return disk_.ReceiveCommand(&op, &a, &b, buffer, length);
    };
    ASSERT_EQ(ReadLong(disk_, 0x28, firstPiece, text), 0u);

    const ReplayLog log = Parsed();
    ASSERT_EQ(log.commands.size(), 5u);
    EXPECT_TRUE(log.fullRecord);
    const LogCommand& w1 = log.commands[0];
    const LogCommand& w2 = log.commands[1];
    EXPECT_FALSE(w1.receive);
    EXPECT_EQ(w1.sent, std::vector<unsigned char>(data.begin(), data.begin() + 2048));
    EXPECT_EQ(w1.sendLength, 65536u);
    EXPECT_EQ(w1.result, 0xD201u);
    // The second command's data start at offset 65,536, and again the first 2,048 bytes are kept,
    // here out of 5,000.
    EXPECT_EQ(w2.sent, std::vector<unsigned char>(data.begin() + 65536, data.begin() + 65536 + 2048));
    EXPECT_EQ(w2.sendLength, 5000u);
    EXPECT_EQ(w2.block[15], 0);  // the last data-link piece
    const LogCommand& r1 = log.commands[2];
    EXPECT_TRUE(r1.receive);
    EXPECT_TRUE(r1.hasCapacity);
    EXPECT_EQ(r1.capacity, 65536u);
    EXPECT_EQ(r1.answer, first);
    EXPECT_EQ(log.commands[3].answer, second);
    EXPECT_EQ(log.commands[4].result, 0xD200u);
    // sendWhole is true even for the writes, whose sent holds 2,048 of 65,536 and of 5,000 bytes.
    // It does not promise that every byte is there; compare sent.size() with sendLength for that.
    for (const LogCommand& c : log.commands) EXPECT_TRUE(c.sendWhole && c.answerWhole);
}

// A failed receive keeps what the disk returned, an over-long answer its
// length; a masked send keeps its length and never a byte.
TEST_F(Recording, FailedAndMaskedRequestsKeepTheirAnswers) {
    const unsigned char op = 0x31, z = 0;
    unsigned char buf[8];
    std::size_t len = sizeof buf;
    bus_.Queue(FakeAnswer::Status(0x6A88, {0xAB, 0xCD}));
    disk_.ReceiveCommand(&op, &z, &z, buf, len);
    // The length is passed by reference and may have been changed by the call before, so the
    // capacity is set again.
    len = sizeof buf;
    // 300 bytes for a buffer of 8: the call fails with kTransportOverflow, and the log keeps 300
    // as wanted.
    bus_.Queue(FakeAnswer::OverLong(300));
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, buf, len), kTransportOverflow);
    // '8' is 0x38, so a leaked PIN would show as 3838 in the log's hex. 3,000 bytes is also past
    // the 2,048 that a plain send keeps, and the length must still be exact.
    const std::vector<unsigned char> pin(3000, '8');
    const unsigned char pinOp = 0x12;
    disk_.SendCommandMasked(&pinOp, &z, &z, pin.data(), pin.size());

    const std::string text = LogText();
    EXPECT_EQ(text.find("3838"), std::string::npos);
    const ReplayLog log = Parsed();
    ASSERT_EQ(log.commands.size(), 3u);
    EXPECT_EQ(log.commands[0].answer, (std::vector<unsigned char>{0xAB, 0xCD}));
    EXPECT_EQ(log.commands[0].result, 0x6A88u);
    EXPECT_EQ(log.commands[1].result, kTransportOverflow);
    EXPECT_EQ(log.commands[1].wanted, 300u);
    EXPECT_TRUE(log.commands[2].sendMasked);
    EXPECT_EQ(log.commands[2].sendLength, 3000u);
    EXPECT_TRUE(log.commands[2].sent.empty());
}

// A log written before the completing lines existed still reads; a line of
// 2,048 bytes may have been cut and is marked so.
TEST(ReplayLogParser, OldLogMarksWhatItLacks) {
    // 4,096 hex digits are 2,048 bytes, exactly the length at which a line may have been cut.
    const std::string hex2048(4096, 'A');
    std::istringstream in(
        "2024-05-17 10:00:00 00000abc ====================<< SCSI PROC START >>==================== :  \n"
        "2024-05-17 10:00:00 00000abc hdev : 00000044\n"
        "2024-05-17 10:00:00 00000abc cmd  : FE830000000000000000000000000000\n"
        "2024-05-17 10:00:00 00000abc recv : " + hex2048 + "\n"
        "2024-05-17 10:00:00 00000abc ret  : 00000000\n"
        "2024-05-17 10:00:00 00000abc ====================<< SCSI PROC  END  >>==================== :  \n"
        "some other text\n");
    ReplayLog log;
    ASSERT_TRUE(ParseReplayLog(in, log));
    ASSERT_EQ(log.commands.size(), 1u);
    EXPECT_FALSE(log.fullRecord);
    // No line states the generation; it follows from the command's second byte, 0x83 here, where
    // 0x03 would be generation 1.
    EXPECT_EQ(log.commands[0].generation, 2);
    // The line of a command is that of its "cmd" entry, counted from 1, not that of the START line
    // above it.
    EXPECT_EQ(log.commands[0].line, 3u);
    EXPECT_FALSE(log.commands[0].hasCapacity);
    EXPECT_FALSE(log.commands[0].answerWhole);
    // Stray text after a request is skipped, but an input without a single request is a failure.
    std::istringstream none("not a log\n");
    EXPECT_FALSE(ParseReplayLog(none, log));
}

TEST(ReplayLogParser, WindowsTakeATimeSpanAndOneGeneration) {
    std::string text;
    // One time before the window, one on its lower bound, one inside and one a second past its
    // end. Each holds a command for both generations, eight in all, and none has an END line.
    for (const char* at : {"09:59:59", "10:00:00", "10:30:00", "11:00:01"}) {
        for (const char* cmd : {"FE03", "FE83"}) {
            const std::string head = std::string("2024-05-17 ") + at + " 00000001 ";
            text += head + "====================<< SCSI PROC START >>==================== :  \n";
            text += head + "cmd  : " + cmd + "0000000000000000000000000000\n";
            text += head + "ret  : 00000000\n";
        }
    }
    std::istringstream in(text);
    ReplayLog log;
    ASSERT_TRUE(ParseReplayLog(in, log));
    ASSERT_EQ(log.commands.size(), 8u);
    Window w;
    // A bound may be a time alone or a date and time joined by T; both kinds work in one window.
    ASSERT_TRUE(ParseTimeBound("10:00:00", w.from));
    ASSERT_TRUE(ParseTimeBound("2024-05-17T11:00:00", w.to));
    // 10:00:00 is included and 11:00:01 is not, which leaves two times with two commands each.
    // Generation 2 then halves that.
    EXPECT_EQ(Select(log, w).size(), 4u);
    w.generation = 2;
    const auto part = Select(log, w);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0].block[1], 0x83);
    std::string bound;
    // Refused: a time without seconds, a date without a time, a character that is not a digit, and
    // an empty text.
    for (const char* bad : {"10:00", "2024-05-17", "10:00:0x", ""}) EXPECT_FALSE(ParseTimeBound(bad, bound)) << bad;
}

// Builds a logged command with a result. The line is fixed at 7, which the divergence messages are
// checked for, and the generation keeps its default, served as 1 by the tests.
LogCommand Logged(std::vector<unsigned char> block, bool receive, std::uint32_t result) {
    LogCommand c;
    c.line = 7;
    c.block = std::move(block);
    c.receive = receive;
    c.hasResult = true;
    c.result = result;
    return c;
}

// A command block of 16 bytes: 0xFE, the operation, one parameter, and zeros for the rest.
std::vector<unsigned char> Block(unsigned char op, unsigned char a = 0) {
    std::vector<unsigned char> b(16, 0);
    b[0] = 0xFE;
    b[1] = op;
    b[2] = a;
    return b;
}

// What makes a command differ from the logged one, and what does not.
TEST(LogReplayMatch, TheFirstDifferenceStopsTheReplay) {
    LogCommand send = Logged(Block(0x21, 2), false, 0);
    send.sent = {1, 2, 3};
    send.sendLength = 3;
    LogCommand masked = Logged(Block(0x12), false, 0);
    masked.sendMasked = true;
    masked.sendLength = 8;
    LogCommand receive = Logged(Block(0x03), true, 0);
    receive.hasCapacity = true;
    receive.capacity = 1024;
    receive.answer = {0x00, 0x01};

    // Each case changes one thing against the logged command and names the reason expected. "Other
    // direction" also has no data where three bytes were logged, yet the direction is reported, so
    // it is checked before the length. Byte positions count from 0: {1, 9, 3} against {1, 2, 3}
    // differs from byte 1.
    const struct {
        const char* name;
        LogCommand logged;
        std::vector<unsigned char> block;
        bool receive;
        std::vector<unsigned char> data;
        std::size_t capacity;
        const char* why;  // "" when it matches
    } cases[] = {
        {"same send", send, Block(0x21, 2), false, {1, 2, 3}, 0, ""},
        {"other block", send, Block(0x21, 3), false, {1, 2, 3}, 0, "the command block differs"},
        {"other direction", send, Block(0x21, 2), true, {}, 1024, "the direction differs"},
        {"other length", send, Block(0x21, 2), false, {1, 2, 3, 4}, 0, "the data length differs"},
        {"other data", send, Block(0x21, 2), false, {1, 9, 3}, 0, "the data sent differ from byte 1"},
        {"masked data never compared", masked, Block(0x12), false, std::vector<unsigned char>(8, '1'), 0, ""},
        {"masked length compared", masked, Block(0x12), false, std::vector<unsigned char>(6, '1'), 0,
         "the data length differs"},
        {"same receive", receive, Block(0x03), true, {}, 1024, ""},
        {"other capacity", receive, Block(0x03), true, {}, 512, "the capacity differs"},
    };
    for (const auto& c : cases) {
        // A new replay for each case, since one divergence stops a replay for good.
        LogReplay replay({c.logged});
        std::string printed;
        replay.OnDivergence([&](const std::string& line) { printed = line; });
        const emu::Reply r = replay.Serve(1, c.block.data(), c.block.size(), c.receive, c.data, c.capacity);
        if (*c.why == '\0') {
            EXPECT_FALSE(r.transportFailure) << c.name;
            EXPECT_TRUE(printed.empty()) << c.name << ": " << printed;
            EXPECT_TRUE(replay.Done()) << c.name;
            if (c.receive) {
                EXPECT_EQ(r.data, c.logged.answer) << c.name;
            }
            continue;
        }
        // A divergence reaches the caller as a failed transport, not as a status the disk could
        // have given.
        EXPECT_TRUE(r.transportFailure) << c.name;
        EXPECT_NE(printed.find("divergence at log line 7: expected FE"), std::string::npos) << c.name << ": " << printed;
        EXPECT_NE(printed.find(c.why), std::string::npos) << c.name << ": " << printed;
        // Stopped: even the logged command fails now.
        const emu::Reply again = replay.Serve(1, c.logged.block.data(), 16, c.logged.receive, c.logged.sent, 1024);
        EXPECT_TRUE(again.transportFailure) << c.name;
        // The differing command is not counted as replayed, and the second failure does not
        // replace the first divergence in the summary.
        EXPECT_NE(replay.Summary().find("replayed 0 of 1 commands; first divergence at log line 7"), std::string::npos)
            << replay.Summary();
    }
}

// The logged outcome is given back as the disk gave it: status, a failed
// control request, an answer longer than the capacity; requests the library
// refused itself (code 2) are not expected on the bus; each generation keeps
// its own order.
TEST(LogReplayMatch, AnswersAsLoggedPerGeneration) {
    LogCommand pin = Logged(Block(0x12), false, 0x63C2);
    LogCommand refused = Logged(Block(0x83), true, 2);
    LogCommand failed = Logged(Block(0x83), true, 3);
    LogCommand tooLong = Logged(Block(0x03), true, 4);
    tooLong.hasCapacity = true;
    tooLong.capacity = 2;
    // The log has just the length of such an answer, not its bytes, so the replay can give back
    // the size alone.
    tooLong.wanted = 300;
    for (LogCommand* c : {&refused, &failed}) c->generation = 2;
    LogReplay replay({pin, refused, failed, tooLong});
    // Four commands go in and three count: the one with result 2 never reached the bus.
    EXPECT_EQ(replay.Total(), 3u);
    const std::vector<unsigned char> b83 = Block(0x83), b12 = Block(0x12), b03 = Block(0x03);
    // Generation 2 is served first although a generation 1 command leads the list. The refused
    // 0x83 is passed over, so this request meets the one logged with result 3 and fails as that
    // did.
    EXPECT_TRUE(replay.Serve(2, b83.data(), 16, true, {}, 0).transportFailure);
    const emu::Reply r = replay.Serve(1, b12.data(), 16, false, {}, 0);
    // A status such as 0x63C2 is a normal answer of the disk and is passed on without a transport
    // failure.
    EXPECT_EQ(r.status, 0x63C2);
    EXPECT_FALSE(r.transportFailure);
    // The request has to repeat the logged capacity of 2; the reply then holds 300 bytes, so the
    // receiver overflows as it did when recorded.
    EXPECT_EQ(replay.Serve(1, b03.data(), 16, true, {}, 2).data.size(), 300u);
    EXPECT_TRUE(replay.Done());
    EXPECT_EQ(replay.Summary(), "replay: replayed 3 of 3 commands; no divergence");
    // One more than the log holds.
    std::string printed;
    replay.OnDivergence([&](const std::string& line) { printed = line; });
    // The replay was complete, with no divergence; a further command turns it into one.
    EXPECT_TRUE(replay.Serve(1, b03.data(), 16, true, {}, 2).transportFailure);
    EXPECT_NE(printed.find("expected nothing (the log holds no further command for generation 1)"), std::string::npos)
        << printed;
}

// Requests and answers of the proxy trace pair up, and the values a new run
// draws afresh are not what makes two requests differ.
TEST(ProxyReplayPairs, RequestsThenAnswers) {
    LogProxyMessage id, idAnswer, request, error;
    id.text = "<?XML VERSION=\"1.0\"?>\r\n<CLIENTIDENTIFY>\r\n<TAG>1111</TAG>\r\n<CLIENTRAND>AA</CLIENTRAND>\r\n";
    idAnswer.text = "<?XML VERSION=\"1.0\"?>\r\n<PROXYIDENTIFY>\r\n";
    // The two answers are marked differently: this one has a verification value, the error below
    // has the reply flag instead.
    idAnswer.peerVerify = "V";
    request.text = "<?XML VERSION=\"1.0\"?>\r\n<X>\r\n";
    // The text is cut short on purpose: an answer is paired without its XML being complete.
    error.text = "<?XML ...";
    error.reply = true;
    const std::vector<LogProxyMessage> messages = {id, idAnswer, request, error};
    const auto pairs = PairProxyMessages(messages);  // points into messages
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(RootElement(pairs[0].request->text), "CLIENTIDENTIFY");
    EXPECT_TRUE(pairs[0].answer && !pairs[0].answer->peerVerify.empty());
    EXPECT_TRUE(pairs[1].answer && pairs[1].answer->reply);
}

TEST(TraceTail, CallNamesTheExport) {
    std::vector<std::string> got;
    // Captures nothing, so it can be passed as a plain function pointer; the vector travels
    // through the context argument.
    auto sink = [](void* c, const char* title, const char* text) {
        static_cast<std::vector<std::string>*>(c)->push_back(std::string(title) + " " + text);
    };
    // The export's name is taken out of a full signature or a bare name. XTC_Other has TC_ inside
    // a longer word and Helper lacks it, so neither is reported.
    TraceCall("int skp::TC_GetClock(unsigned char, char*)", sink, &got);
    TraceCall("TC_OpenDisk", sink, &got);
    TraceCall("int skp::XTC_Other()", sink, &got);
    TraceCall("void Helper()", sink, &got);
    EXPECT_EQ(got, (std::vector<std::string>{"call TC_GetClock", "call TC_OpenDisk"}));
}

}  // namespace
