/*
 * Gives the Windows tests scratch folders, a loopback TCP peer and whole-file reads and writes. A
 * failed set-up is not thrown: it shows as an empty TempFolder::Path() or a LoopbackListener that
 * is not Ok(), which a test checks before use. The destructors remove the folder tree and close
 * the listening socket.
 */
#include "win_support.h"

#include <cstdio>
#include <vector>

namespace skp::wintest {

void StartSockets() {
    // The static initialiser runs once, even when threads race to it.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

namespace {

// The folder must end in a backslash, since names and the search pattern are appended directly.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + name + "\\");
            else
                DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(h, &found));
        // An open search handle can keep the folder from being removed, so it is closed first.
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%sskp_wintest_%lu_%u\\", base, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryA(name, nullptr)) {
            path_ = name;
            return;
        }
        // A taken name moves on to the next number; any other error leaves path_ empty.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

TempFolder::~TempFolder() {
    // With an empty path RemoveTree would search the current directory.
    if (!path_.empty()) RemoveTree(path_);
}

LoopbackListener::LoopbackListener() {
    StartSockets();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return;
    }
    socket_ = s;
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

SOCKET LoopbackListener::Accept(int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &tv) != 1) return INVALID_SOCKET;
    return ::accept(socket_, nullptr, nullptr);
}

std::string ReadFile(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes, so a late write error also gives false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace skp::wintest
