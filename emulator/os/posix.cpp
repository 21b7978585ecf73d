#include "os/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace skp::emu::os {
namespace {

int Fd(Socket s) { return static_cast<int>(s); }

sigset_t& StopSignals() {
    static sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        return s;
    }();
    return set;
}

}  // namespace

bool IsIpv4Loopback(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool Listen(const std::string& host, int port, Socket& out, int& boundPort, std::string& error) {
    const bool v6 = host == "::1";
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
            error = "not a numeric address: " + host;
            return false;
        }
        len = sizeof *a;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0) {
        error = "bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    boundPort = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    out = fd;
    return true;
}

int WaitReadable(Socket s, int timeoutMs) {
    pollfd p{Fd(s), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 ? 1 : 0;
}

Socket Accept(Socket listener) {
    for (;;) {
        const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return kNoSocket;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
}

long Receive(Socket s, void* data, std::size_t size) {
    for (;;) {
        const ssize_t r = ::recv(Fd(s), data, size, 0);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : static_cast<long>(r);
    }
}

long Send(Socket s, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t r = ::send(Fd(s), data, size, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : static_cast<long>(r);
    }
}

void Shutdown(Socket s) {
    if (s != kNoSocket) ::shutdown(Fd(s), SHUT_RDWR);
}

void Close(Socket s) {
    if (s != kNoSocket) ::close(Fd(s));
}

// The stop signals are taken by sigtimedwait in the waiting thread; blocked
// before any thread starts, so that none of the server's threads receives
// them.
void ArmStopRequest() {
    pthread_sigmask(SIG_BLOCK, &StopSignals(), nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int WaitStopRequest(int timeoutMs) {
    const timespec wait{timeoutMs / 1000, long(timeoutMs % 1000) * 1000 * 1000};
    const int sig = sigtimedwait(&StopSignals(), nullptr, &wait);
    return sig > 0 ? sig : 0;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool RenameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

File OpenWrite(const std::string& path, Create how) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    switch (how) {
    case Create::Truncate: flags |= O_TRUNC; break;
    case Create::Append: flags |= O_TRUNC | O_APPEND; break;
    case Create::Exclusive: flags |= O_EXCL; break;
    }
    const int fd = ::open(path.c_str(), flags, 0600);
    return fd < 0 ? kNoFile : static_cast<File>(fd);
}

bool WriteAll(File f, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(Fd(f), p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SyncData(File f) { return ::fdatasync(Fd(f)) == 0; }
bool SyncFile(File f) { return ::fsync(Fd(f)) == 0; }
bool CloseFile(File f) { return ::close(Fd(f)) == 0; }

void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool RandomBytes(void* data, std::size_t size) {
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    const bool got = random && std::fread(data, 1, size, random) == size;
    if (random) std::fclose(random);
    return got;
}

ReadResult ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
    out.clear();
    // Non-blocking: a FIFO without a writer must not hang the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return ReadResult::Failed;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        ::close(fd);
        return ReadResult::Failed;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            out.clear();
            return ReadResult::Failed;
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ReadResult::Read;
}

LockResult LockFile(const std::string& path, File& held, std::string& error) {
    held = kNoFile;
    // A holder that is done removes the file while it still holds it: a file
    // taken after that is no longer the one at path, so it is opened anew.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return LockResult::Failed;
        }
        struct stat mine{};
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            error = path + " is not a regular file";
            ::close(fd);
            return LockResult::Failed;
        }
        int r;
        while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return LockResult::InUse;
            error = "cannot lock " + path + ": " + std::strerror(e);
            return LockResult::Failed;
        }
        struct stat named{};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
            held = fd;
            return LockResult::Taken;
        }
        ::close(fd);
    }
    error = path + " keeps changing";
    return LockResult::Failed;
}

void UnlockFile(File held, const std::string& path) {
    if (held == kNoFile) return;
    ::unlink(path.c_str());
    ::close(Fd(held));
}

}  // namespace skp::emu::os
