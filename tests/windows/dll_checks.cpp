// The built DLL as a Windows program sees it: loaded with LoadLibrary, its
// export table, its imports, its version resource, and the first calls
// against Wine's real SetupAPI.
#include <gtest/gtest.h>

#include "win_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "export_names.h"
#include "kavro_skp.h"

namespace {

using skp::wintest::TempFolder;

// The static local is initialised on the first call, so the tests that use it share one handle,
// and a failed load stays null instead of being retried. Nothing here frees it, so pointers into
// this module stay valid between tests.
HMODULE Library() {
    static HMODULE lib = LoadLibraryA(SKP_SHARED_LIBRARY);
    return lib;
}

// The buffer is one byte longer than the size passed and starts zeroed, so the text is terminated
// even if the path is cut short. A failed call gives an empty string.
std::string ModulePath(HMODULE m) {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(m, path, MAX_PATH);
    return path;
}

// A module handle is the address where the image is mapped, so adding a relative virtual address
// (RVA) reaches the data directly, with no translation from file offsets.
template <class T>
const T* At(HMODULE m, DWORD rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(m) + rva);
}

// Goes from the DOS header at RVA 0 through e_lfanew to the NT headers. IMAGE_NT_HEADERS has the
// bitness of this test program, which a DLL loaded into the same process shares. The returned
// reference points into the image and is valid only while the module is loaded.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE m, int which) {
    const auto* dos = At<IMAGE_DOS_HEADER>(m, 0);
    const auto* nt = At<IMAGE_NT_HEADERS>(m, static_cast<DWORD>(dos->e_lfanew));
    return nt->OptionalHeader.DataDirectory[which];
}

// Lists the name table, so a function exported by ordinal alone would not show up. dllName may be
// null, and it is left as it was when the module has no export directory.
std::vector<std::string> ExportedNames(HMODULE m, std::string* dllName) {
    std::vector<std::string> names;
    const auto& dir = Directory(m, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir.VirtualAddress == 0) return names;
    const auto* exp = At<IMAGE_EXPORT_DIRECTORY>(m, dir.VirtualAddress);
    // This is the name recorded inside the DLL when it was linked, which need not match the file
    // name on disk.
    if (dllName != nullptr) *dllName = At<char>(m, exp->Name);
    const auto* rvas = At<DWORD>(m, exp->AddressOfNames);
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) names.emplace_back(At<char>(m, rvas[i]));
    return names;
}

// The descriptor array has no count; an entry whose Name is zero ends it. Names are lower-cased
// because DLL names ignore case while the caller's set lookup does not.
std::vector<std::string> ImportedDlls(HMODULE m) {
    std::vector<std::string> dlls;
    const auto& dir = Directory(m, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return dlls;
    for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(m, dir.VirtualAddress); d->Name != 0; ++d) {
        std::string name = At<char>(m, d->Name);
        // The parameter is unsigned char because tolower is undefined for negative values, which a
        // plain char can hold.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        dlls.push_back(name);
    }
    return dlls;
}

std::vector<std::string> ExpectedNames() {
    return std::vector<std::string>(std::begin(kExportNames), std::end(kExportNames));
}

