// Time, threads, files, the library's own folder, randomness and the
// environment on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace skp::platform {

LocalTime Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

// The thread's identifier, asked of the system once per thread (every log
// line prints it). A forked child's only thread asks again.
thread_local std::uint32_t t_threadId = 0;

[[maybe_unused]] const bool g_forkResetsThreadId = [] {
    ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
    return true;
}();

}  // namespace

std::uint32_t ThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return t_threadId;
}

std::string LibraryFolder() {
    // An address inside this library (or the program it is linked into).
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
        return "";
    std::string file = info.dli_fname;
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) != nullptr) file = resolved;
    const auto slash = file.rfind('/');
    if (slash == std::string::npos || file[0] != '/') return "";
    return file.substr(0, slash + 1);
}

char PathSeparator() { return '/'; }

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) { ::mkdir(path.c_str(), 0700); }

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    // Each level from the top; the ones that exist are left as they are.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string upper = path.substr(0, at);
        if (!IsDirectory(upper)) MakeDirectory(upper);
    }
    MakeDirectory(path);
    return IsDirectory(path);
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st{};
            const std::string full = folder + "/" + e->d_name;
            regular = ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

namespace {

bool Digits(const char* p, int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

}  // namespace

// Accepts "YYYY-MM-DD" (the form the date check hands over) and "YYYYMMDD"
// when the fields form a real calendar date in the years 100 to 9999, the
// range the Windows date type covers.
bool IsDateText(const char* text) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    int y = 0, m = 0, d = 0;
    if (n == 10) {
        if (text[4] != '-' || text[7] != '-') return false;
        if (!Digits(text, 4, y) || !Digits(text + 5, 2, m) || !Digits(text + 8, 2, d)) return false;
    } else if (n == 8) {
        if (!Digits(text, 4, y) || !Digits(text + 4, 2, m) || !Digits(text + 6, 2, d)) return false;
    } else {
        return false;
    }
    if (y < 100 || m < 1 || m > 12 || d < 1) return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= last;
}

bool StrongRandom(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool GetEnv(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        value.clear();
        return false;
    }
    value = v;
    return true;
}

}  // namespace skp::platform
