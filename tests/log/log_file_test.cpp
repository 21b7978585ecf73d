// The day's log file kept open: its bytes, a file removed or renamed under
// it, the change of day, and when old files are purged. Written for both
// systems (the Windows test program builds it too).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/skp_log.h"
#include "platform/platform.h"
#include "support/library_loader.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace skp;

namespace {

namespace fs = std::filesystem;
namespace plat = skp::platform;

#ifdef _WIN32
const char kStateVariable[] = "LOCALAPPDATA";
#else
const char kStateVariable[] = "XDG_STATE_HOME";
#endif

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
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        // The user's own folder, where a refused folder's lines go, is the test's.
        savedState_ = skp::test::Environment(kStateVariable);
        skp::test::SetEnvironment(kStateVariable, (root_ / "state").string().c_str());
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
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        skp::test::SetEnvironment(kStateVariable, savedState_.empty() ? nullptr : savedState_.c_str());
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

    fs::path UserFolder() const {
        return plat::UserLogFolder();
    }

    fs::path root_, folder_;
    std::string savedState_;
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

// The purge counts and removes only the log's own day files: reports in the
// folder stay, and names that sort before or after "_" change nothing.
TEST_F(LogFile, PurgeTakesOnlyTheLogsOwnDayFiles) {
    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Report%02d.txt", i);
        std::ofstream(folder_ / name) << "report\n";
        std::snprintf(name, sizeof name, "notes%02d.txt", i);  // after "_"
        std::ofstream(folder_ / name) << "notes\n";
    }
    std::ofstream(folder_ / "_2020-1-01.log") << "not a day file's name\n";
    fs::create_directories(folder_ / "_2019-01-01.log");  // a folder of that name
    auto count = [&] { return std::distance(fs::directory_iterator(folder_), fs::directory_iterator()); };
    const std::string base = root_.string() + plat::PathSeparator();
    for (int start = 0; start < 3; ++start) {
        SetFolder(base.c_str(), "_skplog");  // a disk open purges
        LogText("start", std::to_string(start).c_str());
        CloseLogFiles();
    }
    EXPECT_EQ(count(), 43);
    std::string expected;
    for (int start = 0; start < 3; ++start) expected += Line("2024-03-05 06:07:08", "start : " + std::to_string(start));
    EXPECT_EQ(ReadAll(Day("_2024-03-05.log")), expected);

    // Among 17 day files the oldest goes, and only it.
    for (int d = 1; d <= 16; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "_2021-01-%02d.log", d);
        std::ofstream(folder_ / name) << "x\n";
    }
    SetFolder(base.c_str(), "_skplog");
    EXPECT_FALSE(fs::exists(folder_ / "_2021-01-01.log"));
    EXPECT_TRUE(fs::exists(folder_ / "_2021-01-02.log"));
    EXPECT_TRUE(fs::exists(Day("_2024-03-05.log")));
    EXPECT_EQ(count(), 43 + 15);
}

#ifndef _WIN32
// A folder the log must not use, or a day file it must not write to, sends
// the lines on to the user's own folder, where one line says which folder was
// passed over and why; the file at the name is never touched.
TEST_F(LogFile, RefusedFolderOrDayFileGoesToTheUsersFolderAndSaysSoOnce) {
    fs::path chosen, day;
    const fs::path victim = root_ / "victim.txt";
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string why;
    } cases[] = {
        {"link", [&] { fs::create_symlink(victim, day); }, "its day file _2024-03-05.log is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink(root_ / "nowhere", day); },
         "its day file _2024-03-05.log is a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0); },
         "its day file _2024-03-05.log is not a regular file"},
        {"folder at the name", [&] { fs::create_directory(day); },
         "its day file _2024-03-05.log is not a regular file"},
        {"group-writable folder", [&] { ::chmod(chosen.c_str(), 0770); }, "writable by group or others (mode 0770)"},
        {"world-writable folder", [&] { ::chmod(chosen.c_str(), 01777); }, "writable by group or others (mode 1777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = root_ / ("chosen " + std::string(c.name));
        day = chosen / "_2024-03-05.log";
        fs::remove_all(root_ / "state");
        fs::create_directory(chosen);
        ::chmod(chosen.c_str(), 0700);
        std::ofstream(victim, std::ios::trunc) << "keep\n";
        c.plant();
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", chosen.string().c_str());
        CloseLogFiles();
        const std::string base = root_.string() + plat::PathSeparator();
        SetFolder(base.c_str(), "_skplog");
        LogText("first", "1");
        CloseLogFiles();  // opened again: the refusal is not said twice
        g_ms += 1000;
        LogText("second", "2");
        EXPECT_EQ(ReadAll(victim), "keep\n");
        const std::string said = "log folder refused : " + chosen.string() + ": " + c.why +
                                 "; the log is written to " + UserFolder().string();
        EXPECT_EQ(ReadAll(UserFolder() / "_2024-03-05.log"),
                  Line("2024-03-05 06:07:08", said) + Line("2024-03-05 06:07:08", "first : 1") +
                      Line("2024-03-05 06:07:08", "second : 2"));
        struct stat st{};
        if (::lstat(day.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ADD_FAILURE() << "a day file was made";
        ::chmod(chosen.c_str(), 0700);
    }
}

// A day file of the user's own that others could read or write is made
// owner-only when the log opens it, and written to.
TEST_F(LogFile, OwnDayFileIsMadeOwnerOnly) {
    const fs::path chosen = root_ / "chosen";
    fs::create_directory(chosen);
    ::chmod(chosen.c_str(), 0700);
    const fs::path day = chosen / "_2024-03-05.log";
    std::ofstream(day) << "earlier\n";
    ASSERT_EQ(::chmod(day.c_str(), 0666), 0);
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", chosen.string().c_str());
    LogText("now", "1");
    EXPECT_EQ(ReadAll(day), "earlier\n" + Line("2024-03-05 06:07:08", "now : 1"));
    struct stat st{};
    ASSERT_EQ(::stat(day.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(UserFolder()));
}
#endif

}  // namespace
