/*
 * Wraps Win32 and Winsock calls for the tool: loading a library, looking up paths, using the
 * environment, reading and writing files, probing a loopback port and converting GBK text. Apart
 * from two function-local statics, a name list and the result of starting Winsock, the functions
 * keep no state of their own. The winsock2.h include must stay ahead of windows.h, which can
 * otherwise pull in the older winsock.h with clashing declarations.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <random>

#include "os.h"

namespace skptool::os {

const std::vector<std::string>& LibraryFileNames() {
    static const std::vector<std::string> names = {"KAVRO_SKP.dll"};
    return names;
}
const char* SystemLibraryName() { return "KAVRO_SKP.dll"; }

void* OpenLibrary(const std::string& file, std::string& error) {
    // No error dialog for a missing dependency: the message goes to the caller.
    const UINT old = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = ::LoadLibraryA(file.c_str());
    // Read before the old error mode is restored, since a later call may overwrite the thread's
    // last error.
    const DWORD e = ::GetLastError();
    ::SetErrorMode(old);
    if (!h) error = "cannot load " + file + ": error " + std::to_string(e);
    return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

std::string LoadedFile(void* library, void*, const std::string& fallback) {
    char path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
    // A path that doesn't fit makes the call return the buffer size itself, here 1040, so n must
    // stay below it; a cut path gives the fallback instead.
    return n > 0 && n < sizeof path ? std::string(path, n) : fallback;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ProgramFolder(const std::string& argv0) {
    char path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? FolderOf(std::string(path, n)) : FolderOf(argv0);
}

char PathSeparator() { return '\\'; }

bool IsFile(const std::string& path) {
    const DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void SetEnv(const char* name, const std::string& value) {
    // The process environment, where the library reads it, and this
    // program's own C runtime copy.
    ::SetEnvironmentVariableA(name, value.c_str());
    ::_putenv_s(name, value.c_str());
}

std::string GetEnv(const char* name) {
    // With no buffer the call returns the size with the terminator, while the second call returns
    // the length without it: for abc, n is 4 and got is 3. Should the value grow in between, got
    // is no longer below n and the result is empty.
    const DWORD n = ::GetEnvironmentVariableA(name, nullptr, 0);
    if (n == 0) return "";
    std::string v(n, '\0');
    const DWORD got = ::GetEnvironmentVariableA(name, v.data(), n);
    v.resize(got < n ? got : 0);
    return v;
}

bool IsReadable(const std::string& path) {
    // The folder lookup comes first, so a name it doesn't find, or a folder, is refused before
    // anything is opened.
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Opening for reading is the actual permission test. Sharing write and delete lets it succeed
    // while another program that shares reading is writing the file.
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(f);
    return true;
}

FileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return FileRead::kCannotOpen;
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{f};
    // A pipe, console or device is not a disk file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(f) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileRead::kNotRegular;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f, &size)) return FileRead::kReadError;
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) return FileRead::kTooLarge;
    // One byte more than the limit tells a file that grew meanwhile.
    text.resize(limit + 1);
    std::size_t got = 0;
    // One read may deliver less than was asked, so the loop goes on until a read gives 0 bytes,
    // the end of the file, or the buffer is full. With a limit of 10 the buffer has 11 bytes: got
    // 10 is accepted, got 11 is too large.
    while (got < text.size()) {
        DWORD n = 0;
        if (!::ReadFile(f, text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr))
            return FileRead::kReadError;
        if (n == 0) break;
        got += n;
    }
    if (got > limit) return FileRead::kTooLarge;
    text.resize(got);
    return FileRead::kOk;
}

std::string UserLogFolder() {
    std::string local = GetEnv("LOCALAPPDATA");
    if (local.empty()) return "";
    if (local.back() != '\\' && local.back() != '/') local += '\\';
    return local + "KAVRO_SKP\\_skplog";
}

std::string UnknownLibraryLogFolder() { return "C:\\_skplog"; }

Reach ConnectLoopback(const std::string& host, unsigned short port, std::string& why) {
    // Runs once per process and its result is kept, so after a failed start each loopback address
    // gives kNoSocket.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const bool v6 = host == "::1";
    in_addr a4{};
    if (!v6 && (::inet_pton(AF_INET, host.c_str(), &a4) != 1 || (ntohl(a4.s_addr) >> 24) != 127))
        return Reach::kNotLoopback;
    if (!started) return Reach::kNoSocket;
    const SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Reach::kNoSocket;
    int rc = SOCKET_ERROR;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = a4;
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Taken before closesocket, which could replace it; it counts only when rc isn't 0.
    const int e = ::WSAGetLastError();
    ::closesocket(s);
    if (rc == 0) return Reach::kConnected;
    if (e == WSAECONNREFUSED) return Reach::kRefused;
    why = "error " + std::to_string(e);
    return Reach::kFailed;
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

// The user's temporary folder (%TEMP%, inside the user's profile) is
// already closed to other users; the folder made there inherits that.
bool MakePrivateFolder(const std::string& prefix, std::string& path, std::string& error) {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        error = "no temporary folder";
        return false;
    }
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // GetTempPathA ends the folder with a backslash, so the prefix follows directly.
        // CreateDirectoryA fails on an existing name, so success means the folder is new; a clash
        // gets another random number, up to 16 tries.
        const std::string p = std::string(base, n) + prefix + "-" + std::to_string(rd());
        if (::CreateDirectoryA(p.c_str(), nullptr)) {
            path = p;
            return true;
        }
    }
    error = "cannot make a temporary folder in " + std::string(base, n);
    return false;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
    // CREATE_NEW refuses an existing name, so no file is overwritten, and share mode 0 keeps
    // others from opening it until the handle is closed.
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
    // CloseHandle stands first so that it runs even after a failed write.
    return ::CloseHandle(f) && ok && written == text.size();
}

void RemoveFile(const std::string& path) { ::DeleteFileA(path.c_str()); }
void RemoveFolder(const std::string& path) { ::RemoveDirectoryA(path.c_str()); }

std::string GbkToUtf8(const std::string& in) {
    constexpr UINT kGbk = 936;
    // Decoding is strict: an invalid byte sequence gives 0, as does empty input, and the input is
    // then returned unchanged. Lengths are explicit, so no terminator is converted.
    const int wide = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0);
    if (wide <= 0) return in;
    std::wstring w(std::size_t(wide), L'\0');
    ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), w.data(), wide);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return in;
    std::string out(std::size_t(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool ListSgNodes(std::vector<SgNode>&, std::string& why) {
    why = "on Windows the library finds the disks through SetupAPI";
    return false;
}

}  // namespace skptool::os
