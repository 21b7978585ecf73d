// The disk's lock across processes: another process holding it makes a
// command wait at most the bound and then fail as a failed request (code 3);
// a holder that is killed releases it; an export takes it once for all its
// commands; the bridge's lock files stay in a folder of the user's own.
// POSIX: the other process is a forked child.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "device/tax_disk.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "support/fake_disk_bus.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

namespace fs = std::filesystem;
using skp::test::FakeDiskBus;
using skp::test::ScopedDiskBus;
using skp::test::TaxDiskPath;

constexpr int kPort = 47001;  // only names the lock files; nothing listens

// A fake bus whose disks are locked like the bridge's, counting what the
// transport asks of the lock.
class LockingBus : public FakeDiskBus {
public:
    struct Counts {
        int acquired = 0, released = 0;
    };
    std::unique_ptr<skp::platform::DiskLock> MakeLock(skp::platform::DiskHandle, const std::string& path) override {
        class Counting : public skp::platform::DiskLock {
        public:
            Counting(std::unique_ptr<skp::platform::DiskLock> inner, Counts& counts)
                : inner_(std::move(inner)), counts_(counts) {}
            bool Acquire(int waitMs) override {
                const bool ok = inner_->Acquire(waitMs);
                counts_.acquired += ok;
                return ok;
            }
            void Release() override {
                ++counts_.released;
                inner_->Release();
            }

        private:
            std::unique_ptr<skp::platform::DiskLock> inner_;
            Counts& counts_;
        };
        return std::make_unique<Counting>(skp::platform::BridgeDiskLock(kPort, path), counts);
    }
    Counts counts;
};

// Another process that holds a disk's lock until it is killed.
class Holder {
public:
    explicit Holder(std::unique_ptr<skp::platform::DiskLock> lock) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            const char got = lock->Acquire(2000) ? 'h' : 'n';
            if (::write(p[1], &got, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(p[1]);
        char got = 0;
        held_ = ::read(p[0], &got, 1) == 1 && got == 'h';
        ::close(p[0]);
    }
    ~Holder() { Kill(); }
    bool Held() const { return held_; }
    // As a crash: no chance to release anything.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

long MsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

class DiskLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_disk_lock_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        oldHome_ = skp::test::Environment("HOME");
        skp::test::SetEnvironment("HOME", home_.c_str());
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", (home_ + "/log").c_str());
        CScsiDevice::SetDiskLockWaitForTesting(300);
    }
    void TearDown() override {
        CScsiDevice::SetDiskLockWaitForTesting(0);
        skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
        skp::test::SetEnvironment("HOME", oldHome_.empty() ? nullptr : oldHome_.c_str());
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path Locks() const { return fs::path(home_) / ".local/state/kavro_skp/locks"; }

    std::string home_, oldHome_;
};

TEST_F(DiskLockTest, AWaitEndsAtItsBoundAndAKilledHolderReleases) {
    const std::string path = TaxDiskPath("dvq-01");
    const std::string file = (fs::path(home_) / "sg9").string();
    std::FILE* node = std::fopen(file.c_str(), "w");
    ASSERT_NE(node, nullptr);
    std::fclose(node);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<skp::platform::DiskLock>(int& fd)> make;
    };
    const Case cases[] = {
        {"bridge lock file", [&](int&) { return skp::platform::BridgeDiskLock(kPort, path); }},
        {"flock on the node",
         [&](int& fd) {
             fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
             return skp::platform::SystemDiskLock(fd, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int holderFd = -1, ownFd = -1;
        Holder holder(c.make(holderFd));
        ASSERT_TRUE(holder.Held());
        // The child's copy of the descriptor holds it; a lock belongs to the
        // open file, which this process must not keep open too.
        if (holderFd >= 0) ::close(holderFd);
        auto mine = c.make(ownFd);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(mine->Acquire(250));
        const long waited = MsSince(t0);
        EXPECT_GE(waited, 250);
        EXPECT_LT(waited, 1500);
        holder.Kill();
        EXPECT_TRUE(mine->Acquire(250));
        mine->Release();
        mine.reset();
        if (ownFd >= 0) ::close(ownFd);
    }
}

// The transport: a disk held by another process fails its command with code
// 3 within the bound, and each export takes the lock once for all its
// commands and lets it go at its end.
TEST_F(DiskLockTest, ExportsWaitTheirBoundAndTakeTheLockOncePerExport) {
    LockingBus bus;
    bus.paths = {TaxDiskPath("dvq-01")};
    ScopedDiskBus use(bus);
    char out[256] = {};
    char err[32] = {};

    ASSERT_EQ(TC_OpenDisk(0, out), 0);
    EXPECT_EQ(bus.counts.acquired, 1);
    EXPECT_EQ(bus.counts.released, 1);

    // The RTC key state is a request and the read of its answer: one hold.
    bus.counts = {};
    bus.handler = [](const skp::test::FakeRequest& r) {
        return r.receive ? skp::test::FakeAnswer::Ok({0x01, 0x02}) : skp::test::FakeAnswer::Ok();
    };
    EXPECT_EQ(TC_QueryRTCKeyState(0, out), 0);
    EXPECT_EQ(bus.counts.acquired, 1);
    EXPECT_EQ(bus.counts.released, 1);
    const std::size_t commands = bus.Requests().size();

    {
        Holder other(skp::platform::BridgeDiskLock(kPort, TaxDiskPath("dvq-01")));
        ASSERT_TRUE(other.Held());
        bus.counts = {};
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(TC_QueryRTCKeyState(0, out), -1);
        const long waited = MsSince(t0);
        TC_GetLastErr(err);
        EXPECT_STREQ(err, "090003");
        EXPECT_GE(waited, 300);
        EXPECT_LT(waited, 2000);  // one bound, not one per command
        EXPECT_EQ(bus.Requests().size(), commands);  // nothing reached the disk
        EXPECT_EQ(bus.counts.acquired, 0);
    }
    // The holder was killed: the disk is ours again.
    EXPECT_EQ(TC_QueryRTCKeyState(0, out), 0);
    EXPECT_EQ(TC_CloseDisk(0), 0);
    // The lock file goes with the disk.
    EXPECT_TRUE(fs::is_empty(Locks()));
}

// A lock folder that is a link, or that others can write, is not used: the
// lock files go to the user's own folder in /tmp instead.
TEST_F(DiskLockTest, ALinkedOrSharedLockFolderIsRefused) {
    const fs::path shared = fs::path(home_) / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    fs::create_directories(Locks().parent_path());
    const std::string tmpFolder = "/tmp/kavro_skp-" + std::to_string(::geteuid());
    const std::string path = TaxDiskPath("dvq-01") + "-refused-folder-test";
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a folder others can write");
        std::error_code ec;
        fs::remove_all(Locks(), ec);
        if (link) {
            fs::create_directory_symlink(shared, Locks());
        } else {
            fs::create_directory(Locks());
            fs::permissions(Locks(), fs::perms::all);
        }
        auto lock = skp::platform::BridgeDiskLock(kPort, path);
        ASSERT_TRUE(lock->Acquire(100));
        EXPECT_TRUE(fs::is_empty(shared));
        EXPECT_TRUE(fs::is_empty(Locks()));
        bool inTmp = false;
        for (const auto& e : fs::directory_iterator(tmpFolder, ec)) inTmp |= e.is_regular_file();
        EXPECT_TRUE(inTmp);
        struct stat st{};
        ASSERT_EQ(::lstat(tmpFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        lock->Release();
        lock.reset();  // its file goes
    }
}

}  // namespace
#endif  // _WIN32
