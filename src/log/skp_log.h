// The daily diagnostic log: one file per local day, "_YYYY-MM-DD.log", in the
// log folder (the library's folder + "_skplog"). Always on; a line that cannot
// be written is lost without affecting the operation that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace skp {

class CSkpLog {
public:
    CSkpLog();
    ~CSkpLog();
    CSkpLog(const CSkpLog&) = delete;
    CSkpLog& operator=(const CSkpLog&) = delete;

    // A path that does not fit the 264-character field clears the name, so
    // the following lines are lost rather than written elsewhere.
    void SetFileName(const char* path);
    // One line "YYYY-MM-DD hh:mm:ss tttttttt title : text\n" appended to the
    // file; nothing when no file name is set.
    void WriteLine(const char* title, const char* text);
    // Sets the file name and writes the line under one hold of the lock.
    void WriteEntry(const char* path, const char* title, const char* text);
    // With more than 16 regular files in the folder, removes the one whose
    // name sorts first (the oldest day). At most one per call.
    void PurgeOldLogs(const char* folder);

private:
    void WriteLocked(const char* title, const char* text);

    char fileName_[264];
    skp::platform::Mutex lock_;
};

// The module's log and the folder its day files go to.
extern CSkpLog g_log;
extern char g_logFolder[264];

// The longest log folder whose daily file names still fit 260 characters.
inline constexpr std::size_t kMaxLogFolder = 243;
// Lines of the data fields are cut to this many bytes (twice as many digits).
inline constexpr std::size_t kMaxLoggedBytes = 2048;

// Builds g_logFolder from base (moduleFolder) and sub ("_skplog"); an empty
// base gives "/tmp/" + sub on POSIX systems. Creates the folder and purges old
// logs in it. A folder of more than 243 characters is not used: every entry is
// lost until a usable folder is set.
void SetFolder(const char* base, const char* sub);
// The folder the transport's entries go to now: g_logFolder, or before the
// first SetFolder the library's folder + "_skplog". "" when unusable.
std::string CurrentLogFolder();
// Today's file in a folder: folder + separator + "_YYYY-MM-DD.log".
std::string DailyLogFileName(const std::string& folder);

void LogText(const char* title, const char* text);
void LogHex(const char* title, const unsigned char* bytes, std::size_t length);
void LogValue(const char* title, std::uint32_t value);
// A stand-alone entry in today's file of the given folder (created if
// needed; old logs there are purged on every call). An empty folder means
// CurrentLogFolder().
void AppendToDailyLog(const char* folder, const char* title, const char* text);

}  // namespace skp
