#include "log/skp_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/hex_text.h"

namespace skp {

namespace plat = skp::platform;

namespace {

constexpr std::size_t kNameChars = 260;  // paths are built in buffers of this size
constexpr std::size_t kKeptLogs = 16;
constexpr std::int64_t kCheckIntervalMs = 1000;
const char kLogDirVariable[] = "KAVRO_SKP_LOG_DIR";

// Guards g_logFolder and the "too long" state against a concurrent open.
plat::Mutex& FolderLock() {
    static plat::Mutex m;
    return m;
}
bool g_folderUnusable = false;
// Changes whenever g_logFolder (or its state) does: the log then opens its
// day file again.
std::atomic<unsigned> g_folderGeneration{1};

// A library built for a system-wide install (SKP_SYSTEM_WIDE_LOG, set by
// CMake for the prefix /usr) never writes into its own folder, even as root:
// KAVRO_SKP_LOG_DIR, then straight to the user's folder.
#ifdef SKP_SYSTEM_WIDE_LOG
std::atomic<bool> g_skipOwnFolder{true};
#else
std::atomic<bool> g_skipOwnFolder{false};
#endif

std::atomic<plat::LocalTime (*)()> g_testLocalTime{nullptr};
std::atomic<std::int64_t (*)()> g_testMonotonicMs{nullptr};

plat::LocalTime LocalNow() {
    const auto f = g_testLocalTime.load(std::memory_order_relaxed);
    return f ? f() : plat::Now();
}

std::int64_t MonotonicMs() {
    const auto f = g_testMonotonicMs.load(std::memory_order_relaxed);
    if (f) return f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int DayKey(const plat::LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Separator() { return std::string(1, plat::PathSeparator()); }

// Where the log goes when the library's folder is unknown: never the root.
std::string FallbackBase() { return plat::PathSeparator() == '/' ? "/tmp/" : "C:\\"; }

const std::string& DefaultFolder() {
    static const std::string folder = [] {
        const std::string lib = plat::LibraryFolder();
        return (lib.empty() ? FallbackBase() : lib) + "_skplog";
    }();
    return folder;
}

// The library's log folder as set (or the default before the first
// SetFolder); "" when the folder set is unusable.
std::string LibraryBase() {
    plat::MutexGuard g(FolderLock());
    if (g_folderUnusable) return "";
    if (g_logFolder[0] != '\0') return g_logFolder;
    return DefaultFolder().size() > kMaxLogFolder ? "" : DefaultFolder();
}

// KAVRO_SKP_LOG_DIR without trailing separators; "" when unset or empty.
std::string OverrideFolder() {
    std::string dir;
    plat::GetEnv(kLogDirVariable, dir);
    while (dir.size() > 1 && IsSeparator(dir.back())) dir.pop_back();
    return dir;
}

std::string DayFileName(const std::string& folder, const plat::LocalTime& t) {
    char name[32];
    std::snprintf(name, sizeof name, "_%04d-%02d-%02d.log", t.year, t.month, t.day);
    if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
    return folder + Separator() + name;
}

// A name of the log's own form: "_YYYY-MM-DD.log".
bool IsDayFileName(const std::string& name) {
    static const char kForm[] = "_0000-00-00.log";  // '0': any digit
    if (name.size() != sizeof kForm - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
    }
    return true;
}

// The title of the line that says why a folder was passed over.
const char kRefusedTitle[] = "log folder refused";
// Refusals said already (each once); a few at most.
constexpr std::size_t kRefusalsKept = 16;

// The folders to try for base, in order, and whether each is created with
// the folders above it (only the library's own folder is made as one level).
struct Candidate {
    std::string folder;
    bool withParents;
};
std::vector<Candidate> Candidates(const std::string& base) {
    std::vector<Candidate> out;
    const std::string override = OverrideFolder();
    if (!override.empty()) {
        out.push_back({override, true});
    } else if (g_skipOwnFolder.load()) {
        // no folder of the library's own
    } else if (!base.empty()) {
        out.push_back({base, false});
    } else {
        return out;  // a folder too long for its buffers: the entry is lost
    }
    const std::string user = plat::UserLogFolder();
    if (!user.empty() && (out.empty() || user != out.front().folder)) out.push_back({user, true});
    return out;
}

bool MakeFolder(const Candidate& c) {
    if (plat::IsDirectory(c.folder)) return true;
    if (c.withParents) return plat::MakeDirectories(c.folder);
    plat::MakeDirectory(c.folder);
    return plat::IsDirectory(c.folder);
}

CSkpLog& TraceLog() {
    static CSkpLog log;
    return log;
}

}  // namespace

CSkpLog g_log;
char g_logFolder[264] = {};

CSkpLog::CSkpLog() { std::memset(fileName_, 0, sizeof fileName_); }
CSkpLog::~CSkpLog() = default;

void CSkpLog::SetFileName(const char* path) {
    plat::MutexGuard g(lock_);
    const std::size_t n = path ? std::strlen(path) : 0;
    if (path == nullptr || n >= sizeof fileName_) {
        fileName_[0] = '\0';
        return;
    }
    std::memcpy(fileName_, path, n + 1);
}

void CSkpLog::WriteLine(const char* title, const char* text) {
    plat::MutexGuard g(lock_);
    WriteNamedLocked(title, text);
}

void CSkpLog::WriteEntry(const char* path, const char* title, const char* text) {
    plat::MutexGuard g(lock_);
    const std::size_t n = path ? std::strlen(path) : 0;
    if (n == 0 || n >= sizeof fileName_) {
        fileName_[0] = '\0';
        return;
    }
    std::memcpy(fileName_, path, n + 1);
    WriteNamedLocked(title, text);
}

void CSkpLog::WriteNamedLocked(const char* title, const char* text) {
    if (fileName_[0] == '\0') return;
    const plat::LocalTime t = LocalNow();
    if (target_ != Target::File || openName_ != fileName_ || !StillCurrentLocked()) {
        file_.Close();
        target_ = Target::None;
        if (!file_.Open(fileName_)) return;
        target_ = Target::File;
        openName_ = fileName_;
        openFolder_.clear();
        checkAt_ = MonotonicMs() + kCheckIntervalMs;
    }
    WriteLocked(title, text, t);
}

bool CSkpLog::StillCurrentLocked() {
    if (!file_.IsOpen()) return false;
    const std::int64_t now = MonotonicMs();
    if (now < checkAt_) return true;
    checkAt_ = now + kCheckIntervalMs;
    return file_.StillAt(openName_);
}

void ExpandLineFeeds(std::string& text, std::size_t from) {
    // As the text-mode file always wrote them.
    if (!plat::LogLinesEndInCrLf()) return;
    const std::size_t feeds = static_cast<std::size_t>(std::count(text.begin() + from, text.end(), '\n'));
    std::size_t at = text.size();
    text.resize(text.size() + feeds);
    for (std::size_t to = text.size(); at > from;) {
        const char c = text[--at];
        text[--to] = c;
        if (c == '\n') text[--to] = '\r';
    }
}

void CSkpLog::WriteLocked(const char* title, const char* text, const plat::LocalTime& t) {
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d %08x ", t.year, t.month,
                                t.day, t.hour, t.minute, t.second, static_cast<unsigned>(plat::ThreadId()));
    line_.assign(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (title) line_ += title;
    line_ += " : ";
    if (text) line_ += text;
    line_ += '\n';
    ExpandLineFeeds(line_, 0);
    AppendLocked(line_.data(), line_.size());
}

void CSkpLog::AppendLocked(const char* bytes, std::size_t size) {
    if (!file_.Append(bytes, size)) {
        // Opened again by the next line.
        file_.Close();
        target_ = Target::None;
    }
}

void CSkpLog::PurgeLocked(const std::string& folder) {
    if (folder.empty()) return;
    // Only the log's own day files count and go; whatever else the folder
    // holds is left alone.
    std::vector<std::string> files = plat::ListFiles(folder);
    files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& n) { return !IsDayFileName(n); }),
                files.end());
    if (files.size() <= kKeptLogs) return;
    // Daily names sort by date, so the first name is the oldest day.
    const auto oldest = std::min_element(files.begin(), files.end());
    const std::string sep = IsSeparator(folder.back()) ? "" : Separator();
    plat::RemoveFile(folder + sep + *oldest);
}

