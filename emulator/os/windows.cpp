// Windows Sockets, the console's stop events, files and random bytes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <climits>
#include <csignal>

#include "os/os.h"

namespace skp::emu::os {
namespace {

SOCKET AsSocket(Socket s) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(s)); }
Socket FromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(static_cast<std::uintptr_t>(s));
}
static_assert(static_cast<SOCKET>(static_cast<std::uintptr_t>(kNoSocket)) == INVALID_SOCKET);

// Windows Sockets 2.2, started at first use and kept for the process.
bool StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string SocketError(const char* what) { return std::string(what) + ": error " + std::to_string(WSAGetLastError()); }

HANDLE AsHandle(File f) { return reinterpret_cast<HANDLE>(f); }

// The paths come as the program received them: in the ANSI code page.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::atomic<int> g_stop{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: g_stop = SIGINT; return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: g_stop = SIGTERM; return TRUE;
    default: return FALSE;
    }
}

}  // namespace

bool IsIpv4Loopback(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool Listen(const std::string& host, int port, Socket& out, int& boundPort, std::string& error) {
    if (!StartSockets()) {
        error = "Windows Sockets did not start";
        return false;
    }
    const bool v6 = host == "::1";
    sockaddr_storage ss{};
    int len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<u_short>(port));
        if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
            error = "not a numeric address: " + host;
            return false;
        }
        len = sizeof *a;
    }
    // Not inherited by child processes; exclusive, so that no other program
    // can take the same port beside this one.
    const SOCKET s = ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = SocketError("socket");
        return false;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 16) != 0) {
        error = SocketError(("bind " + host + ":" + std::to_string(port)).c_str());
        ::closesocket(s);
        return false;
    }
    len = sizeof ss;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
    boundPort = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    out = FromSocket(s);
    return true;
}

int WaitReadable(Socket s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(s), &readable);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &tv) != 0 ? 1 : 0;
}

Socket Accept(Socket listener) {
    const SOCKET s = ::accept(AsSocket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return FromSocket(s);
}

long Receive(Socket s, void* data, std::size_t size) {
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int got = ::recv(AsSocket(s), static_cast<char*>(data), n, 0);
    return got == SOCKET_ERROR ? -1 : static_cast<long>(got);
}

long Send(Socket s, const void* data, std::size_t size) {
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int sent = ::send(AsSocket(s), static_cast<const char*>(data), n, 0);
    return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

void Shutdown(Socket s) {
    if (s != kNoSocket) ::shutdown(AsSocket(s), SD_BOTH);
}

void Close(Socket s) {
    if (s != kNoSocket) ::closesocket(AsSocket(s));
}

void ArmStopRequest() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int WaitStopRequest(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && g_stop == 0; waited += 20) ::Sleep(20);
    return g_stop;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

// The C library's rename refuses a target that exists on Windows.
bool RenameOver(const std::string& from, const std::string& to) {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

File OpenWrite(const std::string& path, Create how) {
    // Appending: the handle may only append, so every write lands at the
    // end. Shared for deleting too, so that the open journal can be renamed.
    const DWORD access = how == Create::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD disposition = how == Create::Exclusive ? CREATE_NEW : CREATE_ALWAYS;
    HANDLE h = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(h);
}

bool WriteAll(File f, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(f), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

bool SyncData(File f) { return ::FlushFileBuffers(AsHandle(f)) != 0; }
bool SyncFile(File f) { return ::FlushFileBuffers(AsHandle(f)) != 0; }
bool CloseFile(File f) { return ::CloseHandle(AsHandle(f)) != 0; }

// The folder's entries are kept by the file system itself.
void SyncFolderOf(const std::string&) {}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RandomBytes(void* data, std::size_t size) {
    auto* p = static_cast<PUCHAR>(data);
    while (size > 0) {
        const ULONG chunk = size > 0x100000u ? 0x100000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

ReadResult ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
    out.clear();
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ReadResult::Missing;
        error = "cannot read " + path + " (error " + std::to_string(e) + ")";
        return ReadResult::Failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = path + " is a folder";
        return ReadResult::Failed;
    }
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot read " + path + " (error " + std::to_string(::GetLastError()) + ")";
        return ReadResult::Failed;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        error = path + " is not a regular file";
        return ReadResult::Failed;
    }
    unsigned char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            error = "cannot read " + path + " (error " + std::to_string(::GetLastError()) + ")";
            ::CloseHandle(h);
            out.clear();
            return ReadResult::Failed;
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ::CloseHandle(h);
    return ReadResult::Read;
}

LockResult LockFile(const std::string& path, File& held, std::string& error) {
    held = kNoFile;
    // Shared with nobody, and gone when the handle closes, however the
    // process ends.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) return LockResult::InUse;
        error = "cannot open " + path + " (error " + std::to_string(e) + ")";
        return LockResult::Failed;
    }
    held = reinterpret_cast<File>(h);
    return LockResult::Taken;
}

void UnlockFile(File held, const std::string&) {
    if (held != kNoFile) ::CloseHandle(AsHandle(held));
}

}  // namespace skp::emu::os
