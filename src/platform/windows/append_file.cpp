// The log's append-only file and the user's own log folder on Windows.
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace skp::platform {

namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

// The calling process's user, as a security identifier (nullptr when it
// cannot be had); the buffer holds it.
PSID CurrentUser(std::vector<unsigned char>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size ? size : 1, 0);
    const BOOL ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// The Administrators group, when the calling user belongs to it (a folder
// that an elevated administrator makes is owned by the group).
bool IsAdministratorsOfThisUser(PSID sid) {
    if (!IsWellKnown(sid, WinBuiltinAdministratorsSid)) return false;
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, sid, &member) && member;
}

// Accounts that may write into the user's own folders: the user, the
// system, the Administrators group, and the placeholders for the owner.
bool IsTrusted(PSID sid, PSID user) {
    return (user && EqualSid(sid, user)) || IsWellKnown(sid, WinLocalSystemSid) ||
           IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinCreatorOwnerSid) ||
           IsWellKnown(sid, WinCreatorOwnerRightsSid);
}

// Why an object's owner and access list keep it from being the user's own.
std::string SecurityRefusal(PSID owner, PACL dacl, const char* what) {
    std::vector<unsigned char> buffer;
    PSID user = CurrentUser(buffer);
    if (owner == nullptr || user == nullptr) return std::string(what) + " has no owner that can be examined";
    if (!EqualSid(owner, user) && !IsAdministratorsOfThisUser(owner))
        return std::string(what) + " is owned by another account";
    if (dacl == nullptr) return std::string(what) + " can be written by everyone (no access list)";
    const DWORD writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & writes) != 0 && !IsTrusted(sid, user))
            return std::string(what) + " can be written by other accounts";
    }
    return "";
}

std::string PathSecurityRefusal(const std::string& path, const char* what) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::string(what) + " has no owner that can be examined";
    std::string why = SecurityRefusal(owner, dacl, what);
    LocalFree(sd);
    return why;
}

}  // namespace

std::string LogFolderRefusal(const std::string& folder) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";  // not there (yet): nothing to refuse
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "not a folder";
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a reparse point (a link or a junction)";
    const std::string why = PathSecurityRefusal(folder, "the folder");
    return why.empty() ? why : why.substr(std::string("the folder ").size());
}

bool AppendFile::Open(const std::string& path, std::string& refusal) {
    Close();
    refusal.clear();
    const auto cut = path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    refusal = LogFolderRefusal(folder);
    if (!refusal.empty()) return false;
    // Append access only: every write lands at the end, whoever else writes.
    // A reparse point at the name is opened as itself and refused, never
    // followed.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        refusal = "its day file " + name + " is a reparse point or not a regular file";
    } else {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
            ERROR_SUCCESS) {
            refusal = "its day file " + name + " has no owner that can be examined";
        } else {
            std::vector<unsigned char> buffer;
            PSID user = CurrentUser(buffer);
            if (owner == nullptr || user == nullptr || (!EqualSid(owner, user) && !IsAdministratorsOfThisUser(owner)))
                refusal = "its day file " + name + " is owned by another account";
            LocalFree(sd);
        }
    }
    if (!refusal.empty()) {
        CloseHandle(h);
        return false;
    }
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
