// The log's append-only file and the user's own log folder on Windows.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace skp::platform {

namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool AppendFile::Open(const std::string& path) {
    Close();
    // Append access only: every write lands at the end, whoever else writes.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void AppendFile::Close() {
    if (handle_ == -1) return;
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

bool AppendFile::Append(const void* data, std::size_t size) {
    if (handle_ == -1) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

bool AppendFile::StillAt(const std::string&) const {
    // A file deleted while open keeps its name until its last handle closes,
    // and not every system says that it is waiting to be deleted. So the
    // answer is always "not sure": the caller closes the file and opens the
    // name again, which also follows a rename.
    return false;
}

std::string UserLogFolder() {
    std::string local;
    if (!GetEnv("LOCALAPPDATA", local) || local.empty()) return "";
    if (local.back() != '\\' && local.back() != '/') local += '\\';
    return local + "KAVRO_SKP\\_skplog";
}

bool LogLinesEndInCrLf() { return true; }

}  // namespace skp::platform