// F usually comes from decltype(&TC_...), which takes the signature from the header without
// linking to the function. The step through void* avoids compiler warnings about casting between
// unrelated function types. A missing export gives null.
template <class F>
F Get(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Needs a loaded module that exports TC_GetLastErr, because the pointer is called without a test.
// Each module instance answers for its own state.
std::string LastErrText(HMODULE m) {
    char out[64] = {};
    Get<decltype(&TC_GetLastErr)>(m, "TC_GetLastErr")(out);
    return out;
}

// A second, independent instance of the DLL: a copy in its own folder, so
// that its state is that of a fresh load whatever other tests did.
class FreshCopy {
public:
    // A failed copy or load leaves module_ null, so tests check Module() before using it. The full
    // path makes Windows load this file as a separate module with its own globals.
    FreshCopy() {
        path_ = folder_.Path() + "KAVRO_SKP.dll";
        if (!CopyFileA(ModulePath(Library()).c_str(), path_.c_str(), FALSE)) return;
        module_ = LoadLibraryA(path_.c_str());
    }
    // This body runs before folder_ is destroyed, so the DLL is already released by then; Windows
    // will not delete the file of a loaded DLL.
    ~FreshCopy() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE Module() const { return module_; }
    const std::string& Folder() const { return folder_.Path(); }

private:
    TempFolder folder_;
    std::string path_;
    HMODULE module_ = nullptr;
};

// Restores an environment variable at the end of a test.
class EnvOverride {
public:
    // A null value removes the variable. Declare this object before a FreshCopy: the DLL then
    // loads with the override in place and, as destruction runs in reverse, unloads before the old
    // value returns.
    EnvOverride(const char* name, const char* value) : name_(name) {
        char buf[1024];
        const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
        // Zero means there was no value to save. A result of sizeof buf or more is the size that
        // would be needed, not the length of text in buf.
        had_ = n > 0 && n < sizeof buf;
        if (had_) old_.assign(buf, n);
        SetEnvironmentVariableA(name, value);
    }
    ~EnvOverride() { SetEnvironmentVariableA(name_.c_str(), had_ ? old_.c_str() : nullptr); }

private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(WindowsDll, LoadsAndResolvesEveryExportByItsUndecoratedName) {
    HMODULE lib = Library();
    ASSERT_NE(lib, nullptr) << "LoadLibrary(" SKP_SHARED_LIBRARY ") failed: " << GetLastError();
    const auto names = ExpectedNames();
    // The loop below checks only the names in the list, so the count catches an entry dropped from
    // the list itself.
    EXPECT_EQ(names.size(), 96u);
    for (const auto& n : names) EXPECT_NE(GetProcAddress(lib, n.c_str()), nullptr) << n;
}

TEST(WindowsDll, ExportTableHoldsExactlyTheTcNames) {
    HMODULE lib = Library();
    ASSERT_NE(lib, nullptr);
    std::string dllName;
    auto exported = ExportedNames(lib, &dllName);
    auto expected = ExpectedNames();
    // Both lists are sorted because only their contents matter, not their order. Comparing whole
    // vectors also catches duplicates, missing names and extra ones.
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected);  // no _TC_x@n, no TC_x@n, nothing extra
    EXPECT_EQ(dllName, "KAVRO_SKP.dll");
}

TEST(WindowsDll, ImportsOnlySystemDlls) {
    HMODULE lib = Library();
    ASSERT_NE(lib, nullptr);
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "oleaut32.dll",
                                          "ole32.dll",    "setupapi.dll", "ws2_32.dll", "bcrypt.dll",
                                          "advapi32.dll", "user32.dll",   "ntdll.dll"};
    const auto dlls = ImportedDlls(lib);
    // Without this check an empty import list would let the loop below pass without testing
    // anything.
    EXPECT_FALSE(dlls.empty());
    // The api-ms-win- names are Windows API sets, which the loader maps to system DLLs. Calling
    // rfind with position 0 tests for a prefix.
    for (const auto& d : dlls)
        EXPECT_TRUE(system.count(d) != 0 || d.rfind("api-ms-win-", 0) == 0) << "imports " << d;
}

TEST(WindowsDll, CarriesAVersionResource) {
    HMODULE lib = Library();
    ASSERT_NE(lib, nullptr);
    HRSRC res = FindResourceA(lib, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16) /* RT_VERSION */);
    ASSERT_NE(res, nullptr);
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(lib, res)));
    const DWORD size = SizeofResource(lib, res);
    ASSERT_NE(data, nullptr);
    const VS_FIXEDFILEINFO* info = nullptr;
    // The fixed block follows a header, a UTF-16 key and padding, so it is found by its signature
    // in 4-byte steps. The header takes 6 bytes and the key 32, making 38, padded to 40, so the
    // match normally comes at i = 40. Adding on the left of the comparison avoids unsigned
    // wrap-around when the resource is smaller than the structure.
    for (DWORD i = 0; i + sizeof(VS_FIXEDFILEINFO) <= size; i += 4) {
        DWORD sig;
        std::memcpy(&sig, data + i, sizeof sig);
        if (sig == 0xFEEF04BD) {
            info = reinterpret_cast<const VS_FIXEDFILEINFO*>(data + i);
            break;
        }
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(HIWORD(info->dwFileVersionMS), 1u);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Resource strings are UTF-16, so each ASCII letter is followed by a zero byte. The explicit
    // length keeps those zeros: 13 characters make 26 bytes, less the final zero, giving 25.
    EXPECT_NE(text.find(std::string("K\0A\0V\0R\0O\0_\0S\0K\0P\0.\0d\0l\0l", 25)), std::string::npos);
}

TEST(WindowsDll, OpenDiskWithNoDiskFailsThroughSetupApiAndKeepsLastError) {
    EnvOverride noBridge("KAVRO_SKP_DISK_BUS", nullptr);  // the system's disks only
    FreshCopy copy;
    ASSERT_NE(copy.Module(), nullptr) << "cannot load a copy of the DLL: " << GetLastError();
    ASSERT_NE(copy.Module(), Library()) << "the copy must be a second instance";
    auto openDisk = Get<decltype(&TC_OpenDisk)>(copy.Module(), "TC_OpenDisk");
    ASSERT_NE(openDisk, nullptr);
    for (unsigned char type : {0, 1}) {
        // The marker text shows that a failing call writes nothing to the caller's buffer.
        char out[256] = "untouched";
        EXPECT_EQ(openDisk(type, out), -1) << "generation " << int(type) + 1;
        EXPECT_STREQ(out, "untouched");
        EXPECT_EQ(LastErrText(copy.Module()), "00");
    }
}

