// Time, thread, files, environment, date parsing and random bytes on Windows.
#include <windows.h>
#include <bcrypt.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace skp::platform {

LocalTime Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

char PathSeparator() { return '\\'; }

// A path that cannot be read for any reason gives false. INVALID_FILE_ATTRIBUTES has all bits set,
// so the directory bit on its own would make a missing path look like a folder.
bool IsDirectory(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for a file and a folder alike; a path whose attributes cannot be read, such as one with
// access denied, counts as missing.
bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The result is dropped on purpose of the caller below: MakeDirectories asks IsDirectory
// afterwards, so a folder that another process created in the meantime still counts as success.
void MakeDirectory(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    // Each level below the drive ("C:\\") or share root; the ones that exist
    // are left as they are.
    for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        // For "C:\\a\\b" the separators are at 2 and 4: "C:" is skipped, "C:\\a" is created if
        // needed, and the last level is left to the call after the loop.
        const std::string upper = path.substr(0, at);
        if (upper.empty() || upper.back() == ':' || upper.back() == '\\' || upper.back() == '/') continue;
        if (!IsDirectory(upper)) MakeDirectory(upper);
    }
    MakeDirectory(path);
    return IsDirectory(path);
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    // On Windows "*.*" also matches names without a dot. An empty folder name leaves the bare
    // pattern, which lists the current directory.
    pattern += "*.*";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    // A missing folder and a failed search both end here with an empty list; there is no handle to
    // close.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // Regular files only: no folder, no link or other reparse point.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            names.emplace_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

namespace {

// Does no checking of its own: the n characters must already have passed AllDigits, and n must be
// small enough for an int (4 at most here).
int Field(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// A NUL is not a digit, so the scan stops at the end of a text shorter than n.
bool AllDigits(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

}  // namespace

bool IsDateText(const char* text) {
    if (text == nullptr) return false;
    // Eight digits are the compact form; the parser wants YYYY-MM-DD.
    char dashed[16];
    const std::size_t len = std::strlen(text);
    const char* parsed = text;
    if (len == 8 && AllDigits(text, 8)) {
        // "20240229" becomes "2024-02-29": four digits, a dash, two digits, a dash, two digits and
        // the NUL, 11 of the 16 bytes.
        std::memcpy(dashed, text, 4);
        dashed[4] = '-';
        std::memcpy(dashed + 5, text + 4, 2);
        dashed[7] = '-';
        std::memcpy(dashed + 8, text + 6, 2);
        dashed[10] = '\0';
        parsed = dashed;
    }
    // The length -1 makes the count include the NUL, so the limit of 256 admits 255 wide
    // characters.
    const int wideLen = MultiByteToWideChar(CP_ACP, 0, parsed, -1, nullptr, 0);
    if (wideLen <= 0 || wideLen > 256) return false;
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLen));
    if (MultiByteToWideChar(CP_ACP, 0, parsed, -1, wide.data(), wideLen) != wideLen) return false;
    DATE date = 0;
    if (FAILED(VarDateFromStr(wide.data(), LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, &date))) return false;
    // Some parsers roll an impossible day over into the next month (Feb 30
    // becoming Mar 2); Windows refuses it, and so do we.
    if (std::strlen(parsed) == 10 && AllDigits(parsed, 4) && parsed[4] == '-' && AllDigits(parsed + 5, 2) &&
        parsed[7] == '-' && AllDigits(parsed + 8, 2)) {
        SYSTEMTIME st;
        if (!VariantTimeToSystemTime(date, &st)) return false;
        if (st.wYear != Field(parsed, 4) || st.wMonth != Field(parsed + 5, 2) || st.wDay != Field(parsed + 8, 2))
            return false;
    }
    return true;
}

bool StrongRandom(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // The system call takes a 32-bit length, while size_t may be 64 bits wide; larger requests
        // go in pieces of 1 GiB. If a later piece fails, the earlier ones are already written, so
        // the buffer counts only when the result is true.
        const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

bool GetEnv(const char* name, std::string& value) {
    value.clear();
    if (name == nullptr || *name == '\0') return false;
    SetLastError(ERROR_SUCCESS);
    const DWORD need = GetEnvironmentVariableA(name, nullptr, 0);  // with the NUL
    if (need == 0) return GetLastError() == ERROR_SUCCESS;          // set but empty
    std::vector<char> buf(need);
    const DWORD got = GetEnvironmentVariableA(name, buf.data(), need);
    // On success the count leaves out the NUL and is below need. A count of need or more means the
    // variable grew between the two calls.
    if (got == 0 || got >= need) return false;
    value.assign(buf.data(), got);
    return true;
}

}  // namespace skp::platform
