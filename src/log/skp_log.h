// The daily diagnostic log: one file per local day, "_YYYY-MM-DD.log", in the
// log folder (the library's folder + "_skplog"). Always on; a line that cannot
// be written is lost without affecting the operation that wrote it.
//
// The folder is chosen whenever a day's file is opened: KAVRO_SKP_LOG_DIR when
// set and not empty (created if missing, the day files straight into it),
// otherwise the library's folder + "_skplog"; when that one cannot be created
// or written, the user's own log folder (platform::UserLogFolder()). A folder
// that is not the user's own or that others can write to, or whose day file
// is a link, not a regular file or another user's, is passed over to the
// next one, and one line in the day file used says which and why (once per
// day file: "log folder refused : FOLDER: WHY; the log is written to ...").
// A library built for a system-wide install (SKP_SYSTEM_WIDE_LOG) skips its
// own folder: KAVRO_SKP_LOG_DIR, else the user's folder.
//
// The day's file stays open for appending; each line is one unbuffered write
// (a request's lines gathered by LogLines, log_lines.h, are one write).
// It is opened again when the day or the folder changes, or when the file was
// removed or renamed (looked at no more than once a second). Old day files are
// purged when a day's file is opened and at every disk open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    // With more than 16 day files ("_YYYY-MM-DD.log", regular files) in the
    // folder, removes the one whose name sorts first (the oldest day); other
    // files are neither counted nor removed. At most one per call.
    void PurgeOldLogs(const char* folder);

    // One line in today's file of the folder chosen for base (nullptr: the
    // library's log folder, g_logFolder).
    void WriteDaily(const char* base, const char* title, const char* text);
    // Whole lines (LogLines) in one write to the same file, chosen for the
    // local time t they carry.
    void WriteDailyLines(const char* base, const skp::platform::LocalTime& t, const char* lines,
                         std::size_t size);
    // Creates the folder the library's log uses now and purges old logs in it.
    void PrepareLibraryFolder();
    // The folder of the library's day file open now; "" when none is.
    std::string OpenLibraryFolder();
    // Closes the file; the next line opens it again.
    void Close();

private:
    enum class Target { None, File, Library, Fixed };

    void WriteNamedLocked(const char* title, const char* text);
    void WriteLocked(const char* title, const char* text, const skp::platform::LocalTime& t);
    void AppendLocked(const char* bytes, std::size_t size);
    // The day's file of base open for t: true when lines can be written.
    bool DailyReadyLocked(const char* base, const skp::platform::LocalTime& t);
    bool StillCurrentLocked();
    bool OpenDayFileLocked(const char* base, const skp::platform::LocalTime& t);
    void SayRefusalsLocked(const std::vector<std::string>& refused, const std::string& used,
                           const skp::platform::LocalTime& t);
    void PurgeLocked(const std::string& folder);

    char fileName_[264];
    skp::platform::Mutex lock_;
    skp::platform::AppendFile file_;
    Target target_ = Target::None;  // what file_ was opened for
    std::string openName_;          // the name file_ was opened under
    std::string openFolder_;        // its folder (day files)
    std::string fixedBase_;         // Target::Fixed: the base it follows
    int day_ = 0;                   // YYYYMMDD of the open day file
    unsigned generation_ = 0;       // library folder setting it follows
    std::int64_t checkAt_ = 0;      // next look at the file's name
    std::int64_t retryAt_ = 0;      // next try after no folder could be used
    std::string purged_;            // folder purged since the last open
    std::string line_;              // the line being written (kept capacity)
    std::vector<std::string> refusalsSaid_;  // folders passed over, said once each
    std::string refusalsFile_;               // ... in this day file
};

// The module's log and the folder its day files go to.
extern CSkpLog g_log;
extern char g_logFolder[264];

// The longest log folder whose daily file names still fit 260 characters.
inline constexpr std::size_t kMaxLogFolder = 243;
// Lines of the data fields are cut to this many bytes (twice as many digits).
inline constexpr std::size_t kMaxLoggedBytes = 2048;

// Builds g_logFolder from base (moduleFolder) and sub ("_skplog"); an empty
// base gives "/tmp/" + sub on POSIX systems. Creates the folder the log uses
// and purges old logs in it. A folder of more than 243 characters is not
// used: every entry is lost until a usable folder is set.
void SetFolder(const char* base, const char* sub);
// The folder the transport's entries go to now: the folder of the open day
// file, else the one the next day file would be opened in. "" when unusable.
std::string CurrentLogFolder();
// Today's file in a folder: folder + separator + "_YYYY-MM-DD.log".
std::string DailyLogFileName(const std::string& folder);

void LogText(const char* title, const char* text);
void LogHex(const char* title, const unsigned char* bytes, std::size_t length);
void LogValue(const char* title, std::uint32_t value);
// An entry in today's file of the given folder (created if needed). An empty
// folder means the library's log folder; another folder has a log of its own,
// kept open like the library's.
void AppendToDailyLog(const char* folder, const char* title, const char* text);
// Whole lines built by LogLines, in one write to the same file as
// AppendToDailyLog(folder, ...) for the local time t.
void AppendLinesToDailyLog(const char* folder, const skp::platform::LocalTime& t, const char* lines,
                           std::size_t size);
// Where the system's lines end in CR LF: every line feed of text from
// offset from on written as CR LF, as every line of the log is.
void ExpandLineFeeds(std::string& text, std::size_t from);
// The local time the log's lines carry now (the test clock when one is set).
skp::platform::LocalTime LogLocalTime();

// Closes every day file held open; the next line opens its file again.
void CloseLogFiles();

// true when the library skips its own folder (a system-wide install); tests
// set it either way (the next line opens its day file again).
bool OwnFolderSkipped();
void SetOwnFolderSkippedForTesting(bool skip);

// Tests: the local time of the lines and day names, and the millisecond
// clock of the once-a-second look at the file; nullptr restores the system's.
void SetLogClockForTesting(skp::platform::LocalTime (*localTime)(), std::int64_t (*monotonicMs)());

}  // namespace skp
