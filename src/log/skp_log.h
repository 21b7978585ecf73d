// The daily diagnostic log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

class CSkpLog {
public:
    CSkpLog();
    ~CSkpLog();
    CSkpLog(const CSkpLog&) = delete;
    CSkpLog& operator=(const CSkpLog&) = delete;

    void SetFileName(const char* path);
    void WriteLine(const char* title, const char* text);
    void PurgeOldLogs(const char* folder);

private:
    char fileName_[264];
    skp::platform::Mutex lock_;
};

// Builds g_logFolder from base (moduleFolder) and sub ("_skplog"), creates it
// and purges old logs in it.
void SetFolder(const char* base, const char* sub);
void LogText(const char* title, const char* text);
void LogHex(const char* title, const unsigned char* bytes, std::size_t length);
void LogValue(const char* title, std::uint32_t value);
void AppendToDailyLog(const char* folder, const char* title, const char* text);
