// Where the shipped library's log goes when it runs from a folder it cannot
// write to, and when KAVRO_SKP_LOG_DIR names the folder. A copy of the
// library is loaded from a fresh folder and opens a disk of skp-emulator.
// Portable: under Wine the emulator runs natively and SKP_TEST_BUS names it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "kavro_skp.h"
#include "support/library_loader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using OpenFn = int(TC_CALL*)(unsigned char, char*);
using CloseFn = int(TC_CALL*)(unsigned char);

#ifdef _WIN32
const char kUserVariable[] = "LOCALAPPDATA";
const char kUserSubfolder[] = "KAVRO_SKP";
const char kCopyName[] = "KAVRO_SKP_copy.dll";
#else
const char kUserVariable[] = "XDG_STATE_HOME";
const char kUserSubfolder[] = "kavro_skp";
const char kCopyName[] = "libKAVRO_SKP_copy.so";
#endif

std::string TodaysFile() {
    const std::time_t t = std::time(nullptr);
    const std::tm* tm = std::localtime(&t);
    char name[32];
    std::snprintf(name, sizeof name, "_%04d-%02d-%02d.log", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
    return name;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = skp::test::Environment("SKP_TEST_BUS");
#ifdef SKP_EMULATOR_EXE
        if (bus_.empty()) {
            process_ = new skp::test::EmulatorProcess();
            std::string error;
            if (process_->Start(SKP_EMULATOR_EXE, {}, error)) bus_ = process_->Bus();
        }
#endif
    }
    static void TearDownTestSuite() {
        if (process_) {
            process_->Stop();
            delete process_;
            process_ = nullptr;
        }
    }
    void SetUp() override {
        if (bus_.empty()) GTEST_SKIP() << "no skp-emulator and no SKP_TEST_BUS";
        const std::string unique = std::to_string(counter_++) + "_" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        root_ = fs::absolute(fs::temp_directory_path() / ("skp_log_folder_" + unique));
        fs::remove_all(root_);
        fs::create_directories(root_ / "lib");
        fs::copy_file(SKP_SHARED_LIBRARY, root_ / "lib" / kCopyName);
        savedUser_ = skp::test::Environment(kUserVariable);
        skp::test::SetEnvironment(kUserVariable, (root_ / "state").string().c_str());
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", bus_.c_str());
    }
    void TearDown() override {
        if (bus_.empty()) return;
        skp::test::SetEnvironment(kUserVariable, savedUser_.empty() ? nullptr : savedUser_.c_str());
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
#ifndef _WIN32
        ::chmod((root_ / "lib").c_str(), 0755);
#endif
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Loads the copy, opens and closes the generation-1 disk, unloads it.
    void OpenADisk() {
        skp::test::Library lib;
        std::string error;
        ASSERT_TRUE(lib.Load((root_ / "lib" / kCopyName).string(), error)) << error;
        auto open = lib.Get<OpenFn>("TC_OpenDisk");
        auto close = lib.Get<CloseFn>("TC_CloseDisk");
        ASSERT_TRUE(open && close);
        char out[64] = {};
        EXPECT_EQ(open(1, out), 0);
        EXPECT_EQ(close(1), 0);
    }
    // The day file in folder holds the line of the disk open.
    void ExpectLogIn(const fs::path& folder) {
        const fs::path file = folder / TodaysFile();
        EXPECT_NE(ReadAll(file).find("this dll make datetime is : "), std::string::npos) << file;
        EXPECT_FALSE(fs::exists(root_ / "lib" / "_skplog" / TodaysFile()));
#ifndef _WIN32
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
#endif
    }
    fs::path UserFolder() const { return root_ / "state" / kUserSubfolder / "_skplog"; }

    static std::string bus_;
    static skp::test::EmulatorProcess* process_;
    static int counter_;
    fs::path root_;
    std::string savedUser_;
};

std::string LogFolder::bus_;
skp::test::EmulatorProcess* LogFolder::process_ = nullptr;
int LogFolder::counter_ = 0;

TEST_F(LogFolder, FolderThatCannotBeCreatedGoesToTheUsersFolder) {
    // A file where the log folder would be: no user, root included, can make it.
    std::ofstream(root_ / "lib" / "_skplog") << "not a folder\n";
    OpenADisk();
    ExpectLogIn(UserFolder());
}

TEST_F(LogFolder, ReadOnlyLibraryFolderGoesToTheUsersFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not stop folders being made on Windows";
#else
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod((root_ / "lib").c_str(), 0555), 0);
        OpenADisk();
        ExpectLogIn(UserFolder());
        return;
    }
    // Root writes into read-only folders: the library runs as an ordinary
    // user (nobody) in a child, from a folder that user owns read-only.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((root_ / "lib").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((root_ / "lib").c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        skp::test::Library lib;
        std::string error;
        if (!lib.Load((root_ / "lib" / kCopyName).string(), error)) ::_exit(4);
        auto open = lib.Get<OpenFn>("TC_OpenDisk");
        auto close = lib.Get<CloseFn>("TC_CloseDisk");
        char out[64] = {};
        ::_exit(open && close && open(1, out) == 0 && close(1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no ordinary user, 4: library not loaded, 1: the disk did not open";
    ExpectLogIn(UserFolder());
#endif
}

#ifndef _WIN32
constexpr uid_t kNobody = 65534;

// Runs body in a child as the ordinary user nobody; its exit code (3: no
// ordinary user).
int AsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#endif

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Another user (nobody) owns a world-writable folder that KAVRO_SKP_LOG_DIR
// names and plants things in it: a link at the day file's name to a file of
// the library's user, or a day file of its own open to everyone. The library
// (run as root) writes into neither: its lines go to the user's own folder,
// where one line names the folder it passed over and why.
TEST_F(LogFolder, ForeignFolderAndWhatIsPlantedInItAreNotWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and modes";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folder and the planted files belong to another user";
    const fs::path shared = root_ / "shared", victim = root_ / "victim.txt", day = shared / TodaysFile();
    const struct {
        const char* name;
        bool link;  // a link to victim, else a day file of nobody's, mode 0666
    } cases[] = {{"planted link", true}, {"day file of another user", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shared);
        fs::remove_all(root_ / "state");
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        std::ofstream(victim, std::ios::trunc) << "root's own\n";
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        const int planted = AsNobody([&] {
            if (c.link) return ::symlink(victim.c_str(), day.c_str()) == 0 ? 0 : 1;
            const int fd = ::open(day.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::write(fd, "nobody's\n", 9) != 9) return 1;
            ::close(fd);
            return 0;
        });
        ASSERT_EQ(planted, 0) << "3: no ordinary user";
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", shared.string().c_str());
        OpenADisk();
        EXPECT_EQ(ReadAll(victim), "root's own\n");
        if (!c.link) {
            EXPECT_EQ(ReadAll(day), "nobody's\n");
        }
        // Nothing of the library's in the folder: only what was planted.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
        ExpectLogIn(UserFolder());
        const std::string log = ReadAll(UserFolder() / TodaysFile());
        EXPECT_EQ(Count(log, "log folder refused : " + shared.string() + ": owned by another user (uid 65534)"), 1u)
            << log;
    }
#endif
}

// In a folder of the library's user, a day file that another user owns is
// refused, and a link at the name is never followed.
TEST_F(LogFolder, DayFileOfAnotherUserOrALinkInTheOwnFolderIsNotWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and modes";
#else
    const fs::path mine = root_ / "mine", victim = root_ / "victim.txt", day = mine / TodaysFile();
    const struct {
        const char* name;
        bool needsRoot;
        std::string why;
    } cases[] = {
        {"link", false, "its day file " + TodaysFile() + " is a symbolic link"},
        {"another user's file", true, "its day file " + TodaysFile() + " is owned by another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped without root: %s\n", c.name);
            continue;
        }
        fs::remove_all(mine);
        fs::remove_all(root_ / "state");
        fs::create_directory(mine);
        ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
        std::ofstream(victim, std::ios::trunc) << "kept\n";
        if (c.needsRoot) {
            fs::rename(victim, day);
            ASSERT_EQ(::chown(day.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chmod(day.c_str(), 0666), 0);
        } else {
            fs::create_symlink(victim, day);
        }
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", mine.string().c_str());
        OpenADisk();
        EXPECT_EQ(ReadAll(c.needsRoot ? day : victim), "kept\n");
        ExpectLogIn(UserFolder());
        EXPECT_EQ(Count(ReadAll(UserFolder() / TodaysFile()), "log folder refused : " + mine.string() + ": " + c.why),
                  1u);
    }
#endif
}

// The purge removes only the library's own day files: a folder of reports,
// or of names that sort after "_", loses none, and today's log survives
// every start. As root the library runs as nobody, in nobody's folder.
TEST_F(LogFolder, PurgeLeavesFilesThatAreNotItsLogs) {
    const struct {
        const char* form;
    } cases[] = {{"Report%02d.txt"}, {"notes%02d.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const fs::path reports = root_ / "reports";
        fs::remove_all(reports);
        fs::create_directory(reports);
        for (int i = 1; i <= 20; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, c.form, i);
            std::ofstream(reports / name) << "a report\n";
        }
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", reports.string().c_str());
#ifndef _WIN32
        if (::geteuid() == 0) {
            fs::permissions(reports, fs::perms::owner_all);
            for (const auto& e : fs::recursive_directory_iterator(root_))
                ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
            const int rc = AsNobody([&] {
                for (int start = 0; start < 3; ++start) {
                    skp::test::Library lib;
                    std::string error;
                    if (!lib.Load((root_ / "lib" / kCopyName).string(), error)) return 4;
                    auto open = lib.Get<OpenFn>("TC_OpenDisk");
                    auto close = lib.Get<CloseFn>("TC_CloseDisk");
                    char out[64] = {};
                    if (!open || !close || open(1, out) != 0 || close(1) != 0) return 1;
                }
                return 0;
            });
            ASSERT_EQ(rc, 0) << "3: no ordinary user, 4: library not loaded, 1: the disk did not open";
        } else
#endif
        {
            for (int start = 0; start < 3; ++start) OpenADisk();
        }
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(reports)) files += e.is_regular_file();
        EXPECT_EQ(files, 21u);
        EXPECT_EQ(Count(ReadAll(reports / TodaysFile()), "this dll make datetime is : "), 3u);
    }
}

TEST_F(LogFolder, EnvironmentNamesTheFolder) {
    const fs::path chosen = root_ / "chosen" / "logs";
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", chosen.string().c_str());
    OpenADisk();
    ExpectLogIn(chosen);
    EXPECT_FALSE(fs::exists(root_ / "lib" / "_skplog"));
}

}  // namespace
