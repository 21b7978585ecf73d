/*
 * Carries out the tool's system work with POSIX and Linux calls: dlopen for the library, /proc and
 * /sys for the program's folder and the SCSI generic nodes, iconv for GBK text and sockets for the
 * loopback test. The library functions pass one handle along: OpenLibrary yields it, FindSymbol
 * looks names up in it and CloseLibrary ends its use. LoadedFile needs only the address of a
 * symbol, and the library must still be open then. The functions share no state but the process
 * environment, which SetEnv changes and GetEnv, UserLogFolder and MakePrivateFolder read.
 */
#include "os.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace skptool::os {
namespace {

// Cuts blanks and line ends from the end of the first line only, since SCSI vendor and model texts
// are padded to a fixed width. A missing file or a blank line gives an empty string.
std::string ReadLine(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    const auto end = s.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

}  // namespace

const std::vector<std::string>& LibraryFileNames() {
    // The order is the order of preference within a folder, and Library::Load quotes the first
    // name in its error text.
    static const std::vector<std::string> names = {"libKAVRO_SKP.so", "libKAVRO_SKP.so.1"};
    return names;
}
// Without a slash in the name, dlopen searches the loader's path instead of opening a file in the
// current folder.
const char* SystemLibraryName() { return "libKAVRO_SKP.so.1"; }

void* OpenLibrary(const std::string& file, std::string& error) {
    // RTLD_LOCAL: the exports stay out of the global namespace, as in any
    // application that loads the library as a plug-in.
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror reports the latest failure and clears it, so it is read once, before any other
        // dl call, and its result may be null.
        const char* e = ::dlerror();
        error = "cannot load " + file + ": " + (e ? e : "unknown error");
    }
    return h;
}

void* FindSymbol(void* library, const char* name) { return ::dlsym(library, name); }
void CloseLibrary(void* library) { ::dlclose(library); }

std::string LoadedFile(void*, void* symbol, const std::string& fallback) {
    std::string loaded = fallback;
    Dl_info info{};
    // The loader knows which file holds the symbol's address, so even a bare name such as
    // libKAVRO_SKP.so.1 becomes a path.
    if (::dladdr(symbol, &info) && info.dli_fname) loaded = info.dli_fname;
    if (!loaded.empty()) {
        // Resolves links and relative parts. Given nullptr, realpath allocates the result, which
        // is freed here; if it fails, the unresolved name is kept.
        if (char* real = ::realpath(loaded.c_str(), nullptr)) {
            loaded = real;
            std::free(real);
        }
    }
    return loaded;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/opt/bin/skptool" gives "/opt/bin" and "skptool" gives ".". A file in the root folder gives
    // an empty string, which still works where "/" and a name are appended.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ProgramFolder(const std::string& argv0) {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminator, so the length it returns bounds the string.
    if (n > 0) return FolderOf(std::string(buf.data(), std::size_t(n)));
    return FolderOf(argv0);
}

char PathSeparator() { return '/'; }

bool IsFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool IsReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The text is meaningful only when the result is kOk; it is cleared first, so an early failure
// leaves it empty.
FileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FileRead::kCannotOpen;
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return FileRead::kReadError;
    if (!S_ISREG(st.st_mode)) return FileRead::kNotRegular;
    if (static_cast<unsigned long long>(st.st_size) > limit) return FileRead::kTooLarge;
    // Non-blocking mode was wanted for the open alone and is taken off again before the reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return FileRead::kReadError;
    // One byte more than the limit tells a file that grew since fstat.
    text.resize(limit + 1);
    std::size_t got = 0;
    // read may deliver less than asked, so the loop runs until the end of the file or a full
    // buffer. With a limit of 10 the buffer has 11 bytes: 7 bytes read are kept as 7, while 11
    // mean the file is too large.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::kReadError;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return FileRead::kTooLarge;
    text.resize(got);
    return FileRead::kOk;
}

std::string UserLogFolder() {
    // Only an absolute state folder counts.
    const std::string state = GetEnv("XDG_STATE_HOME");
    if (!state.empty() && state[0] == '/') return state + "/kavro_skp/_skplog";
    const std::string home = GetEnv("HOME");
    if (!home.empty() && home[0] == '/') return home + "/.local/state/kavro_skp/_skplog";
    return "";
}

std::string UnknownLibraryLogFolder() { return "/tmp/_skplog"; }

Reach ConnectLoopback(const std::string& host, unsigned short port, std::string& why) {
    const bool v6 = host == "::1";
    in_addr a4{};
    if (!v6 && (::inet_pton(AF_INET, host.c_str(), &a4) != 1 || (ntohl(a4.s_addr) >> 24) != 127))
        return Reach::kNotLoopback;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::kNoSocket;
    int rc = -1;
    if (v6) {
        sockaddr_in6 s{};
        s.sin6_family = AF_INET6;
        s.sin6_port = htons(port);
        s.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    } else {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(port);
        s.sin_addr = a4;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    // Saved at once, because close may change errno.
    const int e = errno;
    ::close(fd);
    if (rc == 0) return Reach::kConnected;
    if (e == ECONNREFUSED) return Reach::kRefused;
    why = std::strerror(e);
    return Reach::kFailed;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool MakePrivateFolder(const std::string& prefix, std::string& path, std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminator.
    std::vector<char> p(pattern.begin(), pattern.end());
    p.push_back('\0');
    if (!::mkdtemp(p.data())) {  // mode 0700
        error = "cannot make a temporary folder in " + pattern;
        return false;
    }
    path = p.data();
    return true;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure. close stands first in the return expression so that it runs
    // in either case.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }
// rmdir removes only an empty folder, so the files in it have to go first.
void RemoveFolder(const std::string& path) { ::rmdir(path.c_str()); }

std::string GbkToUtf8(const std::string& in) {
    iconv_t cd = ::iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    // Two GBK bytes become at most three in UTF-8, so double the input is enough: five two-byte
    // characters take 15 bytes, and the buffer has 36.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    // One sequence that cannot be converted returns the whole input unchanged rather than a
    // half-converted text.
    if (r == static_cast<std::size_t>(-1)) return in;
    out.resize(out.size() - dstLeft);
    return out;
}

bool ListSgNodes(std::vector<SgNode>& nodes, std::string& why) {
    const std::string root = "/sys/class/scsi_generic";
    DIR* d = ::opendir(root.c_str());
    if (!d) {
        why = "/sys/class/scsi_generic is missing: load the sg driver";
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, "sg", 2) == 0) names.push_back(e->d_name);
    ::closedir(d);
    // Sorted as text, so sg10 comes before sg2.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        SgNode s;
        s.vendor = ReadLine(root + "/" + n + "/device/vendor");
        s.model = ReadLine(root + "/" + n + "/device/model");
        s.node = "/dev/" + n;
        // The kernel can list a device that has no node under /dev, so absence is tested first and
        // reported apart from missing permission.
        if (::access(s.node.c_str(), F_OK) != 0)
            s.access = "node missing";
        else if (::access(s.node.c_str(), R_OK | W_OK) != 0)
            s.access = "no read/write permission for this user";
        else
            s.access = "readable and writable";
        nodes.push_back(s);
    }
    return true;
}

}  // namespace skptool::os
