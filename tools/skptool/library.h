// The library as skptool sees it: loaded at run time like any user loads it,
// its exports looked up by name, and the texts that explain a result code and
// the last status code (TC_GetLastErr).
#pragma once

#include <string>

#include "kavro_skp.h"

namespace skptool {

// The exports skptool calls, typed from the public header's declarations
// (the header is taken for its declarations only: the library is loaded at
// run time, never linked). All are looked up when the library is loaded; a
// library without one of them is refused.
struct Api {
    decltype(&TC_OpenDisk) OpenDisk = nullptr;
    decltype(&TC_CloseDisk) CloseDisk = nullptr;
    decltype(&TC_GetLastErr) GetLastErr = nullptr;
    decltype(&TC_GetCurStatus) GetCurStatus = nullptr;
    decltype(&TC_GetClock) GetClock = nullptr;
    decltype(&TC_QuerySpace) QuerySpace = nullptr;
    decltype(&TC_GetDiskVersion) GetDiskVersion = nullptr;
    decltype(&TC_CheckPIN) CheckPIN = nullptr;
    decltype(&TC_QueryAllInvoType) QueryAllInvoType = nullptr;
    decltype(&TC_SelectInvoType) SelectInvoType = nullptr;
    decltype(&TC_QueryCurInvoTemp) QueryCurInvoTemp = nullptr;
    decltype(&TC_MakeoutInvo) MakeoutInvo = nullptr;
    decltype(&TC_ReadInvoDetail) ReadInvoDetail = nullptr;
    decltype(&TC_CheckSKM) CheckSKM = nullptr;
    decltype(&TC_SetAddr) SetAddr = nullptr;
    decltype(&TC_DisconnectProxy) DisconnectProxy = nullptr;
    decltype(&TC_VerifyLongSKM) VerifyLongSKM = nullptr;
    decltype(&TC_VerifyShortSKM) VerifyShortSKM = nullptr;
};

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // explicitPath: --library or SKPTOOL_LIBRARY; empty: the library beside
    // skptool (argv0's folder, then its parent, then ../lib), then the
    // system's search path.
    bool Load(const std::string& explicitPath, const std::string& argv0, std::string& error);
    // The library file Load picks beside skptool (argv0 as a fallback for
    // the program's folder); "" when it would ask the system's loader.
    static std::string Find(const std::string& argv0);
    const Api& Calls() const { return api_; }
    // The file that was loaded (its folder holds _skplog).
    const std::string& Path() const { return path_; }

    std::string LastErr() const;

private:
    bool LoadFile(const std::string& file, std::string& error);
    void* handle_ = nullptr;
    Api api_;
    std::string path_;
};

// What an export's result means, in one phrase ("a device command failed").
std::string ResultMeaning(int rc);
// What a TC_GetLastErr text means ("09d200" -> "status d200: ...").
std::string LastErrMeaning(const std::string& text);
// What a status word or transport code means (the value behind "09xxxx"),
// or "" when it has no known meaning.
std::string StatusMeaning(unsigned value);
// What a proxy client code means ("80000000": connecting failed), or "".
std::string ProxyCodeMeaning(unsigned value);

// "TC_X -> -1: a device command failed; last status 09d200 (...)".
std::string Describe(const char* call, int rc, const Library& lib);

}  // namespace skptool
