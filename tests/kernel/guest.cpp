// Runs inside the QEMU guest, after the mass-storage gadget has attached both
// virtual tax disks through dummy_hcd, usb-storage, sd and sg. It loads the
// shipped library with dlopen and drives it over the real kernel stack:
// discovery through sysfs, /dev/sgN, SG_IO, sense data formed by the kernel.
// Transfers that have no export of their own (long writes, chunked reads)
// go through the core's C++ API, linked in statically, over the same stack.
// Last, the device is pulled out while an export runs (SKP_UDC names the
// gadget's UDC attribute) and put back.
//
// Output, one line each, on standard output (the serial console):
//   KT PASS <name>            KT FAIL <name>: <detail>
//   KT INFO <text>            KT TIME <name> <microseconds per command>
//   KT RESULT <passed> <failed>
// Usage: skp_kernel_guest LIBRARY_FILE
//        skp_kernel_guest --scenario LIBRARY_FILE
// --scenario runs a short fixed sequence of exports and transfers whose log
// is the recording that the stage replays on the host (skp-emulator
// --replay over the disk bus); it prints its results as
//   KT SCENARIO <name> <result>
// and the host run of the same scenario must print the same lines.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/bulk.h"
#include "device/scsi_device.h"
#include "device/tax_disk.h"
#include "device/tax_disk_v1.h"
#include "device/tax_disk_v2.h"
#include "platform/platform.h"

using namespace skp;

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const std::string& name, const char* fmt = "", ...) {
    if (ok) {
        std::printf("KT PASS %s\n", name.c_str());
        ++g_passed;
        return;
    }
    char detail[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    std::printf("KT FAIL %s: %s\n", name.c_str(), detail);
    ++g_failed;
}

void Info(const std::string& text) { std::printf("KT INFO %s\n", text.c_str()); }

// ---------------------------------------------------------------- the library

using OpenFn = int (*)(unsigned char, char*);
using DiskFn = int (*)(unsigned char);
using LastErrFn = void (*)(char*);
using OutFn = int (*)(unsigned char, char*);
using ChallengeFn = int (*)(unsigned char, unsigned char, char*);
using AppFn = int (*)(unsigned char, unsigned char);
using PinFn = int (*)(unsigned char, char*);
using ModifyPinFn = int (*)(unsigned char, char*, char*);
using LinkReadFn = int (*)(unsigned char, unsigned char, char*);
using LinkWriteFn = int (*)(unsigned char, unsigned char, unsigned char*, unsigned long);
using TextOutFn = int (*)(char*);
using TypeFn = int (*)(unsigned char);
using SumFn = int (*)(unsigned char, char*, char*);
using SignatureFn = int (*)(char*, char*, char*);

struct Library {
    void* handle = nullptr;
    OpenFn OpenDisk = nullptr;
    DiskFn CloseDisk = nullptr;
    LastErrFn GetLastErr = nullptr;
    OutFn GetCurStatus = nullptr, GetClock = nullptr, QuerySpace = nullptr,
          GetDiskVersion = nullptr, GetFactor = nullptr, GetExeResult = nullptr;
    ChallengeFn GetChallenge = nullptr;
    AppFn SelectTaxApp = nullptr;
    PinFn CheckPIN = nullptr;
    ModifyPinFn ModifyPIN = nullptr;
    LinkReadFn DataLinkRead = nullptr;
    LinkWriteFn DataLinkWrite = nullptr;
    TextOutFn QueryAllInvoType = nullptr, QueryCurInvoTemp = nullptr, SkpRecvDispInvo = nullptr;
    TypeFn SelectInvoType = nullptr;
    SumFn QueryCurSum = nullptr;
    SignatureFn GetSignature = nullptr;

    template <class F>
    bool Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) std::printf("KT FAIL export %s: not found\n", name);
        return f != nullptr;
    }

    bool Load(const char* file) {
        handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::printf("KT FAIL load: %s\n", dlerror());
            return false;
        }
        return Bind(OpenDisk, "TC_OpenDisk") & Bind(CloseDisk, "TC_CloseDisk") &
               Bind(GetLastErr, "TC_GetLastErr") & Bind(GetCurStatus, "TC_GetCurStatus") &
               Bind(GetClock, "TC_GetClock") & Bind(QuerySpace, "TC_QuerySpace") &
               Bind(GetDiskVersion, "TC_GetDiskVersion") & Bind(GetFactor, "TC_GetFactor") &
               Bind(GetExeResult, "TC_GetExeResult") & Bind(GetChallenge, "TC_GetChallenge") &
               Bind(SelectTaxApp, "TC_SelectTaxApp") & Bind(CheckPIN, "TC_CheckPIN") &
               Bind(ModifyPIN, "TC_ModifyPIN") & Bind(DataLinkRead, "TC_DataLinkRead") &
               Bind(DataLinkWrite, "TC_DataLinkWrite") & Bind(QueryAllInvoType, "TC_QueryAllInvoType") &
               Bind(QueryCurInvoTemp, "TC_QueryCurInvoTemp") & Bind(SkpRecvDispInvo, "TC_SkpRecvDispInvo") &
               Bind(SelectInvoType, "TC_SelectInvoType") & Bind(QueryCurSum, "TC_QueryCurSum") &
               Bind(GetSignature, "TC_GetSignature");
    }

    std::string LastErr() const {
        char text[32] = {};
        GetLastErr(text);
        return text;
    }
};

