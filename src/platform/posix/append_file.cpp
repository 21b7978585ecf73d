// The log's append-only file and the user's own log folder on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace skp::platform {

bool AppendFile::Open(const std::string& path) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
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
    if (::stat(path.c_str(), &named) != 0) return false;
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
