// The log's append-only file and the user's own log folder on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace skp::platform {

namespace {

// Why a folder opened as fd must not hold the log; "" when it may.
std::string FolderRefusalOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return "cannot be examined";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != ::geteuid()) return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("writable by group or others (mode ") + mode + ")";
    }
    return "";
}

int OpenFolder(const std::string& folder) {
    // O_PATH where there is one: a folder the user may enter and write but
    // not list still holds the log.
#ifdef O_PATH
    constexpr int kAccess = O_PATH;
#else
    constexpr int kAccess = O_RDONLY;
#endif
    int fd;
    do {
        fd = ::open(folder.c_str(), kAccess | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::string LogFolderRefusal(const std::string& folder) {
    const int fd = OpenFolder(folder);
    if (fd < 0) return "";  // not there (yet): nothing to refuse
    std::string why = FolderRefusalOf(fd);
    ::close(fd);
    return why;
}

bool AppendFile::Open(const std::string& path, std::string& refusal) {
    Close();
    refusal.clear();
    // The folder is opened first and checked, and the file opened inside
    // that very folder: a folder swapped in after the check is not used.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dir = OpenFolder(folder);
    if (dir < 0) return false;
    refusal = FolderRefusalOf(dir);
    if (!refusal.empty()) {
        ::close(dir);
        return false;
    }
    // Never through a link; O_NONBLOCK: a FIFO planted at the name fails at
    // once instead of waiting for a reader.
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                      0600);
    } while (fd < 0 && errno == EINTR);
    const int openError = errno;
    struct stat st{};
    if (fd < 0) {
        if (openError == ELOOP || openError == ENXIO ||
            (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)))
            refusal = "its day file " + name + " is " + (openError == ELOOP ? "a symbolic link" : "not a regular file");
        ::close(dir);
        return false;
    }
    ::close(dir);
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal = "its day file " + name + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        refusal = "its day file " + name + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        refusal = "its day file " + name + " cannot be made owner-only";
    }
    const int flags = refusal.empty() ? ::fcntl(fd, F_GETFL) : -1;
    if (!refusal.empty() || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void AppendFile::Close() {
    if (handle_ == -1) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool AppendFile::Append(const void* data, std::size_t size) {
    if (handle_ == -1) return false;
    const char* p = static_cast<const char*>(data);
    // One write; the loop only finishes what a signal or a full disk cut short.
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AppendFile::StillAt(const std::string& path) const {
    if (handle_ == -1) return false;
    struct stat open{}, named{};
    if (::fstat(static_cast<int>(handle_), &open) != 0 || open.st_nlink == 0) return false;
    // A link put in the file's place counts as a new file (opened again, and refused).
    if (::lstat(path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string UserLogFolder() {
    // Only an absolute state folder counts, as the XDG rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/kavro_skp/_skplog";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/kavro_skp/_skplog";
    return "";
}

bool LogLinesEndInCrLf() { return false; }

}  // namespace skp::platform