Library lib;

bool IsUpperHex(const std::string& s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

double NowUs() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- tests

// What the kernel shows in sysfs, for the report, and the library's own
// discovery over it.
void TestDiscovery() {
    const std::string cls = "/sys/class/scsi_generic";
    if (DIR* d = opendir(cls.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string dev = cls + "/" + e->d_name + "/device";
            char target[512] = {};
            ssize_t n = readlink((cls + "/" + e->d_name).c_str(), target, sizeof target - 1);
            Info(std::string("sysfs ") + e->d_name + " -> " + (n > 0 ? target : "?") + " vendor='" +
                 Trim(ReadFile(dev + "/vendor")) + "' model='" + Trim(ReadFile(dev + "/model")) +
                 "' rev='" + Trim(ReadFile(dev + "/rev")) + "' type=" + Trim(ReadFile(dev + "/type")));
        }
        closedir(d);
    } else {
        Info("no /sys/class/scsi_generic");
    }

    char paths[kMaxTaxDiskPaths][kPathChars] = {};
    std::size_t count = 0;
    bool ok = CScsiDevice::EnumTaxDiskPaths(paths, count);
    bool gen1 = false, gen2 = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::string p = paths[i];
        Info("interface path " + p);
        bool node = p.rfind("/dev/sg", 0) == 0;
        if (node && p.find("#disk&ven_kavro&prod_dvq-01&rev_1.00") != std::string::npos) gen1 = true;
        if (node && p.find("#disk&ven_kavro&prod_dvq-02&rev_1.00") != std::string::npos) gen2 = true;
    }
    Check(ok && count == 2 && gen1 && gen2, "discovery finds both disks with their interface paths",
          "listing %s, %zu paths, generation 1 %s, generation 2 %s", ok ? "ok" : "failed", count,
          gen1 ? "found" : "missing", gen2 ? "found" : "missing");
}

// The disk's lock across processes on a real node: flock on /dev/sgN taken
// through one open file keeps another open file of the node waiting.
void TestNodeLock() {
    char paths[kMaxTaxDiskPaths][kPathChars] = {};
    std::size_t count = 0;
    if (!CScsiDevice::EnumTaxDiskPaths(paths, count) || count == 0) {
        Check(false, "flock on the sg node", "no disk listed");
        return;
    }
    const std::string path = paths[0];
    const std::string node = path.substr(0, path.find('#'));
    const int a = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int b = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    auto mine = skp::platform::SystemDiskLock(a, path);
    auto other = skp::platform::SystemDiskLock(b, path);
    const bool first = mine && mine->Acquire(0);
    const bool second = other && other->Acquire(50);
    if (mine) mine->Release();
    const bool third = other && other->Acquire(50);
    if (other) other->Release();
    Check(first && !second && third, "flock on the sg node keeps another open file of it waiting",
          "%s: first %d, second while held %d, after release %d", node.c_str(), first, second, third);
    if (a >= 0) close(a);
    if (b >= 0) close(b);
}

