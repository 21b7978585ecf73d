#include "log/skp_log.h"

#include <algorithm>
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

// Guards g_logFolder and the "too long" state against a concurrent open.
plat::Mutex& FolderLock() {
    static plat::Mutex m;
    return m;
}
bool g_folderUnusable = false;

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
    WriteLocked(title, text);
}

void CSkpLog::WriteEntry(const char* path, const char* title, const char* text) {
    plat::MutexGuard g(lock_);
    const std::size_t n = path ? std::strlen(path) : 0;
    if (n == 0 || n >= sizeof fileName_) {
        fileName_[0] = '\0';
        return;
    }
    std::memcpy(fileName_, path, n + 1);
    WriteLocked(title, text);
}

void CSkpLog::WriteLocked(const char* title, const char* text) {
    if (fileName_[0] == '\0') return;
    std::FILE* f = std::fopen(fileName_, "a+");
    if (f == nullptr) return;
    const plat::LocalTime t = plat::Now();
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d %08x ", t.year,
                                t.month, t.day, t.hour, t.minute, t.second,
                                static_cast<unsigned>(plat::ThreadId()));
    std::string line(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (title) line += title;
    line += " : ";
    if (text) line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void CSkpLog::PurgeOldLogs(const char* folder) {
    if (folder == nullptr || *folder == '\0') return;
    plat::MutexGuard g(lock_);
    const std::vector<std::string> files = plat::ListFiles(folder);
    if (files.size() <= kKeptLogs) return;
    // Daily names sort by date, so the first name is the oldest day.
    const auto oldest = std::min_element(files.begin(), files.end());
    plat::RemoveFile(std::string(folder) + Separator() + *oldest);
}

std::string DailyLogFileName(const std::string& folder) {
    const plat::LocalTime t = plat::Now();
    char name[32];
    std::snprintf(name, sizeof name, "_%04d-%02d-%02d.log", t.year, t.month, t.day);
    return folder + Separator() + name;
}

void SetFolder(const char* base, const char* sub) {
    std::string folder = (base && *base) ? std::string(base) : FallbackBase();
    if (sub) folder += sub;
    {
        plat::MutexGuard g(FolderLock());
        g_folderUnusable = folder.size() > kMaxLogFolder;
        if (g_folderUnusable) {
            g_logFolder[0] = '\0';
            return;
        }
        std::memcpy(g_logFolder, folder.c_str(), folder.size() + 1);
    }
    if (!plat::IsDirectory(folder)) plat::MakeDirectory(folder);
    g_log.PurgeOldLogs(folder.c_str());
}

std::string CurrentLogFolder() {
    plat::MutexGuard g(FolderLock());
    if (g_folderUnusable) return "";
    if (g_logFolder[0] != '\0') return g_logFolder;
    return DefaultFolder().size() > kMaxLogFolder ? "" : DefaultFolder();
}

void LogText(const char* title, const char* text) {
    std::string folder;
    bool isDefault = false;
    {
        plat::MutexGuard g(FolderLock());
        if (g_folderUnusable) return;
        isDefault = g_logFolder[0] == '\0';
        folder = isDefault ? DefaultFolder() : std::string(g_logFolder);
    }
    if (folder.size() > kMaxLogFolder) return;
    if (isDefault && !plat::IsDirectory(folder)) plat::MakeDirectory(folder);
    const std::string name = DailyLogFileName(folder);
    if (name.size() >= kNameChars) return;
    g_log.WriteEntry(name.c_str(), title, text);
}

void LogHex(const char* title, const unsigned char* bytes, std::size_t length) {
    std::vector<char> text(2 * length + 1);
    BytesToHexText(bytes, bytes ? length : 0, text.data());
    LogText(title, text.data());
}

void LogValue(const char* title, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    LogText(title, text);
}

void AppendToDailyLog(const char* folder, const char* title, const char* text) {
    const std::string dir = (folder && *folder) ? std::string(folder) : CurrentLogFolder();
    if (dir.empty() || dir.size() > kMaxLogFolder) return;
    if (!plat::IsDirectory(dir)) plat::MakeDirectory(dir);
    const std::string name = DailyLogFileName(dir);
    if (name.size() >= kNameChars) return;
    CSkpLog log;
    log.PurgeOldLogs(dir.c_str());
    log.SetFileName(name.c_str());
    log.WriteLine(title, text);
}

}  // namespace skp