void CSkpLog::PurgeOldLogs(const char* folder) {
    if (folder == nullptr || *folder == '\0') return;
    plat::MutexGuard g(lock_);
    PurgeLocked(folder);
}

bool CSkpLog::OpenDayFileLocked(const char* base, const plat::LocalTime& t) {
    file_.Close();
    target_ = Target::None;
    const std::int64_t now = MonotonicMs();
    const unsigned generation = g_folderGeneration.load();
    const std::string baseFolder = base ? std::string(base) : LibraryBase();
    std::vector<std::string> refused;  // "folder: why" of each folder passed over
    for (const Candidate& c : Candidates(baseFolder)) {
        const std::string name = DayFileName(c.folder, t);
        if (name.size() >= kNameChars || !MakeFolder(c)) continue;
        // A folder that is not the user's own, or that others can write to,
        // is neither purged nor written; the next one is tried.
        std::string why = plat::LogFolderRefusal(c.folder);
        if (!why.empty()) {
            refused.push_back(c.folder + ": " + why);
            continue;
        }
        // The same day file opened again (after a look at its name) is not a
        // new day's file: no purge then.
        if (purged_ != c.folder && name != openName_) PurgeLocked(c.folder);
        purged_.clear();
        if (!file_.Open(name, why)) {
            if (!why.empty()) refused.push_back(c.folder + ": " + why);
            continue;
        }
        target_ = base ? Target::Fixed : Target::Library;
        fixedBase_ = base ? base : "";
        openName_ = name;
        openFolder_ = c.folder;
        std::memcpy(fileName_, name.c_str(), name.size() + 1);
        day_ = DayKey(t);
        generation_ = generation;
        checkAt_ = now + kCheckIntervalMs;
        SayRefusalsLocked(refused, c.folder, t);
        return true;
    }
    // Nothing usable now: lines are lost, and the next try waits a second.
    day_ = DayKey(t);
    generation_ = generation;
    fixedBase_ = base ? base : "";
    retryAt_ = now + kCheckIntervalMs;
    return false;
}