void TestOpenClose() {
    for (unsigned char gen = 0; gen < 2; ++gen) {
        std::string g = gen == 0 ? "gen1" : "gen2";
        static char out[2 * 65536 + 16];
        std::memset(out, 0, sizeof out);
        int rc = lib.OpenDisk(gen, out);
        std::string text = out;
        Check(rc == 0 && text.size() >= 12 && IsUpperHex(text), g + " TC_OpenDisk",
              "rc %d, out '%.40s', last error %s", rc, out, lib.LastErr().c_str());
        rc = lib.OpenDisk(gen, out);
        Check(rc == 0 && std::string(out) == text, g + " TC_OpenDisk again re-opens the same disk",
              "rc %d, out '%.40s'", rc, out);
        rc = lib.CloseDisk(gen);
        Check(rc == 0, g + " TC_CloseDisk", "rc %d, last error %s", rc, lib.LastErr().c_str());
        rc = lib.CloseDisk(gen);
        Check(rc == -1 && lib.LastErr() == "090002", g + " TC_CloseDisk on a closed disk",
              "rc %d, last error %s", rc, lib.LastErr().c_str());
    }
}

// Every simple command of one generation through the exports.
void TestSimpleCommands(unsigned char gen) {
    std::string g = gen == 0 ? "gen1 " : "gen2 ";
    static char out[2 * 65536 + 16];
    int rc = lib.OpenDisk(gen, out);
    Check(rc == 0, g + "open for the simple commands", "rc %d, last error %s", rc, lib.LastErr().c_str());

    struct OutCase {
        const char* name;
        OutFn fn;
        std::size_t length;  // 0: any even length
    };
    const OutCase cases[] = {
        {"TC_GetCurStatus", lib.GetCurStatus, 16}, {"TC_GetClock", lib.GetClock, 14},
        {"TC_QuerySpace", lib.QuerySpace, 8},      {"TC_GetDiskVersion", lib.GetDiskVersion, 10},
        {"TC_GetFactor", lib.GetFactor, 0},
    };
    for (const OutCase& c : cases) {
        std::memset(out, 0, sizeof out);
        rc = c.fn(gen, out);
        std::size_t n = std::strlen(out);
        bool shape = c.length ? n == c.length : (n > 0 && n % 2 == 0);
        Check(rc == 0 && shape && lib.LastErr() == "00", g + c.name,
              "rc %d, out '%.64s' (%zu characters), last error %s", rc, out, n, lib.LastErr().c_str());
    }
    std::memset(out, 0, sizeof out);
    rc = lib.GetChallenge(gen, 8, out);
    Check(rc == 0 && std::strlen(out) == 16 && IsUpperHex(out), g + "TC_GetChallenge 8",
          "rc %d, out '%s', last error %s", rc, out, lib.LastErr().c_str());
    rc = lib.SelectTaxApp(gen, 1);
    Check(rc == 0, g + "TC_SelectTaxApp 1", "rc %d, last error %s", rc, lib.LastErr().c_str());

    char pin[] = "88888888";
    char wrong[] = "12345678";
    char other[] = "13572468";
    rc = lib.CheckPIN(gen, pin);
    Check(rc == 0, g + "TC_CheckPIN with the right PIN", "rc %d, last error %s", rc, lib.LastErr().c_str());
    rc = lib.CheckPIN(gen, wrong);
    std::string err = lib.LastErr();
    // A refused PIN is a status word in the sense data: "09" and 4 digits.
    Check(rc == -1 && err.size() == 6 && err.rfind("09", 0) == 0 && err != "090000" &&
              err != "090002" && err != "090003" && err != "090004",
          g + "TC_CheckPIN with a wrong PIN gives the disk's status word", "rc %d, last error %s", rc,
          err.c_str());
    rc = lib.ModifyPIN(gen, pin, other);
    int rc2 = lib.CheckPIN(gen, other);
    int rc3 = lib.ModifyPIN(gen, other, pin);
    int rc4 = lib.CheckPIN(gen, pin);
    Check(rc == 0 && rc2 == 0 && rc3 == 0 && rc4 == 0, g + "TC_ModifyPIN there and back",
          "rc %d %d %d %d, last error %s", rc, rc2, rc3, rc4, lib.LastErr().c_str());

    // Data-link write and read driven by hand, and the end signal 0xD200.
    unsigned char piece[300];
    for (std::size_t i = 0; i < sizeof piece; ++i) piece[i] = static_cast<unsigned char>(i * 7 + gen);
    rc = lib.DataLinkWrite(gen, 0, piece, sizeof piece);
    err = lib.LastErr();
    Info(g + "TC_DataLinkWrite outside a transfer: rc " + std::to_string(rc) + ", last error " + err);
    std::strcpy(out, "unchanged");
    rc = lib.DataLinkRead(gen, 2, out);
    err = lib.LastErr();
    Check(rc == 0 && err == "09d200" && std::string(out) == "unchanged",
          g + "TC_DataLinkRead with nothing left: 0xD200, output untouched",
          "rc %d, last error %s, out '%.32s'", rc, err.c_str(), out);

    rc = lib.CloseDisk(gen);
    Check(rc == 0, g + "close after the simple commands", "rc %d, last error %s", rc, lib.LastErr().c_str());
}

