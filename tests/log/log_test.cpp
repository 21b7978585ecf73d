// The daily log: line format, the trace of one request, cuts, masking,
// the purge of old files and a folder too long for its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/tax_disk.h"
#include "log/log_lines.h"
#include "log/skp_log.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

using skp::test::FakeAnswer;

const char kStart[] = "====================<< SCSI PROC START >>====================";
const char kEnd[] = "====================<< SCSI PROC  END  >>====================";

// Each test gets a fresh folder under /tmp and points the library's global log folder at it.
// Entries are written through the library's functions and read back from the day file, so the
// tests check what reached the disk.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_log_XXXXXX";
        // mkdtemp puts the real name into tmpl in place, so tmpl must be a writable array. The
        // slash added to base_ is needed because the base and the subfolder name are joined as
        // they stand.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = std::string(tmpl) + "/";
        folder_ = base_ + "_skplog";
        SetFolder(base_.c_str(), "_skplog");
    }
    void TearDown() override { std::system(("rm -rf '" + base_ + "'").c_str()); }

    // Reads the file anew at each call, so a test can compare the log before and after a step. A
    // missing file gives an empty vector.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(DailyLogFileName(folder_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // "title : text" of each line, without date, time and thread.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        // The prefix is 29 characters: 10 for the date, 8 for the time, 8 for the thread and a
        // space after each. A line with nothing beyond that is kept whole, so a malformed one
        // shows up in the comparison.
        for (const auto& l : Lines()) out.push_back(l.size() > 29 ? l.substr(29) : l);
        return out;
    }
    // Entries() without the lines that make the log a full record for a
    // replay (log/trace_tail.h): what readers of the classic lines see.
    std::vector<std::string> ClassicEntries() const {
        std::vector<std::string> out;
        for (const auto& e : Entries()) {
            bool extra = false;
            for (const char* t : {"rcap : ", "slen : ", "rcvx : ", "rlen : ", "open : ", "call : "})
                extra = extra || e.rfind(t, 0) == 0;
            if (!extra) out.push_back(e);
        }
        return out;
    }
    static std::string Text(const std::string& entry) {
        // Splits at the first separator, so the text may itself contain " : ". A padded title
        // works too: in "cmd  : FE31" the match is at 4 and the text starts at 7.
        const auto at = entry.find(" : ");
        return at == std::string::npos ? "" : entry.substr(at + 3);
    }

    std::string base_, folder_;
};

TEST_F(Log, LineFormat) {
    EXPECT_EQ(std::string(g_logFolder), folder_);
    LogText("title", "some text");
    // Null pointers are accepted and count as empty strings, which leaves just the separator.
    LogText(nullptr, nullptr);
    LogValue("val", 0xAB);
    const unsigned char bytes[] = {0x0A, 0xFF};
    LogHex("hex", bytes, 2);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::regex head(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [0-9a-f]{8} )");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, head)) << l;
    EXPECT_EQ(lines[0].substr(29), "title : some text");
    EXPECT_EQ(lines[1].substr(29), " : ");
    EXPECT_EQ(lines[2].substr(29), "val : 000000ab");
    EXPECT_EQ(lines[3].substr(29), "hex : 0AFF");
    // The file is named after the local day.
    EXPECT_TRUE(std::regex_search(DailyLogFileName(folder_), std::regex(R"(/_skplog/_\d{4}-\d{2}-\d{2}\.log$)")));
}

// A request's lines gathered and flushed at once are byte for byte the
// lines that single entries write, and reach the file only at the flush.
TEST_F(Log, GatheredLinesAreTheLinesOfSingleEntries) {
    // With a fixed clock both passes carry the same stamp. Otherwise a second ticking over between
    // them would break the byte comparison.
    SetLogClockForTesting([] { return skp::platform::LocalTime{2026, 3, 4, 5, 6, 7}; }, nullptr);
    const unsigned char bytes[] = {0x00, 0x9C, 0xFF};
    LogText("title", "some text");
    LogText(nullptr, nullptr);
    LogValue("val", 0xAB);
    LogHex("hex", bytes, 3);
    LogText("stars", "******");
    LogText("cut", "abc");
    std::string single;
    for (const auto& l : Lines()) single += l + "\n";

    LogLines lines;
    lines.Begin();
    lines.Add("title", "some text");
    lines.Add(nullptr, nullptr);
    lines.AddValue("val", 0xAB);
    // The six lines are those of the single entries above.
    EXPECT_EQ(Lines().size(), 6u);  // nothing written before the flush
    lines.Flush();
    lines.AddHex("hex", bytes, 3);
    LogLines::Sink(&lines, "stars", "******");
    lines.Add("cut", "abcdef", 3);
    // Six single lines plus the three flushed ones; the three added since the flush are still held
    // in memory.
    EXPECT_EQ(Lines().size(), 9u);
    lines.Flush();
    lines.Flush();  // nothing gathered: nothing written
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    SetLogClockForTesting(nullptr, nullptr);
    // Equal sizes come first: the second half can then be cut off at single.size() and compared
    // whole.
    ASSERT_EQ(all.size(), 2 * single.size());
    EXPECT_EQ(all.substr(single.size()), single);
}

