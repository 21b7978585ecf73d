// The day's log file kept open: its bytes, a file removed or renamed under
// it, the change of day, and when old files are purged. Written for both
// systems (the Windows test program builds it too).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/skp_log.h"
#include "platform/platform.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

namespace fs = std::filesystem;
namespace plat = skp::platform;

plat::LocalTime g_now{2024, 3, 5, 6, 7, 8};
std::int64_t g_ms = 1000000;

plat::LocalTime TestLocalTime() { return g_now; }
std::int64_t TestMonotonicMs() { return g_ms; }

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("skp_log_file_" + std::to_string(plat::ThreadId()) + "_" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_);
        g_now = {2024, 3, 5, 6, 7, 8};
        g_ms = 1000000;
        SetLogClockForTesting(TestLocalTime, TestMonotonicMs);
        const std::string base = root_.string() + plat::PathSeparator();
        SetFolder(base.c_str(), "_skplog");
        folder_ = root_ / "_skplog";
    }
    void TearDown() override {
        CloseLogFiles();
        SetLogClockForTesting(nullptr, nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Day(const char* name) const { return folder_ / name; }
    // One line as the log writes it, with this thread's identifier.
    static std::string Line(const std::string& stamp, const std::string& entry) {
        char tid[16];
        std::snprintf(tid, sizeof tid, "%08x", static_cast<unsigned>(plat::ThreadId()));
        std::string line = stamp + " " + tid + " " + entry + "\n";
        if (!plat::LogLinesEndInCrLf()) return line;
        std::string crlf;
        for (char c : line) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }

    fs::path root_, folder_;
};

TEST_F(LogFile, BytesOfAScriptedSequence) {
    const unsigned char cmd[] = {0xFE, 0x31, 0x00, 0x0A};
    LogText("this dll make datetime is", "Mar  5 2024 06:07:08");
    LogText("====================<< SCSI PROC START >>====================", " ");
    LogValue("hdev", 0x1234ABCDu);
    LogHex("cmd ", cmd, sizeof cmd);
    LogText(nullptr, nullptr);
    g_now.second = 9;
    AppendToDailyLog("", "xml", "<a>\n<b/>");
    LogValue("ret ", 0x9000);

    const std::string s1 = "2024-03-05 06:07:08", s2 = "2024-03-05 06:07:09";
    const std::string expected = Line(s1, "this dll make datetime is : Mar  5 2024 06:07:08") +
                                 Line(s1, "====================<< SCSI PROC START >>==================== :  ") +
                                 Line(s1, "hdev : 1234abcd") + Line(s1, "cmd  : FE31000A") + Line(s1, " : ") +
                                 Line(s2, "xml : <a>\n<b/>") + Line(s2, "ret  : 00009000");
    // Read while the log still holds the file open.
    EXPECT_EQ(ReadAll(Day("_2024-03-05.log")), expected);
    EXPECT_EQ(CurrentLogFolder(), folder_.string());
}

TEST_F(LogFile, RemovedOrRenamedFileIsOpenedAgainWithinASecond) {
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "renamed" : "removed");
        const fs::path day = Day("_2024-03-05.log"), moved = Day("moved.txt");
        LogText("first", "1");
        ASSERT_TRUE(fs::exists(day));
        if (rename) {
            fs::rename(day, moved);
        } else {
            fs::remove(day);
        }
        g_ms += 1000;  // a second later the log looks at the file's name
        LogText("second", "2");
        ASSERT_TRUE(fs::exists(day));
        EXPECT_EQ(ReadAll(day), Line("2024-03-05 06:07:08", "second : 2"));
        if (rename) {
            EXPECT_EQ(ReadAll(moved), Line("2024-03-05 06:07:08", "first : 1"));
        }
        fs::remove(day);
        g_ms += 1000;
        std::error_code ec;
        fs::remove(moved, ec);
    }
}

TEST_F(LogFile, DayChangeMovesToTheNewFile) {
    g_now = {2024, 2, 29, 23, 59, 59};
    LogText("late", "a");
    g_now = {2024, 3, 1, 0, 0, 0};
    LogText("early", "b");
    AppendToDailyLog("", "xml", "c");
    EXPECT_EQ(ReadAll(Day("_2024-02-29.log")), Line("2024-02-29 23:59:59", "late : a"));
    EXPECT_EQ(ReadAll(Day("_2024-03-01.log")),
              Line("2024-03-01 00:00:00", "early : b") + Line("2024-03-01 00:00:00", "xml : c"));
}

TEST_F(LogFile, OldFilesArePurgedWhenADayFileOpensNotOnEveryLine) {
    const fs::path trace = root_ / "trace";
    fs::create_directories(trace);
    auto touch = [&](int day) {
        char name[32];
        std::snprintf(name, sizeof name, "_2020-01-%02d.log", day);
        std::ofstream(trace / name) << "x\n";
    };
    auto count = [&] { return std::distance(fs::directory_iterator(trace), fs::directory_iterator()); };
    for (int d = 1; d <= 17; ++d) touch(d);
    const std::string folder = trace.string();
    AppendToDailyLog(folder.c_str(), "xml", "a");  // opens today's file: one old file goes
    EXPECT_FALSE(fs::exists(trace / "_2020-01-01.log"));
    EXPECT_EQ(count(), 17);
    touch(18);
    touch(19);
    for (int i = 0; i < 5; ++i) AppendToDailyLog(folder.c_str(), "verify", "b");
    EXPECT_EQ(count(), 19);  // lines on the same day purge nothing
    g_now.day = 6;
    AppendToDailyLog(folder.c_str(), "xml", "c");
    EXPECT_EQ(count(), 19);  // one went, the new day's file came
    EXPECT_FALSE(fs::exists(trace / "_2020-01-02.log"));
    // A disk open purges the library's folder.
    for (int d = 1; d <= 17; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "_2021-01-%02d.log", d);
        std::ofstream(folder_ / name) << "x\n";
    }
    const std::string base = root_.string() + plat::PathSeparator();
    SetFolder(base.c_str(), "_skplog");
    EXPECT_FALSE(fs::exists(folder_ / "_2021-01-01.log"));
    EXPECT_TRUE(fs::exists(folder_ / "_2021-01-02.log"));
}

TEST_F(LogFile, FolderFromTheEnvironment) {
    LogText("before", "0");  // the library's folder's file is open
    const fs::path chosen = root_ / "chosen" / "logs";
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", chosen.string().c_str());
    const std::string base = root_.string() + plat::PathSeparator();
    SetFolder(base.c_str(), "_skplog");  // a disk open: the folder is chosen again
    LogText("here", "1");
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
    EXPECT_EQ(ReadAll(chosen / "_2024-03-05.log"), Line("2024-03-05 06:07:08", "here : 1"));
    EXPECT_EQ(ReadAll(Day("_2024-03-05.log")), Line("2024-03-05 06:07:08", "before : 0"));
    EXPECT_EQ(CurrentLogFolder(), chosen.string());
}

}  // namespace
