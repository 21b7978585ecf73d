/*
 * Resolves a shared library's exports into a table of function pointers and turns the numbers
 * those exports return into phrases. Load settles which file to try; LoadFile opens it, binds the
 * table and stores the result in the object only when no export is missing, so a failed attempt
 * leaves the object as it was. Describe needs a loaded Library when the result is -1 or -4,
 * because it then calls through the table for the last status text. LastErrMeaning passes that
 * text to the status table or the proxy table according to its length.
 */
#include "library.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "os.h"

namespace skptool {
namespace {

// F is deduced from the slot, so the cast gives the pointer the type declared in Api; the symbol
// itself carries no type to check against. A name that is not found is added to missing instead of
// ending the search, so one failed load can report "TC_GetClock, TC_SetAddr" together.
template <class F>
bool Bind(void* handle, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(os::FindSymbol(handle, name));
    if (!slot) {
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return slot != nullptr;
}

}  // namespace

// The pointers in api_ lead into the library, so no copy of them may be called once the Library
// object is gone.
Library::~Library() {
    if (handle_) os::CloseLibrary(handle_);
}

bool Library::LoadFile(const std::string& file, std::string& error) {
    void* h = os::OpenLibrary(file, error);
    if (!h) return false;
    Api a;
    std::string missing;
    Bind(h, "TC_OpenDisk", a.OpenDisk, missing);
    Bind(h, "TC_CloseDisk", a.CloseDisk, missing);
    Bind(h, "TC_GetLastErr", a.GetLastErr, missing);
    Bind(h, "TC_GetCurStatus", a.GetCurStatus, missing);
    Bind(h, "TC_GetClock", a.GetClock, missing);
    Bind(h, "TC_QuerySpace", a.QuerySpace, missing);
    Bind(h, "TC_GetDiskVersion", a.GetDiskVersion, missing);
    Bind(h, "TC_CheckPIN", a.CheckPIN, missing);
    Bind(h, "TC_QueryAllInvoType", a.QueryAllInvoType, missing);
    Bind(h, "TC_SelectInvoType", a.SelectInvoType, missing);
    Bind(h, "TC_QueryCurInvoTemp", a.QueryCurInvoTemp, missing);
    Bind(h, "TC_MakeoutInvo", a.MakeoutInvo, missing);
    Bind(h, "TC_ReadInvoDetail", a.ReadInvoDetail, missing);
    Bind(h, "TC_CheckSKM", a.CheckSKM, missing);
    Bind(h, "TC_SetAddr", a.SetAddr, missing);
    Bind(h, "TC_DisconnectProxy", a.DisconnectProxy, missing);
    Bind(h, "TC_VerifyLongSKM", a.VerifyLongSKM, missing);
    Bind(h, "TC_VerifyShortSKM", a.VerifyShortSKM, missing);
    // The destructor knows only handle_, which is not set yet, so a refused library has to be
    // closed here.
    if (!missing.empty()) {
        os::CloseLibrary(h);
        error = file + " is not the KAVRO_SKP library: it lacks " + missing;
        return false;
    }
    // The file really loaded (a bare name is resolved by the loader).
    handle_ = h;
    api_ = a;
    // TC_OpenDisk's address stands for the whole library: the system is asked which file holds it,
    // and the requested name is the fallback.
    path_ = os::LoadedFile(h, reinterpret_cast<void*>(a.OpenDisk), file);
    return true;
}

// Folders are tried in order, and in each folder every name before the next folder. Only the
// presence of a regular file is tested here; whether it loads shows later in LoadFile.
std::string Library::Find(const std::string& argv0) {
    const std::string here = os::ProgramFolder(argv0);
#ifndef SKPTOOL_LIBDIR_FROM_BINDIR
// A build can define another path from the program's folder to the library's. With this default
// the fourth folder in the list repeats the third.
#define SKPTOOL_LIBDIR_FROM_BINDIR "../lib"
#endif
    // The build tree keeps the library beside skptool; an installed tree
    // has it in the library folder of the same prefix.
    for (const std::string& folder : {here, here + "/..", here + "/../lib", here + "/" SKPTOOL_LIBDIR_FROM_BINDIR})
        for (const std::string& name : os::LibraryFileNames())
            if (os::IsFile(folder + "/" + name)) return folder + "/" + name;
    return "";
}

bool Library::Load(const std::string& explicitPath, const std::string& argv0, std::string& error) {
    // A path the user gave is final: when it fails, its error is returned and no other place is
    // searched.
    if (!explicitPath.empty()) return LoadFile(explicitPath, error);
    // A file found near the program is final too. If it does not load, the system's loader is not
    // asked, so a broken copy is reported rather than hidden by another one.
    if (const std::string found = Find(argv0); !found.empty()) return LoadFile(found, error);
    const std::string here = os::ProgramFolder(argv0);
    // Installed on the system's search path.
    if (LoadFile(os::SystemLibraryName(), error)) return true;
    error = "cannot find " + os::LibraryFileNames().front() + " beside skptool (" + here +
            ") or on the loader's path; give it with --library FILE or SKPTOOL_LIBRARY";
    return false;
}

// Needs a successful Load first, since the pointer is null until then. The buffer starts zeroed
// and gives the export 32 bytes for its text.
std::string Library::LastErr() const {
    char out[32] = {};
    api_.GetLastErr(out);
    return out;
}

std::string ResultMeaning(int rc) {
    switch (rc) {
    case 0: return "success";
    case -1: return "a device command failed (or no matching disk could be opened)";
    case -2: return "the disk is not open";
    case -3: return "a bad argument, or an answer of the wrong form";
    case -4: return "a proxy request or a step that is not a device command failed";
    case 9: return "the record would be 64 or 65 bytes past a multiple of 512; nothing was sent";
    default: return "result " + std::to_string(rc);
    }
}

std::string StatusMeaning(unsigned v) {
    // The variable is read at each call, so a value set after start-up counts. An empty value is
    // treated like an unset one, and only the wording of transport 3 depends on it.
    const bool bridge = std::getenv("KAVRO_SKP_DISK_BUS") && *std::getenv("KAVRO_SKP_DISK_BUS");
    switch (v) {
    case 0x0000: return "success";
    case 0x0002: return "transport 2: no open disk handle, or a bad block or data length";
    case 0x0003:
        return bridge ? "transport 3: the request to the disk bus server failed (is it still running?)"
                      : "transport 3: the SG_IO request on the disk's /dev/sgN node failed "
                        "(permission to read and write it? node gone?)";
    case 0x0004: return "transport 4: the disk answered more than the buffer holds";
    case 0xF101: return "no disk, or an answer of the wrong form";
    case 0xD200: return "the disk has no further piece (end of a chunked read)";
    case 0xD201: return "the disk takes the next piece of a long write";
    // The virtual tax disk's status words (the same on real disks where they
    // follow the smart-card conventions).
    case 0xD202: return "data-link piece out of sequence, or no transfer under way";
    case 0x6A80: return "malformed command block";
    case 0x6A81: return "the check byte does not match the data";
    case 0x6A82: return "command sent in the wrong direction";
    case 0x6700: return "data field of the wrong length";
    case 0x6D00: return "unknown opcode (or one of the other generation)";
    case 0x6A86: return "the command is known but not served";
    case 0x6B00: return "bad parameter";
    case 0x6985: return "command before open or after close";
    case 0x6983: return "the PIN is locked";
    case 0x6982: return "PIN check or authentication needed first";
    case 0x6300: return "authentication failed";
    case 0x6A88: return "no such record, application or invoice type";
    case 0x6F01: return "nothing to read back";
    case 0x6A84: return "store full";
    default: break;
    }
    // The low four bits hold the number of tries: 0x63C2 masked with 0xFFF0 is 0x63C0, and 0x63C2
    // & 15 is 2, giving "wrong PIN, 2 tries left".
    if ((v & 0xFFF0) == 0x63C0) return "wrong PIN, " + std::to_string(v & 15) + " tries left";
    return "";
}

std::string ProxyCodeMeaning(unsigned v) {
    switch (v) {
    case 0x80000000u: return "connecting to the proxy failed (address set with TC_SetAddr?)";
    case 0x80010000u: return "sending to the proxy failed";
    case 0x80020000u: return "receiving from the proxy failed";
    case 0x80020002u: return "the proxy's verification value does not match";
    case 0x80020003u: return "an element of the proxy's answer is empty";
    case 0x80020004u: return "an element of the proxy's answer is missing";
    case 0x80020005u: return "data of the wrong length";
    case 0x80030000u: return "the proxy key table is not configured (KAVRO_SKP_KEY_FILE or KAVRO_SKP.key)";
    case 0x80010002u: return "the decoded invoice date is not a date";
    default: return "";
    }
}

// Six characters starting with 09 hold a status, eight hold a proxy code. "096a82" is cut to 6a82
// and gives "status 6a82: command sent in the wrong direction"; "80010000" gives "code 80010000:
// sending to the proxy failed". A text of another shape is quoted as it stands.
std::string LastErrMeaning(const std::string& text) {
    if (text == "00") return "success";
    if (text.size() == 6 && text.compare(0, 2, "09") == 0) {
        const unsigned v = unsigned(std::strtoul(text.c_str() + 2, nullptr, 16));
        std::string m = StatusMeaning(v);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", v);
        return m.empty() ? std::string("status ") + hex : std::string("status ") + hex + ": " + m;
    }
    if (text.size() == 8) {
        const unsigned v = unsigned(std::strtoul(text.c_str(), nullptr, 16));
        std::string m = ProxyCodeMeaning(v);
        return m.empty() ? "code " + text : "code " + text + ": " + m;
    }
    return "code " + text;
}

// Call it right after the export it describes: the last status is fetched here rather than passed
// in, and another export called in between may have replaced it.
std::string Describe(const char* call, int rc, const Library& lib) {
    std::string line = std::string(call) + " -> " + std::to_string(rc) + ": " + ResultMeaning(rc);
    // -2 and -3 leave the last status code of an earlier call; show it only
    // where it belongs to this call.
    if (rc == -1 || rc == -4) {
        const std::string e = lib.LastErr();
        // A failed discovery leaves the last status as it was.
        if (rc == -1 && e == "00") return std::string(call) + " -> -1: no matching disk was found, or it could not be opened";
        line += "; TC_GetLastErr " + e + " (" + LastErrMeaning(e) + ")";
    }
    return line;
}

}  // namespace skptool
