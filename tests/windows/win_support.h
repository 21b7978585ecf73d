// Small Windows helpers of the Windows test program: a temporary folder, a
// loopback listener on port 0, the loaded DLL.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

namespace skp::wintest {

// A fresh folder under the temporary folder, removed with its files at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Ends in a backslash.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A listening socket on 127.0.0.1 and a port chosen by the system.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    bool Ok() const { return socket_ != INVALID_SOCKET; }
    int Port() const { return port_; }
    // Waits at most timeoutMs for one client; INVALID_SOCKET on time-out.
    SOCKET Accept(int timeoutMs);

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

void StartSockets();
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace skp::wintest
