// What skptool needs from the operating system, in one place: loading the
// library at run time, the program's folder, environment, local time, a
// private temporary folder, GBK text, the system's SCSI generic nodes, the
// log folders the library uses, and a loopback connection test.
// os_posix.cpp and os_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace skptool::os {

// The library's file names looked for beside skptool, and the name given to
// the system's loader when none is found there.
const std::vector<std::string>& LibraryFileNames();
const char* SystemLibraryName();

// A loaded library, or nullptr with error set.
void* OpenLibrary(const std::string& file, std::string& error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
// The absolute path of the file a library was loaded from (symbol: one of
// its exports); fallback when the system cannot say.
std::string LoadedFile(void* library, void* symbol, const std::string& fallback);

// The folder of the running program (argv0 as a fallback), without the
// trailing separator.
std::string ProgramFolder(const std::string& argv0);
// The folder part of a path, without the trailing separator; "." when none.
std::string FolderOf(const std::string& path);
bool IsFile(const std::string& path);
// true when this user may read the file.
bool IsReadable(const std::string& path);
// Reads a regular file of at most limit bytes whole into text. The open
// never waits (a FIFO without a writer is refused at once), and the size is
// taken from the opened file, so nothing else is read in its place.
enum class FileRead { kOk, kCannotOpen, kNotRegular, kTooLarge, kReadError };
FileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text);
// The separator the system writes in paths.
char PathSeparator();

// Sets a variable of this process's environment, which the library reads.
void SetEnv(const char* name, const std::string& value);
// A variable of this process's environment; "" when unset.
std::string GetEnv(const char* name);
std::tm LocalTime(std::time_t t);

// A new folder that only this user may enter, in the system's temporary
// folder; false with error set.
bool MakePrivateFolder(const std::string& prefix, std::string& path, std::string& error);
// Writes a new file (refusing one that exists) that only this user may read.
bool WritePrivateFile(const std::string& path, const std::string& text);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);

// The library's per-user log folder (where its log goes when its own
// folder cannot be made); "" when the system gives no such folder.
std::string UserLogFolder();
// The folder the library logs to when it cannot tell where its file is.
std::string UnknownLibraryLogFolder();

// Connects to host:port and closes at once. host is "::1" or a numeric IPv4
// address; kNotLoopback when it is not one of 127.x.x.x; why describes
// kFailed.
enum class Reach { kConnected, kNotLoopback, kNoSocket, kRefused, kFailed };
Reach ConnectLoopback(const std::string& host, unsigned short port, std::string& why);

// GBK text as UTF-8; the text as it stands when it cannot be converted.
std::string GbkToUtf8(const std::string& text);

// The system's SCSI generic nodes, for `skptool list`.
struct SgNode {
    std::string node, vendor, model, access;
};
// false when the system has no such nodes to list (why says so).
bool ListSgNodes(std::vector<SgNode>& nodes, std::string& why);

}  // namespace skptool::os
