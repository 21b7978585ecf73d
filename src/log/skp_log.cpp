// Placeholder bodies; the daily log is built here.
#include "log/skp_log.h"

#include <cstring>

CSkpLog::CSkpLog() { std::memset(fileName_, 0, sizeof fileName_); }
CSkpLog::~CSkpLog() = default;
void CSkpLog::SetFileName(const char*) {}
void CSkpLog::WriteLine(const char*, const char*) {}
void CSkpLog::PurgeOldLogs(const char*) {}