// The simple commands that only generation 1 has.
void TestGeneration1Only() {
    static char out[2 * 65536 + 16];
    int rc = lib.OpenDisk(0, out);
    Check(rc == 0, "gen1 open for its own commands", "rc %d, last error %s", rc, lib.LastErr().c_str());
    std::memset(out, 0, sizeof out);
    rc = lib.QueryAllInvoType(out);
    std::string types = out;
    Check(rc == 0 && types.size() >= 4 && IsUpperHex(types), "gen1 TC_QueryAllInvoType",
          "rc %d, out '%.40s', last error %s", rc, out, lib.LastErr().c_str());
    unsigned type = types.size() >= 4 ? std::stoul(types.substr(2, 2), nullptr, 16) : 1;
    rc = lib.SelectInvoType(static_cast<unsigned char>(type));
    Check(rc == 0, "gen1 TC_SelectInvoType " + std::to_string(type), "rc %d, last error %s", rc,
          lib.LastErr().c_str());
    std::memset(out, 0, sizeof out);
    rc = lib.QueryCurInvoTemp(out);
    Check(rc == 0 && std::strncmp(out, "C0", 2) == 0 && IsUpperHex(out), "gen1 TC_QueryCurInvoTemp",
          "rc %d, out '%.40s', last error %s", rc, out, lib.LastErr().c_str());
    char key[] = "0000000000000000";
    std::memset(out, 0, sizeof out);
    rc = lib.QueryCurSum(0, key, out);
    Check(rc == 0 && IsUpperHex(out), "gen1 TC_QueryCurSum 0", "rc %d, out '%.40s', last error %s", rc, out,
          lib.LastErr().c_str());
    char a[] = "00000001", b[] = "0000000A";
    std::memset(out, 0, sizeof out);
    rc = lib.GetSignature(a, b, out);
    Check(rc == 0 && std::strlen(out) > 0 && IsUpperHex(out), "gen1 TC_GetSignature",
          "rc %d, out '%.40s', last error %s", rc, out, lib.LastErr().c_str());
    char hex[] = "0102030405060708";
    rc = lib.SkpRecvDispInvo(hex);
    Info("gen1 TC_SkpRecvDispInvo: rc " + std::to_string(rc) + ", last error " + lib.LastErr());
    std::memset(out, 0, sizeof out);
    rc = lib.GetExeResult(0, out);
    Info("gen1 TC_GetExeResult: rc " + std::to_string(rc) + ", last error " + lib.LastErr() + ", " +
         std::to_string(std::strlen(out)) + " characters");
    lib.CloseDisk(0);
}

