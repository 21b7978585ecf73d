// The cross-process lock of a disk on POSIX systems.
//
// A disk of the system's bus: flock on the descriptor that drives its sg
// node. Every process that opens the node has its own open file, so their
// locks exclude each other; the kernel drops a lock when its holder dies.
//
// A disk of the bridge: flock on a lock file named from the server's port
// and the disk's path (hashed), in a folder of the user's own:
// $HOME/.local/state/kavro_skp/locks, or /tmp/kavro_skp-UID when HOME is
// not a folder of the user's own (a service user's /nonexistent). The
// folder is made 0700 and refused when it is a symbolic link, belongs to
// another user or others can write it; the file is opened without
// following a link. Only the user's own processes meet there: two users
// driving one emulator are not kept apart (each has the emulator's
// connection of their own, and a folder that other users can write would
// let them hold or plant the lock). The file goes when the disk is closed;
// a holder that finds its file removed or replaced after locking takes the
// new one (its open file is no longer linked).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace skp::platform {

namespace {

enum class Try { kTaken, kBusy, kFailed };

// Tries until taken, failed, or waitMs have passed while busy. The waits
// start short (a holder's command sequence is often a millisecond) and grow
// to 2 ms.
template <class TryOnce>
bool PollUntil(int waitMs, TryOnce tryOnce) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const Try t = tryOnce();
        if (t == Try::kTaken) return true;
        if (t == Try::kFailed) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        if (pause < std::chrono::milliseconds(2)) pause *= 2;
    }
}

// One flock attempt without waiting.
Try FlockOnce(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Try::kTaken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Try::kBusy : Try::kFailed;
    }
}

class DescriptorLock final : public DiskLock {
public:
    explicit DescriptorLock(int fd) : fd_(fd) {}
    bool Acquire(int waitMs) override { return PollUntil(waitMs, [&] { return FlockOnce(fd_); }); }
    void Release() override { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

// A folder that only this user can write to: an existing folder, no link,
// owned by the user, no write bit for group or others. Its descriptor, or -1.
int OwnFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The user's lock folder, made if missing; its descriptor, or -1.
int LockFolder() {
    const uid_t uid = ::geteuid();
    std::string home;
    if (GetEnv("HOME", home) && !home.empty() && home[0] == '/') {
        struct stat st{};
        if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) home.clear();
    } else {
        home.clear();
    }
    if (!home.empty()) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        const std::string folder = home + "/.local/state/kavro_skp/locks";
        MakeDirectories(folder);
        const int fd = OwnFolder(folder);
        if (fd >= 0) return fd;
    }
    const std::string folder = "/tmp/kavro_skp-" + std::to_string(uid);
    ::mkdir(folder.c_str(), 0700);
    return OwnFolder(folder);
}

std::string LockFileName(int port, const std::string& path) {
    // FNV-1a: two paths sharing a name would only share a lock.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "disk-%d-%016llx.lock", port, static_cast<unsigned long long>(h));
    return name;
}

class LockFile final : public DiskLock {
public:
    explicit LockFile(std::string name) : name_(std::move(name)) {}
    ~LockFile() override {
        // The file goes with the disk, unless another process holds it now.
        if (fd_ >= 0 && FlockOnce(fd_) == Try::kTaken && StillNamed()) ::unlinkat(folder_, name_.c_str(), 0);
        CloseFile();
        if (folder_ >= 0) ::close(folder_);
    }

    bool Acquire(int waitMs) override {
        if (folder_ < 0) folder_ = LockFolder();
        if (folder_ < 0) return false;
        return PollUntil(waitMs, [&] {
            if (fd_ < 0 && !OpenFile()) return Try::kFailed;
            const Try t = FlockOnce(fd_);
            if (t != Try::kTaken) return t;
            if (StillNamed()) return Try::kTaken;
            // Removed or replaced while this process waited: the file that
            // has the name now, at the next try.
            CloseFile();
            return OpenFile() ? Try::kBusy : Try::kFailed;
        });
    }

    void Release() override {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }

private:
    bool OpenFile() {
        fd_ = ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        struct stat st{};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            CloseFile();
            return false;
        }
        return true;
    }
    void CloseFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The library removes a lock file only while it holds it, and renames
    // none: a file still linked is the one of the name. One look at the
    // open file, no walk of the path, on every export.
    bool StillNamed() const {
        struct stat mine{};
        return ::fstat(fd_, &mine) == 0 && mine.st_nlink > 0;
    }

    std::string name_;
    int folder_ = -1;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<DiskLock> SystemDiskLock(DiskHandle handle, const std::string&) {
    if (handle < 0) return nullptr;
    return std::make_unique<DescriptorLock>(static_cast<int>(handle));
}

std::unique_ptr<DiskLock> BridgeDiskLock(int port, const std::string& path) {
    return std::make_unique<LockFile>(LockFileName(port, path));
}

}  // namespace skp::platform