// One line for each folder passed over, the first time it is refused for
// that reason in the day file now open (the folder used instead).
void CSkpLog::SayRefusalsLocked(const std::vector<std::string>& refused, const std::string& used,
                                const plat::LocalTime& t) {
    if (refused.empty()) return;
    if (refusalsFile_ != openName_) {
        refusalsSaid_.clear();
        refusalsFile_ = openName_;
    }
    for (const std::string& r : refused) {
        if (std::find(refusalsSaid_.begin(), refusalsSaid_.end(), r) != refusalsSaid_.end()) continue;
        if (refusalsSaid_.size() >= kRefusalsKept) refusalsSaid_.erase(refusalsSaid_.begin());
        refusalsSaid_.push_back(r);
        WriteLocked(kRefusedTitle, (r + "; the log is written to " + used).c_str(), t);
    }
}

bool CSkpLog::DailyReadyLocked(const char* base, const plat::LocalTime& t) {
    const Target wanted = base ? Target::Fixed : Target::Library;
    const bool sameSetting = DayKey(t) == day_ && (base ? fixedBase_ == base
                                                        : generation_ == g_folderGeneration.load());
    if (target_ == wanted && sameSetting && StillCurrentLocked()) return true;
    if (target_ == Target::None && sameSetting && MonotonicMs() < retryAt_) return false;
    return OpenDayFileLocked(base, t);
}

void CSkpLog::WriteDaily(const char* base, const char* title, const char* text) {
    plat::MutexGuard g(lock_);
    const plat::LocalTime t = LocalNow();
    if (DailyReadyLocked(base, t)) WriteLocked(title, text, t);
}

void CSkpLog::WriteDailyLines(const char* base, const plat::LocalTime& t, const char* lines,
                              std::size_t size) {
    plat::MutexGuard g(lock_);
    if (DailyReadyLocked(base, t)) AppendLocked(lines, size);
}