// Per-command time through the whole stack, for the report.
void MeasureTimes() {
    static char out[2 * 65536 + 16];
    if (lib.OpenDisk(0, out) != 0) return;
    const int n = 200;
    double t0 = NowUs();
    for (int i = 0; i < n; ++i) lib.GetCurStatus(0, out);
    double t1 = NowUs();
    std::printf("KT TIME status-command %.0f\n", (t1 - t0) / n);
    char wrong[] = "00000000";
    char pin[] = "88888888";
    t0 = NowUs();
    for (int i = 0; i < 20; ++i) {
        lib.CheckPIN(0, wrong);
        lib.CheckPIN(0, pin);  // keeps the retry counter from locking
    }
    t1 = NowUs();
    std::printf("KT TIME pin-refused-plus-accepted-pair %.0f\n", (t1 - t0) / 20);
    lib.CloseDisk(0);
}

std::string Hex(const unsigned char* p, std::size_t n) {
    std::string out;
    AppendHexText(out, p, n);
    return out;
}

std::vector<unsigned char> Pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    std::uint32_t x = 0x12345678u ^ seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

// 200 KiB written with a long write (first piece and data-link writes) and
// read back with a chunked read, through the core's C++ API over the same
// SG_IO path: generation 2 declaration data, generation 1 SKP declaration.
void TestLongTransfers() {
    const std::size_t bodyLength = 200 * 1024;
    {
        CTaxDiskV2 disk;
        std::uint32_t r = disk.OpenMatching("KAVRO", "DVQ-02", 0);
        static unsigned char answer[65536];
        std::size_t length = sizeof answer;
        if (r == 0) r = disk.OpenDisk(answer, length);
        Check(r == 0, "gen2 open through the core", "result %x", r);
        std::vector<unsigned char> data = Pattern(12 + bodyLength, 2);
        double t0 = NowUs();
        r = disk.WriteDeclaration(data.data(), data.size());
        double t1 = NowUs();
        Check(r == 0, "gen2 200 KiB long write", "result %x", r);
        std::string text;
        r = disk.ReadDeclarationDataLong(data.data(), text);
        double t2 = NowUs();
        Check(r == 0 && text == Hex(data.data() + 12, bodyLength), "gen2 200 KiB chunked read round-trips",
              "result %x, %zu hex characters", r, text.size());
        std::printf("KT TIME gen2-long-write-200KiB %.0f\nKT TIME gen2-chunked-read-200KiB %.0f\n", t1 - t0,
                    t2 - t1);

        // An answer longer than the capacity: the status answer (2 bytes)
        // into a 1-byte buffer. It must fail as a transport failure and leave
        // the disk usable.
        unsigned char block[16];
        CommandBlock(block, 0x83, 0, 0);
        std::size_t blockLen = 16, cap = 1;
        unsigned char small[1] = {0xAA};
        r = disk.ExchangeBlock(block, blockLen, 1, small, cap);
        Info("answer longer than the capacity: result " + std::to_string(r) + ", length " + std::to_string(cap));
        Check((r == kTransportOverflow || r == kTransportFailed) && small[0] == 0xAA,
              "gen2 an answer longer than the capacity fails with a transport code, buffer untouched",
              "result %x, length %zu, byte %02x", r, cap, small[0]);
        std::uint16_t word = 0;
        r = disk.GetCurStatus(word);
        Check(r == 0, "gen2 the disk answers again after the overlong answer", "result %x", r);
        disk.CloseDisk();
        disk.Close();
    }
    {
        CTaxDiskV1 disk;
        std::uint32_t r = disk.OpenMatching("KAVRO", "DVQ-01", 0);
        static unsigned char answer[65536];
        std::size_t length = sizeof answer;
        if (r == 0) r = disk.OpenDisk(answer, length);
        Check(r == 0, "gen1 open through the core", "result %x", r);
        std::vector<unsigned char> data = Pattern(12 + bodyLength, 1);
        r = disk.WriteSkpDeclaration(data.data(), data.size());
        Check(r == 0, "gen1 200 KiB SKP declaration write in pieces", "result %x", r);
        std::string text;
        r = disk.ReadSkpDeclarationDataLong(data.data(), text);
        Check(r == 0 && text == Hex(data.data() + 12, bodyLength), "gen1 200 KiB chunked read round-trips",
              "result %x, %zu hex characters", r, text.size());
        disk.CloseDisk();
        disk.Close();
    }
}

