// A regular file opened for reading on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace skp::platform {

bool InputFile::Open(const std::string& path) {
    Close();
    // Folders are not opened without backup semantics; a pipe, console or
    // device gives a file type other than a disk file and is refused.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void InputFile::Close() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

long InputFile::Read(void* data, std::size_t size) {
    if (handle_ == -1) return -1;
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

}  // namespace skp::platform