class RequestTrace : public Log {
protected:
    void SetUp() override {
        // The base fixture must run first, because the disk's module folder is copied from base_.
        Log::SetUp();
        std::strcpy(disk_.moduleFolder, base_.c_str());
        bus_.paths = {skp::test::TaxDiskPath("dvq-01")};
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    }
    void TearDown() override {
        // The disk is closed while its log folder still exists; the base TearDown then deletes the
        // folder.
        disk_.Close();
        Log::TearDown();
    }
    // The order of these members matters: use_ needs a constructed bus_, and on destruction disk_
    // goes first, while both are still there.
    skp::test::FakeDiskBus bus_;
    skp::test::ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
};

TEST_F(RequestTrace, OrderOfEntries) {
    const unsigned char op = 0x31, z = 0;
    const unsigned char data[] = {0x12, 0x34};
    disk_.SendCommand(&op, &z, &z, data, 2);
    bus_.Queue(FakeAnswer::Ok({0xAB}));
    unsigned char buf[4];
    std::size_t len = sizeof buf;
    disk_.ReceiveCommand(&op, &z, &z, buf, len);

    const auto e = ClassicEntries();
    // One line from the open, then two blocks of six: start, hdev, cmd, send or recv, ret, end.
    ASSERT_EQ(e.size(), 13u);
    EXPECT_EQ(e[0].rfind("this dll make datetime is : ", 0), 0u);
    // The day of the month is padded with a space, as in "Mar  5 2024 06:07:08", hence the blank
    // allowed in its first place.
    EXPECT_TRUE(std::regex_match(Text(e[0]), std::regex(R"([A-Z][a-z]{2} [ 0-9]\d \d{4} \d{2}:\d{2}:\d{2})")))
        << e[0];
    char hdev[16];
    std::snprintf(hdev, sizeof hdev, "%08x", static_cast<unsigned>(disk_.Handle()));
    const std::vector<std::string> expected = {
        std::string(kStart) + " :  ",
        std::string("hdev : ") + hdev,
        "cmd  : FE310000000000000000000000000000",
        "send : 1234",
        "ret  : 00000000",
        std::string(kEnd) + " :  ",
        std::string(kStart) + " :  ",
        std::string("hdev : ") + hdev,
        "cmd  : FE310000000000000000000000000000",
        "recv : AB",
        "ret  : 00000000",
        std::string(kEnd) + " :  ",
    };
    // The send block carries the check byte of 12 34.
    char check[3];
    std::snprintf(check, sizeof check, "%02X", CheckByte(data, 2));
    auto exp = expected;
    // Skips the 7 characters of "cmd  : " and 28 hex digits, so it replaces byte 14, counted from
    // 0, of the 16-byte command. Only the send's block changes; the receive's keeps 00 there.
    exp[2].replace(7 + 28, 2, check);
    EXPECT_EQ(std::vector<std::string>(e.begin() + 1, e.end()), exp);
}

TEST_F(RequestTrace, DataIsCutTo2048Bytes) {
    const unsigned char op = 0x31, z = 0;
    std::vector<unsigned char> data(5000, 0x5A);
    disk_.SendCommand(&op, &z, &z, data.data(), data.size());
    bus_.Queue(FakeAnswer::Ok(std::vector<unsigned char>(3000, 0xA5)));
    std::vector<unsigned char> buf(4000);
    std::size_t len = buf.size();
    disk_.ReceiveCommand(&op, &z, &z, buf.data(), len);
    int seen = 0;
    for (const auto& e : Entries()) {
        if (e.rfind("send : ", 0) == 0 || e.rfind("recv : ", 0) == 0) {
            // 2048 bytes make 4096 hex digits. The 3000 bytes received fit the 4000-byte buffer,
            // so it is the log that shortens them.
            EXPECT_EQ(Text(e).size(), 4096u);
            ++seen;
        }
    }
    // Without this count the test would pass if neither line had been written.
    EXPECT_EQ(seen, 2);
}

TEST_F(RequestTrace, FailedReceiveHasNoRecv) {
    const unsigned char op = 0x31, z = 0;
    bus_.Queue(FakeAnswer::ControlFails());
    unsigned char buf[4];
    std::size_t len = sizeof buf;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, buf, len), kTransportFailed);
    // This answer carries two bytes along with its error status, and they must not be logged
    // either.
    bus_.Queue(FakeAnswer::Status(0x9000, {1, 2}));
    len = sizeof buf;
    disk_.ReceiveCommand(&op, &z, &z, buf, len);
    std::vector<std::string> rets;
    for (const auto& e : Entries()) {
        EXPECT_NE(e.rfind("recv", 0), 0u) << e;
        if (e.rfind("ret  : ", 0) == 0) rets.push_back(Text(e));
    }
    EXPECT_EQ(rets, (std::vector<std::string>{"00000003", "00009000"}));
}

