// The only boundary between the portable core and the operating system.
// Everything above this header is plain C++; each system provides one
// implementation of these functions and classes (posix/, windows/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skp::platform {

// ---------------------------------------------------------------- disk bus

// A lock on one disk that other processes respect: an export holds it for
// its whole command sequence, so that another process's commands never land
// between its own (an RTC request and the read of its answer, an invoice's
// issue and the fetch of its result). A holder that dies releases it.
class DiskLock {
public:
    virtual ~DiskLock() = default;
    // Takes the lock, waiting at most waitMs while another process holds
    // it; false when it is still held then, or cannot be taken at all.
    virtual bool Acquire(int waitMs) = 0;
    virtual void Release() = 0;
};

// A device handle as the transport sees it. -1 is the invalid handle
// (INVALID_HANDLE_VALUE on Windows); the log prints its low 32 bits.
using DiskHandle = std::intptr_t;
inline constexpr DiskHandle kInvalidDisk = -1;

// Size of the pass-through request buffer that every request is built in:
// header (44 bytes), sense area at 44 (96 bytes), data area at 140.
inline constexpr std::size_t kRequestBufferSize = 131072;

// Lists, opens and drives disk interfaces. The request buffer handed to
// Control is laid out exactly like the Windows SCSI_PASS_THROUGH request
// (header, command block at 28, sense at 44, data at 140); an implementation
// carries it to its device and writes back what the device answered
// (ScsiStatus, SenseInfoLength, the sense area, DataTransferLength and, for
// the receive direction, the data) as a Windows driver would.
class DiskBus {
public:
    virtual ~DiskBus() = default;
    // false: the listing itself failed. An empty list is success.
    virtual bool ListPaths(std::vector<std::string>& paths) = 0;
    virtual DiskHandle Open(const std::string& path) = 0;
    virtual void Close(DiskHandle handle) = 0;
    // false: the control request itself failed (transport code 3).
    virtual bool Control(DiskHandle handle, unsigned char* request, std::size_t size) = 0;
    // The same request with its data area apart: request is a whole request
    // buffer (kRequestBufferSize bytes) whose header and sense area are used,
    // data (dataSize bytes, at least the header's DataTransferLength) stands
    // for its data area. A send's bytes are taken from data; a receive's
    // answer lands in data, unless it is longer than the DataTransferLength
    // asked (then data is left alone and only the length comes back). The default carries it
    // through Control in request's own data area, copying in and out, and
    // wipes the bytes sent from there; a bus that reaches data directly
    // overrides it.
    virtual bool ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize);
    // The system's error code (errno, GetLastError) of the last failed
    // listing, open or control request, 0 if none; tools use it to say why.
    virtual int LastError() const { return 0; }
    // The cross-process lock of a disk opened by this bus (path as listed,
    // handle as Open gave it; the handle stays open while the lock lives),
    // or nullptr where the bus has none (a test's bus in-process).
    virtual std::unique_ptr<DiskLock> MakeLock(DiskHandle handle, const std::string& path);
};

// The system's cross-process locks (disk_lock.cpp): a disk opened by the
// system's bus (flock on the sg node on POSIX; a named mutex from the
// interface path on Windows), and a disk of the bridge, by the server's
// port and the disk's path (an flock on a lock file in the user's own
// folder on POSIX; a session's named mutex on Windows).
std::unique_ptr<DiskLock> SystemDiskLock(DiskHandle handle, const std::string& path);
std::unique_ptr<DiskLock> BridgeDiskLock(int port, const std::string& path);

// The operating system's disks (SetupAPI on Windows, sysfs + SG_IO on POSIX).
DiskBus& SystemDiskBus();

// The bus that discovery uses now: a test override if installed, else the
// bridge when KAVRO_SKP_DISK_BUS is set (an unusable value gives a bus whose
// listing fails), else the system's.
DiskBus& ActiveDiskBus();

// Tests of the core install their own bus in-process; nullptr removes it.
// Not exported from the shared library.
void SetDiskBusForTesting(DiskBus* bus);

// ---------------------------------------------------------------- locks

// A recursive lock (a critical section on Windows, std::recursive_mutex on
// POSIX): a thread that holds it may take it again, as the single commands
// of an export take their disk's lock while the export holds it already.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    void Unlock();

private:
    // A fixed alignment: with MinGW on x86, std::max_align_t is 8 or 16
    // depending on which <stddef.h> came first, which would give this class
    // (and every class holding it) two layouts in one program.
    alignas(16) unsigned char storage_[64];
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : m_(m) { m_.Lock(); }
    ~MutexGuard() { m_.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_;
};

// ---------------------------------------------------------------- TCP

// One blocking TCP client socket with send/receive time-outs.
class TcpSocket {
public:
    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Non-blocking connect that waits at most connectTimeoutMs, then back to
    // blocking mode with the given send/receive time-outs and, when
    // bufferSize > 0, that send and receive buffer size. host is a numeric
    // IPv4/IPv6 address or "localhost".
    bool Connect(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                 int bufferSize);
    bool IsOpen() const;
    void Close();
    // Bytes sent (possibly fewer than asked), or -1 on error / time-out.
    long Send(const void* data, std::size_t size);
    // Bytes received, 0 when the peer closed, -1 on error / time-out.
    long Receive(void* data, std::size_t size);
    // Sends everything or fails.
    bool SendAll(const void* data, std::size_t size);
    // Sends head and then body as one stream, in one system call where the
    // system allows (no copy of body is made).
    bool SendAll(const void* head, std::size_t headSize, const void* body, std::size_t bodySize);
    // Receives exactly size bytes or fails.
    bool ReceiveAll(void* data, std::size_t size);
    // The socket's own address in dotted form, "" when not connected.
    std::string LocalAddress() const;

