// What the emulator needs from the operating system, in one place: loopback
// listening sockets, the stop request of the daemon, the local clock, the
// files of the journal and the key table, and random bytes.
// posix.cpp and windows.cpp implement it; nothing else in emulator/ names a
// system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace skp::emu::os {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// true when host is a numeric IPv4 loopback address (127.x.x.x).
bool IsIpv4Loopback(const std::string& host);

// Listens on a numeric loopback address (IPv4, or "::1"); port 0 takes a
// free port, which boundPort receives. false with error set when that fails.
bool Listen(const std::string& host, int port, Socket& out, int& boundPort, std::string& error);
// 1 when a connection waits (or the socket failed), 0 when none came within
// timeoutMs.
int WaitReadable(Socket s, int timeoutMs);
// The next connection (TCP_NODELAY set), or kNoSocket when the listener was
// closed or failed; interrupted waits are retried.
Socket Accept(Socket listener);
// Bytes received, 0 when the peer closed, -1 on error; interrupted calls are
// retried.
long Receive(Socket s, void* data, std::size_t size);
// Bytes sent, -1 on error; a closed peer never raises a signal.
long Send(Socket s, const void* data, std::size_t size);
// Ends both directions: a thread blocked on the socket returns.
void Shutdown(Socket s);
void Close(Socket s);

// The daemon's stop request (SIGINT/SIGTERM, or Ctrl+C / Ctrl+Break / the
// console closing). Arm before any thread starts.
void ArmStopRequest();
// The number of the signal that asked to stop (> 0), or 0 when none came
// within timeoutMs.
int WaitStopRequest(int timeoutMs);

std::tm LocalTime(std::time_t t);

// Renames from over to, replacing a file that is there; false on failure.
bool RenameOver(const std::string& from, const std::string& to);

// A file open for writing, or kNoFile.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;
enum class Create {
    Truncate,   // made or emptied
    Append,     // made or emptied; every write goes to its end
    Exclusive,  // made; refused when the name exists
};
// Opens path for writing; a new file is readable by its user only (POSIX).
File OpenWrite(const std::string& path, Create how);
// Writes all of size bytes (interrupted writes are retried); false when
// the file took fewer.
bool WriteAll(File f, const void* data, std::size_t size);
// Puts the data written (and, with SyncFile, the file's attributes) on the
// medium.
bool SyncData(File f);
bool SyncFile(File f);
// false when closing reported an error.
bool CloseFile(File f);
// Puts the folder holding path (its entries: names made, renamed or
// removed) on the medium where the system needs that; errors are ignored.
void SyncFolderOf(const std::string& path);
bool Exists(const std::string& path);
// Fills size bytes from the system's random source; false when it has none.
bool RandomBytes(void* data, std::size_t size);

// Reads a whole file. Missing: there is nothing at path. Failed: error says
// why (a folder, not a regular file, a read error).
enum class ReadResult { Read, Missing, Failed };
ReadResult ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error);

// An exclusive lock on the file path (made, readable by its user only, when
// missing) that lasts until UnlockFile or the end of the process, however it
// ends: flock on POSIX, a handle that shares nothing on Windows. InUse:
// another process holds it. Failed: error says why.
enum class LockResult { Taken, InUse, Failed };
LockResult LockFile(const std::string& path, File& held, std::string& error);
// Removes the lock file and lets the lock go.
void UnlockFile(File held, const std::string& path);

}  // namespace skp::emu::os