TEST_F(RequestTrace, MaskedSendShowsNoBytes) {
    const unsigned char op = 0x20, z = 0;
    const unsigned char pin[] = {'8', '8', '8', '8', '8', '8'};
    EXPECT_EQ(disk_.SendCommandMasked(&op, &z, &z, pin, sizeof pin), 0u);
    EXPECT_EQ(bus_.Requests().back().data, std::vector<unsigned char>(pin, pin + 6));  // the disk gets it
    bool found = false;
    for (const auto& e : Entries()) {
        // Three of the digits in hex. Entries() is searched rather than ClassicEntries(), so the
        // extra replay lines are covered as well.
        EXPECT_EQ(e.find("383838"), std::string::npos) << e;
        if (e.rfind("send : ", 0) == 0) {
            // Two stars for each of the six bytes: the values are hidden, but the length can still
            // be read.
            EXPECT_EQ(Text(e), "************");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(Log, ConcurrentEntriesStayWholeLines) {
    auto run = [](char c) {
        const std::string text(3000, c);
        for (int i = 0; i < 50; ++i) LogText("t", text.c_str());
    };
    std::thread a(run, 'a'), b(run, 'b'), c(run, 'c');
    a.join();
    b.join();
    c.join();
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 150u);
    for (const auto& e : entries) {
        // "t : " is 4 characters and the text 3000. The check below starts at the first text
        // character and finds any letter from another thread.
        ASSERT_EQ(e.size(), 3004u);
        EXPECT_EQ(e.find_first_not_of(e[4], 4), std::string::npos);
    }
}

TEST_F(Log, PurgeKeepsSixteen) {
    auto touch = [&](int day) {
        char name[32];
        std::snprintf(name, sizeof name, "/_2020-01-%02d.log", day);
        std::ofstream(folder_ + name) << "x\n";
    };
    for (int d = 1; d <= 16; ++d) touch(d);
    // SetFolder does the purging. Nothing has been logged, so there is no file for today and the
    // 16 planted ones are the whole count; the 17th then pushes out the oldest.
    SetFolder(base_.c_str(), "_skplog");
    EXPECT_EQ(skp::platform::ListFiles(folder_).size(), 16u);
    touch(17);
    SetFolder(base_.c_str(), "_skplog");
    const auto files = skp::platform::ListFiles(folder_);
    EXPECT_EQ(files.size(), 16u);
    EXPECT_FALSE(skp::platform::PathExists(folder_ + "/_2020-01-01.log"));
    EXPECT_TRUE(skp::platform::PathExists(folder_ + "/_2020-01-02.log"));
}

TEST_F(Log, StandAloneEntryInItsOwnFolder) {
    const std::string other = base_ + "proxy";
    // The test does not create this folder, so the call has to.
    AppendToDailyLog(other.c_str(), "xml", "<a/>");
    std::ifstream in(DailyLogFileName(other));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(29), "xml : <a/>");
}

TEST_F(Log, FolderTooLongLosesTheEntry) {
    // 243 characters still fit; one more and entries are lost, never overflowed.
    std::string deep = base_;
    while (deep.size() + std::strlen("_skplog") < 243) deep += "d";
    ASSERT_EQ(deep.size() + 7, 243u);
    std::system(("mkdir -p '" + deep + "'").c_str());
    SetFolder(deep.c_str(), "_skplog");
    LogText("fits", "yes");
    std::ifstream fits(DailyLogFileName(deep + "_skplog"));
    std::string line;
    EXPECT_TRUE(std::getline(fits, line));

    const std::string longer = deep + "e";
    std::system(("mkdir -p '" + longer + "'").c_str());
    SetFolder(longer.c_str(), "_skplog");
    // A folder that is too long empties the global name instead of leaving the previous one, so
    // later entries are dropped and do not land in the old folder.
    EXPECT_STREQ(g_logFolder, "");
    LogText("lost", "yes");
    EXPECT_FALSE(skp::platform::PathExists(longer + "_skplog"));
    const std::string huge(2000, 'x');
    SetFolder(huge.c_str(), "_skplog");
    LogText("lost", "too");
    // The stand-alone call takes its folder directly, so its handling of the length is tried
    // separately from SetFolder's.
    AppendToDailyLog(huge.c_str(), "lost", "too");
    SetFolder(base_.c_str(), "_skplog");  // usable again
    LogText("back", "yes");
    EXPECT_EQ(Entries().back(), "back : yes");
}

}  // namespace