// The continue (0xD201) and end (0xD200) signals seen through the exports:
// a long write and a chunked read whose data-link pieces are driven with
// TC_DataLinkWrite / TC_DataLinkRead.
void TestSignals() {
    static char out[2 * 65536 + 16];
    int rc = lib.OpenDisk(1, out);
    CTaxDiskV2 disk;
    std::uint32_t r = disk.OpenMatching("KAVRO", "DVQ-02", 0);
    Check(rc == 0 && r == 0, "gen2 open for the signals", "rc %d, result %x", rc, r);
    std::vector<unsigned char> data = Pattern(65536 + 100 + 60000, 7);
    unsigned char block[16];
    CommandBlock(block, 0x88, 0, 1);
    std::size_t blockLen = 16, first = 65536;
    r = disk.ExchangeBlock(block, blockLen, 0, data.data(), first);
    Check(r == kStatusContinue, "gen2 first piece of a long write answers 0xD201", "result %x", r);
    rc = lib.DataLinkWrite(1, 2, data.data() + 65536, 100);
    std::string err = lib.LastErr();
    Check(rc == -1 && err == "09d201", "gen2 TC_DataLinkWrite mid-transfer: 0xD201 in TC_GetLastErr",
          "rc %d, last error %s", rc, err.c_str());
    rc = lib.DataLinkWrite(1, 0, data.data() + 65536 + 100, 60000);
    Check(rc == 0 && lib.LastErr() == "00", "gen2 TC_DataLinkWrite last piece completes the write",
          "rc %d, last error %s", rc, lib.LastErr().c_str());

    static unsigned char piece[65536];
    std::size_t length = sizeof piece;
    r = disk.ReadDeclarationData(data.data(), 1, piece, length);
    std::string text = Hex(piece, length);
    Check(r == 0 && length == 65536, "gen2 first piece of a chunked read", "result %x, %zu bytes", r, length);
    int pieces = 0;
    for (unsigned char seq = 2; seq < 10; ++seq) {
        std::strcpy(out, "unchanged");
        rc = lib.DataLinkRead(1, seq, out);
        err = lib.LastErr();
        if (rc != 0 || err != "00") break;
        text += out;
        ++pieces;
    }
    Check(rc == 0 && err == "09d200" && std::string(out) == "unchanged" && pieces == 1 &&
              text == Hex(data.data() + 12, data.size() - 12),
          "gen2 TC_DataLinkRead pieces, then 0xD200 ends the read",
          "rc %d, last error %s, %d pieces, %zu hex characters", rc, err.c_str(), pieces, text.size());
    disk.Close();
    lib.CloseDisk(1);
}

void TestLog(const std::string& libraryFile) {
    std::string folder = libraryFile.substr(0, libraryFile.rfind('/') + 1) + "_skplog";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "/_%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::string text = ReadFile(folder + name);
    bool start = text.find("====================<< SCSI PROC START >>====================") != std::string::npos;
    bool open1 = text.find("cmd  : FE01") != std::string::npos;
    bool open2 = text.find("cmd  : FE81") != std::string::npos;
    bool build = text.find("this dll make datetime is") != std::string::npos;
    Check(start && open1 && open2 && build, "the log beside the library",
          "%s%s: %zu bytes, start %d, FE01 %d, FE81 %d, build line %d", folder.c_str(), name,
          text.size(), start, open1, open2, build);
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool WaitFor(const std::function<bool()>& ready, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (ready()) return true;
        usleep(10000);
    }
    return ready();
}