// TC_MD5 in file mode reads a disk file only: the NUL device and a folder are
// refused as an unreadable file is; a disk file gives the digest of its text
// up to its first zero byte.
TEST(WindowsDll, Md5FileModeTakesOnlyADiskFile) {
    auto md5 = Get<decltype(&TC_MD5)>(Library(), "TC_MD5");
    ASSERT_NE(md5, nullptr);
    TempFolder folder;
    const std::string file = folder.Path() + "text.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Five bytes are written, including the zero in the middle. The digest expected below is that
    // of "AB", so "cd" must be left out and the letters upper-cased before hashing.
    std::fwrite("ab\0cd", 1, 5, f);
    std::fclose(f);
    char out[40] = "unchanged";
    // The refusals come before the successful call because they share out, which must still hold
    // its marker each time.
    for (const std::string& path : {std::string("NUL"), std::string("CON"), folder.Path()}) {
        EXPECT_EQ(md5(1, path.c_str(), out), -3) << path;
        EXPECT_STREQ(out, "unchanged") << path;
    }
    ASSERT_EQ(md5(1, file.c_str(), out), 0);
    EXPECT_STREQ(out, "B86FC6B051F63D73DE262D4C34E3A0A9");  // MD5 of "AB"
    DeleteFileA(file.c_str());
}

TEST(WindowsDll, UnloadsAndReloadsCleanly) {
    for (int i = 0; i < 3; ++i) {
        // The copy is destroyed at the end of each pass, giving three full load and unload cycles
        // in one process.
        FreshCopy copy;
        ASSERT_NE(copy.Module(), nullptr);
        EXPECT_EQ(LastErrText(copy.Module()), "00");
    }
}

// The log goes beside the library that was loaded: the folder comes from the
// module path taken at process attach.
TEST(WindowsDll, OpeningADiskLogsIntoTheFolderOfTheLoadedFile) {
    char bus[256] = {};
    // A result of 0 means the variable is missing or empty; the test is then skipped, as it needs
    // a running emulator.
    if (GetEnvironmentVariableA("SKP_TEST_BUS", bus, sizeof bus) == 0)
        GTEST_SKIP() << "SKP_TEST_BUS (address of a running skp-emulator) is not set";
    EnvOverride bridge("KAVRO_SKP_DISK_BUS", bus);
    FreshCopy copy;
    ASSERT_NE(copy.Module(), nullptr);
    std::vector<char> out(65536 * 2 + 1, '\0');
    ASSERT_EQ(Get<decltype(&TC_OpenDisk)>(copy.Module(), "TC_OpenDisk")(0, out.data()), 0)
        << LastErrText(copy.Module());
    EXPECT_GE(std::strlen(out.data()), 12u);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[64];
    // The name uses the local date with zero padding: 5 March 2024 gives _skplog\_2024-03-05.log.
    std::snprintf(name, sizeof name, "_skplog\\_%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
    const std::string log = skp::wintest::ReadFile(copy.Folder() + name);
    EXPECT_NE(log.find("this dll make datetime is : "), std::string::npos) << copy.Folder() + name;
    char thread[16];
    // The id is matched as eight hex digits with a space on each side, so 0x1a4 is looked for as "
    // 000001a4 ". That is 10 characters plus the terminator, within the 16 bytes.
    std::snprintf(thread, sizeof thread, " %08lx ", GetCurrentThreadId());
    EXPECT_NE(log.find(thread), std::string::npos) << "the calling thread's id in the trace";
    EXPECT_EQ(Get<decltype(&TC_CloseDisk)>(copy.Module(), "TC_CloseDisk")(0), 0);
}

}  // namespace

namespace {

// The invoice date goes through the system's date parser (VarDateFromStr):
// an impossible day is refused before anything is sent, a real one passes on
// to the proxy request (which fails here: no key table is configured).
TEST(WindowsDll, InvoiceDateIsCheckedByTheSystemDateParser) {
    EnvOverride noKey("KAVRO_SKP_KEY_FILE", nullptr);
    FreshCopy copy;
    ASSERT_NE(copy.Module(), nullptr);
    auto verify = Get<decltype(&TC_VerifyLongSKM)>(copy.Module(), "TC_VerifyLongSKM");
    ASSERT_NE(verify, nullptr);
    const struct {
        const char* date;
        bool valid;
    } cases[] = {{"20240229", true}, {"20231231", true}, {"20230230", false}, {"20230229", false}, {"20231301", false}};
    for (const auto& c : cases) {
        // The arguments are writable arrays rebuilt on each pass, so nothing one call does to them
        // can reach the next.
        char user[] = "USER", system[] = "00", disk[] = "611234000001", tax[] = "110101199001011234",
             authority[] = "123456789012", longCode[] = "", layout[] = "010203040506", result[256] = "untouched";
        std::string date = c.date;
        const int rc = verify(user, system, disk, date.data(), 1, tax, authority, longCode, layout, result);
        // The two codes show how far the call went: -3 is a refusal at the date check, -4 a
        // failure after it.
        if (c.valid) {
            EXPECT_EQ(rc, -4) << c.date << ": past the checks, the proxy request fails";
            EXPECT_EQ(LastErrText(copy.Module()), "80030000") << c.date;
        } else {
            EXPECT_EQ(rc, -3) << c.date;
        }
        EXPECT_STREQ(result, "untouched");
    }
}

}  // namespace
