// A library built for a system-wide install never writes into its own folder,
// even when it could (as root, or from a writable folder): KAVRO_SKP_LOG_DIR,
// else the user's state folder, else nothing. The switch is set here through
// its test seam; the Debian stage checks the packaged library itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log/skp_log.h"
#include "platform/platform.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SystemWideLog : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        root_ = fs::temp_directory_path() / ("skp_system_wide_" + std::to_string(skp::platform::ThreadId()) + "_" +
                                             std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "lib");
        savedState_ = skp::test::Environment("XDG_STATE_HOME");
        savedHome_ = skp::test::Environment("HOME");
        skp::test::SetEnvironment("XDG_STATE_HOME", (root_ / "state").string().c_str());
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        wasSkipped_ = OwnFolderSkipped();
        SetOwnFolderSkippedForTesting(true);
    }
    void TearDown() override {
        CloseLogFiles();
        SetOwnFolderSkippedForTesting(wasSkipped_);
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        skp::test::SetEnvironment("XDG_STATE_HOME", savedState_.empty() ? nullptr : savedState_.c_str());
        skp::test::SetEnvironment("HOME", savedHome_.empty() ? nullptr : savedHome_.c_str());
        SetFolder((root_.string() + "/").c_str(), "_skplog");  // leave no setting pointing at a folder removed next
        CloseLogFiles();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The library opens its disk from root_/lib/ and writes one entry of
    // the transport and one of the proxy trace (which follows the same folder).
    void WriteEntries() {
        SetFolder((root_ / "lib").string().append("/").c_str(), "_skplog");
        LogText("transport", "one line");
        AppendToDailyLog("", "xml", "<a/>");
        CloseLogFiles();
    }
    fs::path UserFolder() const { return root_ / "state" / "kavro_skp" / "_skplog"; }

    fs::path root_;
    std::string savedState_, savedHome_;
    bool wasSkipped_ = false;
};

TEST_F(SystemWideLog, GoesToTheUsersFolderNotItsOwn) {
    WriteEntries();
    EXPECT_FALSE(fs::exists(root_ / "lib" / "_skplog"));
    const std::string text = ReadAll(DailyLogFileName(UserFolder().string()));
    EXPECT_NE(text.find("transport : one line"), std::string::npos) << text;
    EXPECT_NE(text.find("xml : <a/>"), std::string::npos) << text;
}

TEST_F(SystemWideLog, EnvironmentStillNamesTheFolder) {
    const fs::path chosen = root_ / "chosen";
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", chosen.string().c_str());
    EXPECT_EQ(CurrentLogFolder(), chosen.string());
    WriteEntries();
    EXPECT_NE(ReadAll(DailyLogFileName(chosen.string())).find("transport : one line"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "lib" / "_skplog"));
    EXPECT_FALSE(fs::exists(UserFolder()));
}

TEST_F(SystemWideLog, NoUserFolderLosesTheEntries) {
    // Neither an absolute XDG_STATE_HOME nor HOME: no folder is left to use,
    // and the library's own folder is still not one.
    skp::test::SetEnvironment("XDG_STATE_HOME", "relative");
    skp::test::SetEnvironment("HOME", nullptr);
    EXPECT_EQ(CurrentLogFolder(), "");
    WriteEntries();
    EXPECT_FALSE(fs::exists(root_ / "lib" / "_skplog"));
    EXPECT_FALSE(fs::exists(root_ / "relative"));
}

TEST_F(SystemWideLog, CurrentFolderIsTheUsersFolder) {
    SetFolder((root_ / "lib").string().append("/").c_str(), "_skplog");
    EXPECT_EQ(CurrentLogFolder(), UserFolder().string());
    SetOwnFolderSkippedForTesting(false);
    EXPECT_EQ(CurrentLogFolder(), (root_ / "lib" / "_skplog").string());
}

}  // namespace