// The device pulled out while an export runs (the gadget's UDC unbound: the
// USB device leaves the bus, as when the disk is pulled), then put back.
// The export fails quickly with a transport code and leaves its output
// alone; later calls fail cleanly; after the device is back, TC_OpenDisk
// works again; the long write cut off by the pull left no half-written
// declaration behind. Runs last: a hang here is reported before the guest's
// time runs out.
void TestUnplug(const char* udc) {
    if (udc == nullptr) {
        Info("no SKP_UDC: the device is not pulled out");
        return;
    }
    static char out[2 * 65536 + 16];
    const std::size_t bodyLength = 100 * 1024;
    std::vector<unsigned char> kept = Pattern(12 + bodyLength, 11), cut = Pattern(12 + bodyLength, 12);
    std::copy(kept.begin(), kept.begin() + 12, cut.begin());  // the same declaration's head
    CTaxDiskV2 core;
    std::uint32_t r = core.OpenMatching("KAVRO", "DVQ-02", 0);
    static unsigned char answer[65536];
    std::size_t length = sizeof answer;
    if (r == 0) r = core.OpenDisk(answer, length);
    if (r == 0) r = core.WriteDeclaration(kept.data(), kept.size());
    int rc = lib.OpenDisk(1, out);
    Check(r == 0 && rc == 0, "unplug: a declaration written, the disk open", "result %x, rc %d", r, rc);

    // A long write under way: its first piece is in, the rest comes through
    // the export, and the gadget holds that request until it is pulled out.
    unsigned char block[16];
    CommandBlock(block, 0x88, 0, 1);
    std::size_t blockLen = 16, first = 65536;
    r = core.ExchangeBlock(block, blockLen, 0, cut.data(), first);
    unlink("/tmp/skp-stalled");
    WriteText("/tmp/skp-stall", "0");
    std::strcpy(out, "untouched");
    std::atomic<bool> done{false};
    int exportRc = 0;
    std::string exportErr;
    double t0 = NowUs(), t1 = 0;
    std::thread runner([&] {
        exportRc = lib.DataLinkWrite(1, 0, cut.data() + 65536, bodyLength + 12 - 65536);
        t1 = NowUs();
        // The last status is the calling thread's own.
        exportErr = lib.LastErr();
        done = true;
    });
    const bool stalled = WaitFor([] { return access("/tmp/skp-stalled", F_OK) == 0; }, 5000);
    double pulled = NowUs();
    const bool unbound = WriteText(udc, "\n");
    const bool ended = WaitFor([&] { return done.load(); }, 20000);
    unlink("/tmp/skp-stall");
    if (!ended) {
        Check(false, "unplug: the export under way ends", "still running 20 s after the pull");
        std::printf("KT RESULT %d %d\n", g_passed, g_failed);
        std::fflush(stdout);
        _exit(1);
    }
    runner.join();
    const std::string& err = exportErr;
    Check(r == kStatusContinue && stalled && unbound && exportRc == -1 && err == "090003" &&
              std::strcmp(out, "untouched") == 0,
          "unplug: the export under way fails with the transport's code",
          "first piece %x, stalled %d, unbound %d, rc %d, last error %s", r, stalled, unbound, exportRc,
          err.c_str());
    std::printf("KT TIME unplug-export-fails-after %.0f\n", t1 - pulled);
    Info("unplug: the export ran " + std::to_string(static_cast<long>((t1 - t0) / 1000)) + " ms in all");
    Check(t1 - pulled < 5e6, "unplug: the export fails within 5 s of the pull, not the 600 s time-out",
          "%.0f us", t1 - pulled);

    // Later calls fail cleanly and at once.
    double t2 = NowUs();
    rc = lib.GetCurStatus(1, out);
    const std::string err2 = lib.LastErr();
    std::uint16_t word = 0;
    r = core.GetCurStatus(word);
    int reopen = lib.OpenDisk(1, out);
    double t3 = NowUs();
    Check(rc == -1 && err2 == "090003" && r == kTransportFailed && reopen != 0 && t3 - t2 < 2e6,
          "unplug: later calls fail cleanly while the device is out",
          "status rc %d (%s), core %x, open rc %d, %.0f us", rc, err2.c_str(), r, reopen, t3 - t2);

    // Put back: the disk is found and opened again.
    const bool bound = WriteText(udc, "dummy_udc.0");
    double t4 = NowUs();
    const bool back = WaitFor([&] { return lib.OpenDisk(1, out) == 0; }, 15000);
    std::printf("KT TIME unplug-open-again-after %.0f\n", NowUs() - t4);
    rc = back ? lib.GetCurStatus(1, out) : -9;
    Check(bound && back && rc == 0, "unplug: TC_OpenDisk works again once the device is back",
          "bound %d, opened %d, status rc %d, last error %s", bound, back, rc, lib.LastErr().c_str());

    // The long write the pull cut off left the declaration as it was.
    core.Close();
    CTaxDiskV2 again;
    r = again.OpenMatching("KAVRO", "DVQ-02", 0);
    length = sizeof answer;
    if (r == 0) r = again.OpenDisk(answer, length);
    std::string text;
    if (r == 0) r = again.ReadDeclarationDataLong(kept.data(), text);
    Check(r == 0 && text == Hex(kept.data() + 12, bodyLength),
          "unplug: no half-written declaration after the device is back", "result %x, %zu hex characters", r,
          text.size());
    again.CloseDisk();
    again.Close();
    lib.CloseDisk(1);
}