void CSkpLog::PrepareLibraryFolder() {
    const std::string base = LibraryBase();
    plat::MutexGuard g(lock_);
    for (const Candidate& c : Candidates(base)) {
        if (!MakeFolder(c) || !plat::LogFolderRefusal(c.folder).empty()) continue;
        PurgeLocked(c.folder);
        purged_ = c.folder;  // the day file opened next needs no second purge
        return;
    }
}

std::string CSkpLog::OpenLibraryFolder() {
    plat::MutexGuard g(lock_);
    if (target_ != Target::Library || generation_ != g_folderGeneration.load()) return "";
    return openFolder_;
}

void CSkpLog::Close() {
    plat::MutexGuard g(lock_);
    file_.Close();
    target_ = Target::None;
    retryAt_ = 0;
}

std::string DailyLogFileName(const std::string& folder) { return DayFileName(folder, LocalNow()); }

void SetFolder(const char* base, const char* sub) {
    std::string folder = (base && *base) ? std::string(base) : FallbackBase();
    if (sub) folder += sub;
    const std::string override = OverrideFolder();
    {
        plat::MutexGuard g(FolderLock());
        // A disk open chooses the folder again when its setting changed.
        static std::string lastOverride;
        const bool unusable = folder.size() > kMaxLogFolder;
        if (unusable != g_folderUnusable || (!unusable && folder != g_logFolder) || override != lastOverride)
            ++g_folderGeneration;
        lastOverride = override;
        g_folderUnusable = unusable;
        if (g_folderUnusable) {
            g_logFolder[0] = '\0';
            return;
        }
        std::memcpy(g_logFolder, folder.c_str(), folder.size() + 1);
    }
    g_log.PrepareLibraryFolder();
}

std::string CurrentLogFolder() {
    const std::string open = g_log.OpenLibraryFolder();
    if (!open.empty()) return open;
    const std::string base = LibraryBase();
    const std::string override = OverrideFolder();
    if (!override.empty()) {
        // A refused folder sends the log on to the user's.
        if (plat::LogFolderRefusal(override).empty()) return override;
        const std::string user = plat::UserLogFolder();
        return user.empty() ? override : user;
    }
    if (g_skipOwnFolder.load()) return plat::UserLogFolder();
    if (base.empty()) return "";
    // The library's folder unless it cannot be made: then the user's.
    if (plat::IsDirectory(base) || !plat::PathExists(base)) return base;
    const std::string user = plat::UserLogFolder();
    return user.empty() ? base : user;
}

void LogText(const char* title, const char* text) { g_log.WriteDaily(nullptr, title, text); }

void LogHex(const char* title, const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr) length = 0;
    char local[2 * kMaxLoggedBytes + 1];
    std::vector<char> large;
    char* text = local;
    if (length > kMaxLoggedBytes) {
        large.resize(2 * length + 1);
        text = large.data();
    }
    BytesToHexText(bytes, length, text);
    LogText(title, text);
}

void LogValue(const char* title, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    LogText(title, text);
}

void AppendToDailyLog(const char* folder, const char* title, const char* text) {
    if (folder == nullptr || *folder == '\0') {
        g_log.WriteDaily(nullptr, title, text);
        return;
    }
    if (std::strlen(folder) > kMaxLogFolder) return;
    TraceLog().WriteDaily(folder, title, text);
}

void AppendLinesToDailyLog(const char* folder, const plat::LocalTime& t, const char* lines,
                           std::size_t size) {
    if (folder == nullptr || *folder == '\0') {
        g_log.WriteDailyLines(nullptr, t, lines, size);
        return;
    }
    if (std::strlen(folder) > kMaxLogFolder) return;
    TraceLog().WriteDailyLines(folder, t, lines, size);
}

plat::LocalTime LogLocalTime() { return LocalNow(); }

void CloseLogFiles() {
    g_log.Close();
    TraceLog().Close();
}

bool OwnFolderSkipped() { return g_skipOwnFolder.load(); }

void SetOwnFolderSkippedForTesting(bool skip) {
    g_skipOwnFolder = skip;
    ++g_folderGeneration;
}

void SetLogClockForTesting(plat::LocalTime (*localTime)(), std::int64_t (*monotonicMs)()) {
    g_testLocalTime = localTime;
    g_testMonotonicMs = monotonicMs;
}

}  // namespace skp
