/*
 * Checks the built shared library as a file on disk, through the dynamic loader and nm. The two
 * symbol tests share one list of names: the first looks up each listed name, the second compares
 * the full set of defined names with the list, so a missing and an extra export both fail. The
 * last test drives a copy of the library through a loopback bridge, with the environment prepared
 * before the load and the log counted before and after it.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/skp_log.h"
#include "loopback_bridge.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

std::vector<std::string> ExpectedExports() {
    std::vector<std::string> names;
    std::ifstream in(SKP_EXPORT_LIST);
    // An unreadable list gives an empty vector, which the count check in LoadsAndHasEveryExport
    // turns into a failure.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

TEST(SharedLibrary, LoadsAndHasEveryExport) {
    void* lib = dlopen(SKP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto names = ExpectedExports();
    EXPECT_EQ(names.size(), 96u);
    for (const auto& n : names) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
    dlclose(lib);
}

TEST(SharedLibrary, ExportsOnlyTheTcNames) {
    // The single quotes keep a path with spaces in one piece for the shell.
    const std::string cmd = std::string("nm -D --defined-only '") + SKP_SHARED_LIBRARY + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> defined;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // A line such as "00001a40 T TC_OpenDisk@@V" splits at its last space: the name is cut at
        // the first '@' to "TC_OpenDisk", and the kind is the character before the space, 'T'.
        const auto sp = s.rfind(' ');
        std::string name = sp == std::string::npos ? s : s.substr(sp + 1);
        const auto at = name.find('@');
        if (at != std::string::npos) name = name.substr(0, at);
        const char kind = sp != std::string::npos && sp >= 1 ? s[sp - 1] : '?';
        if (kind == 'A') continue;  // the version node itself
        defined.push_back(name);
    }
    // Without this a failed nm run would look like a library with other exports.
    ASSERT_EQ(pclose(p), 0);
    auto expected = ExpectedExports();
    // nm and the list file need not agree on order. Comparing sorted vectors, not sets, also
    // catches duplicates.
    std::sort(expected.begin(), expected.end());
    std::sort(defined.begin(), defined.end());
    EXPECT_EQ(defined, expected);
}

// The shipped library as a user loads it: it finds a disk over the bridge,
// and its log goes to "_skplog" beside the library file. A copy in a fresh
// folder of its own: other test programs load the built library at the same
// time and write to the log beside it.
TEST(SharedLibrary, OpensOverTheBridgeAndLogsBesideItself) {
    char folder[] = "/tmp/skp_exports_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string libPath = std::string(folder) + "/libKAVRO_SKP_copy.so";
    std::filesystem::copy_file(SKP_SHARED_LIBRARY, libPath);
    unsetenv("KAVRO_SKP_LOG_DIR");

    skp::test::FakeDiskBus disk;
    disk.paths = {skp::test::TaxDiskPath("dvq-02")};
    disk.handler = [](const skp::test::FakeRequest& r) {
        return r.opcode() == 0x81 ? skp::test::FakeAnswer::Ok({0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22})
                                  : skp::test::FakeAnswer::Ok();
    };
    skp::test::LoopbackBridge server(disk);
    // The port is known once the bridge is built, and the variable must be in place before the
    // library can read it.
    setenv("KAVRO_SKP_DISK_BUS", server.Address().c_str(), 1);

    const std::string logFile = DailyLogFileName(libPath.substr(0, libPath.rfind('/') + 1) + "_skplog");
    // A log file that does not exist yet counts as zero lines.
    auto buildLines = [&] {
        std::ifstream in(logFile);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("this dll make datetime is : ") != std::string::npos;
        return n;
    };
    ASSERT_EQ(buildLines(), 0);

    void* lib = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using OpenFn = int (*)(unsigned char, char*);
    using CloseFn = int (*)(unsigned char);
    using ErrFn = void (*)(char*);
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "TC_OpenDisk"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "TC_CloseDisk"));
    auto lastErr = reinterpret_cast<ErrFn>(dlsym(lib, "TC_GetLastErr"));
    ASSERT_TRUE(open && close && lastErr);
    char out[64] = {};
    char err[16] = {};
    // Closing before the first open must fail with status 2, read back as "090002".
    EXPECT_EQ(close(1), -1);
    lastErr(err);
    EXPECT_STREQ(err, "090002");
    EXPECT_EQ(open(1, out), 0);
    EXPECT_STREQ(out, "C0FFEE001122");
    EXPECT_EQ(close(1), 0);
    dlclose(lib);
    unsetenv("KAVRO_SKP_DISK_BUS");

    // One load and three calls leave exactly one build line.
    EXPECT_EQ(buildLines(), 1) << logFile;
    std::filesystem::remove_all(folder);
}

}  // namespace