    // One time limit for everything the socket does until it is cleared,
    // however the peer trickles: each connect, send and receive waits at
    // most what is left of it (and a send or receive never longer than the
    // time-out of one call); once it has passed they fail as on a time-out.
    // It outlives Close and Connect, so a reconnect counts against it too.
    // The socket's own send and receive time-outs carry it: they are set
    // from what is left whenever a call could otherwise wait past it (in an
    // exchange that ends quickly, once or not at all), so no call waits in
    // poll or select first.
    void SetDeadline(int msFromNow);
    void ClearDeadline();
    bool HasDeadline() const { return deadline_ != 0; }
    // ms: capped by what is left of the deadline (at least 1 while some is
    // left, 0 once it has passed); unchanged without a deadline. ms <= 0
    // means no limit of its own.
    int BoundedWait(int ms) const;

private:
    // Before a send or receive: the socket's time-outs no longer than what
    // is left of the deadline, nor much shorter than the time-out of one
    // call; false once the deadline has passed or they cannot be set.
    bool ArmTimeouts();
    // Sets both time-outs of the system's socket (0: none).
    bool SetTimeouts(int ms);

    std::intptr_t fd_;
    int ioTimeoutMs_ = 0;
    int armedMs_ = 0;  // the time-outs set on the socket now (0: none)
    std::int64_t deadline_ = 0;  // steady-clock milliseconds; 0: none
};

// ---------------------------------------------------------------- system

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime Now();
std::uint32_t ThreadId();

// Folder of the loaded library file, ending in the separator; "" if unknown.
std::string LibraryFolder();
// The separator of the system's paths: '\\' on Windows, '/' elsewhere.
char PathSeparator();
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// One folder level; on POSIX systems a new folder is private to its owner
// (0700): the log folders hold taxpayer data.
void MakeDirectory(const std::string& path);
// The folder and every missing folder above it, each made as by
// MakeDirectory; true when path is a folder afterwards.
bool MakeDirectories(const std::string& path);
// Names of the regular files in a folder (no order promised).
std::vector<std::string> ListFiles(const std::string& folder);
void RemoveFile(const std::string& path);

// ---------------------------------------------------------------- log files

// Why a log folder must not be used, "" when it may: the log goes only into
// a folder that is this user's own and that no one else can write to, so no
// other user can plant a file or a link in it. POSIX: a folder owned by the
// effective user, not writable by group or others. Windows: no reparse point,
// owned by the user (or the Administrators group the user belongs to), and no
// entry of its access list lets another account write.
std::string LogFolderRefusal(const std::string& folder);

// A file kept open for appending. Each Append is one unbuffered write at the
// end of the file, so a line that returned is in the file even if the
// process dies next. Other programs may read, rename and delete the file
// meanwhile (on Windows it is opened with read, write and delete sharing);
// a new file is created 0600 on POSIX systems.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path, creating it when missing; false when that fails. The file
    // is refused (false, refusal says why) when its folder is refused (see
    // LogFolderRefusal) or when path names a link, a reparse point or
    // anything but a regular file, or a file of another user; the name is
    // never followed to another file. A file of this user's that others could
    // read or write is made owner-only (0600) on POSIX systems.
    bool Open(const std::string& path, std::string& refusal);
    bool Open(const std::string& path) {
        std::string refusal;
        return Open(path, refusal);
    }
    bool IsOpen() const { return handle_ != -1; }
    void Close();
    // Appends all size bytes; false on failure.
    bool Append(const void* data, std::size_t size);
    // false when path may no longer name the open file: it was removed,
    // renamed or replaced. Windows always answers false (a file deleted while
    // open keeps its name until closed): the caller then opens it again.
    bool StillAt(const std::string& path) const;

private:
    std::intptr_t handle_ = -1;
};

// ---------------------------------------------------------------- reading files

// A regular file opened for reading. Open never waits: a FIFO without a
// writer, a device or a folder is refused at once, as is anything that is not
// a regular file.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // false when path cannot be opened or is not a regular file.
    bool Open(const std::string& path);
    void Close();
    // Bytes read into data (at most size), 0 at the end, -1 on error.
    long Read(void* data, std::size_t size);

private:
    std::intptr_t handle_ = -1;
};

// The user's own folder for the log when the library's folder cannot be
// used: %LOCALAPPDATA%\KAVRO_SKP\_skplog on Windows,
// $XDG_STATE_HOME/kavro_skp/_skplog (by default
// ~/.local/state/kavro_skp/_skplog) on POSIX systems; "" when unknown.
std::string UserLogFolder();

// true where the log's lines have always ended in CR LF (Windows, whose
// text-mode files wrote every line feed as CR LF).
bool LogLinesEndInCrLf();

// The system's date check behind IsDateText (VarDateFromStr on Windows).
bool IsDateText(const char* text);

// Fills size bytes from the system's strong random source; false on failure.
bool StrongRandom(void* out, std::size_t size);

// The value of an environment variable, or "" (and false) when unset.
bool GetEnv(const char* name, std::string& value);

}  // namespace skp::platform