// The recorded scenario: every kind of request a replay must give back
// (open answers, status words, a refused PIN, a random, masked data, the
// end of a chunked read, a long write and a chunked read of more than one
// piece), with data the same on every run.
void Scenario() {
    static char out[2 * 65536 + 16];
    auto say = [](const std::string& name, const std::string& result) {
        std::printf("KT SCENARIO %s %s\n", name.c_str(), result.c_str());
    };
    for (unsigned char gen = 0; gen < 2; ++gen) {
        const std::string g = gen == 0 ? "gen1 " : "gen2 ";
        std::memset(out, 0, sizeof out);
        int rc = lib.OpenDisk(gen, out);
        say(g + "TC_OpenDisk", std::to_string(rc) + " " + out);
        std::memset(out, 0, sizeof out);
        rc = lib.GetCurStatus(gen, out);
        say(g + "TC_GetCurStatus", std::to_string(rc) + " " + out);
        std::memset(out, 0, sizeof out);
        rc = lib.GetChallenge(gen, 8, out);
        say(g + "TC_GetChallenge", std::to_string(rc) + " " + out);
        char wrong[] = "12345678", pin[] = "88888888";
        rc = lib.CheckPIN(gen, wrong);
        say(g + "TC_CheckPIN wrong", std::to_string(rc) + " " + lib.LastErr());
        rc = lib.CheckPIN(gen, pin);
        say(g + "TC_CheckPIN", std::to_string(rc) + " " + lib.LastErr());
        std::strcpy(out, "unchanged");
        rc = lib.DataLinkRead(gen, 2, out);
        say(g + "TC_DataLinkRead", std::to_string(rc) + " " + lib.LastErr() + " " + out);
    }
    {
        CTaxDiskV2 disk;
        std::uint32_t r = disk.OpenMatching("KAVRO", "DVQ-02", 0);
        static unsigned char answer[65536];
        std::size_t length = sizeof answer;
        if (r == 0) r = disk.OpenDisk(answer, length);
        // This object's own open: the PIN again where the disk asks for it.
        const unsigned char pin[8] = {'8', '8', '8', '8', '8', '8', '8', '8'};
        if (r == 0) r = disk.CheckPIN(pin);
        std::vector<unsigned char> data(12 + 65536 + 1500);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
        r = r ? r : disk.WriteDeclaration(data.data(), data.size());
        say("gen2 long write", std::to_string(r));
        std::string text;
        r = disk.ReadDeclarationDataLong(data.data(), text);
        const bool same = text == Hex(data.data() + 12, data.size() - 12);
        say("gen2 chunked read", std::to_string(r) + " " + std::to_string(text.size()) + (same ? " same" : " different"));
        disk.Close();
    }
    for (unsigned char gen = 0; gen < 2; ++gen)
        say(std::string(gen == 0 ? "gen1 " : "gen2 ") + "TC_CloseDisk", std::to_string(lib.CloseDisk(gen)));
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) {
        if (!lib.Load(argv[2])) return 1;
        Scenario();
        return 0;
    }
    if (argc != 2) {
        std::printf("usage: %s LIBRARY_FILE\n       %s --scenario LIBRARY_FILE\n", argv[0], argv[0]);
        return 2;
    }
    if (lib.Load(argv[1])) {
        TestDiscovery();
        TestNodeLock();
        TestOpenClose();
        TestSimpleCommands(0);
        TestSimpleCommands(1);
        TestGeneration1Only();
        TestLongTransfers();
        TestSignals();
        MeasureTimes();
        TestLog(argv[1]);
        TestUnplug(std::getenv("SKP_UDC"));
    } else {
        ++g_failed;
    }
    std::printf("KT RESULT %d %d\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
