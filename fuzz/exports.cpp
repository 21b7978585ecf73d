// The exports as a caller uses them, against a disk that answers from the
// input: both generations are listed by an in-memory disk bus whose every
// answer (control failure, sense or none, status word, reported length,
// data) is the input's next bytes, and the input also chooses the sequence
// of exports and their arguments. Every output goes into a large buffer
// with guard bytes on both sides that must come back untouched. No proxy
// key is configured, so proxy requests fail before they connect.
//
// Input: repeated (export selector, its arguments); every device answer is
// taken from the same stream when the export asks for it. Once the input is
// used up every control request fails, which ends any loop over the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "interface/globals.h"
#include "kavro_skp.h"
#include "platform/platform.h"

using namespace skp;

namespace {

using skp::fuzz::FuzzInput;

// An export whose output can grow past 256 KiB would run into the rear guard and abort the run, so
// raise this before adding one.
constexpr std::size_t kOutSize = 256 * 1024;
constexpr std::size_t kGuard = 64;
// Neither zero nor ASCII, so a stray terminator or text character changes it and Check notices.
constexpr unsigned char kGuardByte = 0xA5;
constexpr int kMaxCalls = 24;

// The paths differ in the model part (dvq-01, dvq-02) and the instance part. Open compares whole
// strings, so it must use the same constants that ListPaths hands out.
const char kPath1[] = "\\\\?\\usbstor#disk&ven_kavro&prod_dvq-01&rev_1.00#7&1a2b3c11&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char kPath2[] = "\\\\?\\usbstor#disk&ven_kavro&prod_dvq-02&rev_1.00#7&1a2b3c12&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Answers the exports' disk requests while a Session has it installed. In a request buffer the
// sense data takes 96 bytes from offset 44 and the transfer data starts at 140. Answers and export
// arguments are drawn from one stream, so each answer moves the position where the next argument
// is read.
class FuzzDiskBus : public skp::platform::DiskBus {
public:
    // Not owned, and set for one input at a time. While it is null, Control fails without touching
    // the buffer.
    FuzzInput* in = nullptr;

    bool ListPaths(std::vector<std::string>& paths) override {
        paths = {kPath1, kPath2};
        return true;
    }
    skp::platform::DiskHandle Open(const std::string& path) override {
        // Control ignores the handle, so 1 and 2 only have to be distinct and valid, and Close has
        // nothing to release.
        if (path == kPath1) return 1;
        if (path == kPath2) return 2;
        return skp::platform::kInvalidDisk;
    }
    void Close(skp::platform::DiskHandle) override {}
    bool Control(skp::platform::DiskHandle, unsigned char* r, std::size_t size) override {
        // 140 is 44 + 96. Refusing smaller buffers keeps the sense writes in bounds and keeps size
        // - 140 below from wrapping round.
        if (in == nullptr || in->Empty() || size < 140) return false;
        // Bit 0x01 takes a status word from the input, 0x02 reports no sense data, 0x04 and 0x08
        // choose the reported length, and 0x10 takes a status byte. The value 0xFF fails the
        // request with the buffer unchanged.
        const std::uint8_t how = in->Byte();
        if (how == 0xFF) return false;
        const bool receive = r[8] != 0;
        // Read before the loop below writes the reported length over the same four bytes. The top
        // byte is widened first because 0x80 or more shifted by 24 would reach the sign bit of an
        // int.
        const std::uint32_t capacity = r[12] | r[13] << 8 | r[14] << 16 | std::uint32_t(r[15]) << 24;
        r[2] = (how & 0x10) ? in->Byte() : 0;     // ScsiStatus
        r[7] = (how & 0x02) ? 0 : 96;             // no sense data
        // Done even when r[7] says there is no sense data, so only that length tells the two cases
        // apart.
        std::memset(r + 44, 0, 96);
        // Stored high byte first at sense offsets 12 and 13: 0x9000 puts 0x90 in r[56] and 0x00 in
        // r[57].
        const std::uint16_t status = (how & 0x01) ? in->U16() : 0;
        r[44 + 12] = static_cast<unsigned char>(status >> 8);
        r[44 + 13] = static_cast<unsigned char>(status);
        // A request that sends data ends here, with its transfer length left as the caller set it.
        if (!receive) return true;
        // Mostly an answer that fits; sometimes a length of the input's own,
        // which may exceed the capacity.
        std::uint32_t reported;
        // For a capacity of 256, how = 0x08 reports 256, how = 0x00 with a next byte of 40 reports
        // 40, and how = 0x04 with a next word of 0x1000 reports 4096.
        if (how & 0x04)
            reported = (how & 0x08) ? in->U32() : in->U16();
        else
            reported = (how & 0x08) ? capacity : in->Byte();
        // Cuts a one-byte length, for example 200 to 16 when the capacity is 16. Lengths drawn
        // under bit 0x04 stay as they are, to exercise how callers bound them.
        if (!(how & 0x04) && reported > capacity) reported = capacity;
        for (int i = 0; i < 4; ++i) r[12 + i] = static_cast<unsigned char>(reported >> (8 * i));
        // The copy keeps to the capacity even when the reported length does not: 4096 reported
        // against 256 copies 256 bytes.
        const std::uint32_t carried = reported < capacity ? reported : capacity;
        // The capacity comes from the request header and may be more than the buffer has room for.
        // The status and length fields are already changed when this fails.
        if (carried > size - 140) return false;
        const std::vector<unsigned char> data = in->Fixed(carried);
        // With nothing carried, data() may be null, which memcpy must not be given even for a
        // length of 0.
        if (carried) std::memcpy(r + 140, data.data(), carried);
        return true;
    }
};

// An output buffer with guard bytes before and after it.
class Out {
public:
    // 64 + 262144 + 64 bytes. The vector starts as zeros, so Reset has to fill the guards before
    // the first Check.
    Out() : v_(kOutSize + 2 * kGuard) { Reset(); }
    char* operator*() { return v_.data() + kGuard; }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(v_.data() + kGuard); }
    // The output area is cleared as well, so text left by one export cannot pass for the output of
    // the next.
    void Reset() {
        std::memset(v_.data(), kGuardByte, kGuard);
        std::memset(v_.data() + kGuard, 0, kOutSize);
        std::memset(v_.data() + kGuard + kOutSize, kGuardByte, kGuard);
    }
    void Check() const {
        // The cast matters where char is signed: there 0xA5 reads as -91 and would never equal
        // 165.
        for (std::size_t i = 0; i < kGuard; ++i)
            if (static_cast<unsigned char>(v_[i]) != kGuardByte ||
                static_cast<unsigned char>(v_[kGuard + kOutSize + i]) != kGuardByte)
                std::abort();  // an export wrote outside its output
    }

private:
    std::vector<char> v_;
};

// A NUL-terminated argument of exactly its own size (over-reads are caught).
class Text {
public:
    explicit Text(FuzzInput& in) {
        // Lengths 0 to 254 stand as they are, and 0xFF announces a 16-bit length: 0xFF followed by
        // 25000 gives 5000. The bytes may include NULs, so an export can see a shorter string than
        // was taken.
        std::size_t n = in.Byte();
        if (n == 0xFF) n = in.U16() % 20000;
        const std::string s = in.Take(n);
        v_.assign(s.begin(), s.end());
        v_.push_back('\0');
    }
    char* operator*() { return v_.data(); }

private:
    std::vector<char> v_;
};

// A binary argument for exports that take a pointer and a length; no terminator is added.
class Bytes {
public:
    explicit Bytes(FuzzInput& in) {
        std::size_t n = in.Byte();
        if (n == 0xFF) n = in.U16() % 140000;
        const std::string s = in.Take(n);
        v_.assign(s.begin(), s.end());
        if (v_.empty()) v_.push_back(0);  // a valid pointer for length 0
        // Taken from the string rather than v_, which holds one filler byte when the argument is
        // empty.
        size_ = s.size();
    }
    unsigned char* operator*() { return v_.data(); }
    unsigned long Size() const { return static_cast<unsigned long>(size_); }

private:
    std::vector<unsigned char> v_;
    std::size_t size_ = 0;
};

// Mostly generation 0 or 1, sometimes any byte.
unsigned char Disk(FuzzInput& in) {
    // 0x37 gives 1 and 0x36 gives 0, while 0xF0 to 0xFF pass unchanged and reach the exports'
    // handling of other disk numbers.
    const std::uint8_t b = in.Byte();
    return b < 0xF0 ? (b & 1) : b;
}

// Gives every table entry the same signature, so the entries can be plain function pointers
// without captures. An entry with several inputs reads all but the last into locals first: the
// order in which call arguments are evaluated is unspecified, and the same input could otherwise
// mean different calls under different compilers.
struct Ctx {
    FuzzInput& in;
    Out& a;
    Out& b;
    unsigned char U8() { return in.Byte(); }
    // The entries that use this reduce it modulo 4096, giving widths of 0 to 4095.
    unsigned long Width() { return in.U16(); }
};

using Call = void (*)(Ctx&);

// clang-format off
const Call kCalls[] = {
    [](Ctx& c) { TC_OpenDisk(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_CloseDisk(Disk(c.in)); },
    [](Ctx& c) { TC_GetLastErr(*c.a); },
    [](Ctx& c) { Text t(c.in); TC_Asc2Hex(*t, c.Width() % 4096, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_Hex2Asc(*t, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_Int2Hex(*t, c.Width() % 4096, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_Hex2Int(*t, *c.a); },
    [](Ctx& c) { TC_GetCurStatus(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_GetClock(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_QuerySpace(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_GetDiskVersion(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_GetFactor(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_GetExeResult(Disk(c.in), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_GetChallenge(d, c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_SelectTaxApp(d, c.U8()); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text p(c.in); TC_CheckPIN(d, *p); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text p(c.in); Text q(c.in); TC_ModifyPIN(d, *p, *q); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_DataLinkRead(d, c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); const unsigned char s = c.U8(); Bytes b(c.in); TC_DataLinkWrite(d, s, *b, b.Size()); },
    [](Ctx& c) { TC_QueryAllInvoType(*c.a); },
    [](Ctx& c) { TC_SelectInvoType(c.U8()); },
    [](Ctx& c) { TC_QueryCurInvoTemp(*c.a); },
    [](Ctx& c) { const unsigned char k = c.U8(); Text t(c.in); TC_QueryCurSum(k, *t, *c.a); },
    [](Ctx& c) { Text x(c.in); Text y(c.in); TC_GetSignature(*x, *y, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_SkpRecvDispInvo(*t); },
    [](Ctx&) { char host[] = "127.0.0.1"; TC_SetAddr(host, 1); },
    [](Ctx&) { TC_DisconnectProxy(); },
    [](Ctx& c) { TC_CheckDisk(Disk(c.in), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_CheckProxy(d, c.U8()); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text t(c.in); TC_EncryptInside(d, *t, *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Bytes x(c.in); Bytes y(c.in); TC_ExeSafeCmd(d, *x, x.Size(), *y, y.Size()); },
    [](Ctx& c) { Text k(c.in); Text n(c.in); Text d(c.in); Text f(c.in); TC_DataEncrypt(*k, *n, *d, *f, *c.a); },
    [](Ctx& c) { Text k(c.in); Text n(c.in); Text d(c.in); Text f(c.in); TC_DataDecrypt(*k, *n, *d, *f, *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); const unsigned char m = c.U8(); Text t(c.in); TC_DataEnDecrypt(d, m, *t, *c.a); },
    [](Ctx& c) { Text n(c.in); TC_QueryState(*n, *c.a); },
    [](Ctx& c) { Text n(c.in); TC_ChangeState(*n, c.U8(), *c.a); },
    [](Ctx& c) { Text a(c.in); Text t(c.in); Text n(c.in); TC_ChangeJspState(*a, *t, *n, c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text k(c.in); Text s(c.in); Text f(c.in); TC_UpdateKey(d, *k, *s, *f); },
    [](Ctx& c) { TC_UnlockPIN(Disk(c.in)); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_DeleteTaxApp(d, c.U8()); },
    [](Ctx& c) { const unsigned char o = c.U8(); Text n(c.in); Text k(c.in); Text a(c.in); Text t(c.in); TC_RegInvoType(o, *n, *k, *a, *t, *c.a); },
    [](Ctx& c) { const unsigned char o = c.U8(); Text t(c.in); Text e(c.in); TC_RegCompType(o, *t, *e, *c.a); },
    [](Ctx& c) { const unsigned char t = c.U8(); const unsigned char o = c.U8(); Text d(c.in); TC_UpdateInvoType(t, o, *d); },
    [](Ctx& c) { const unsigned char m = c.U8(); Text d(c.in); Text s(c.in); Text f(c.in); TC_SendCtlData(m, *d, *s, *f); },
    [](Ctx& c) { const unsigned char m = c.U8(); Text t(c.in); TC_MD5(m, *t, *c.a); },
    [](Ctx& c) { Text d(c.in); Text k(c.in); TC_RSAValidate(*d, *k, *c.a); },
    [](Ctx& c) { const unsigned char m = c.U8(); const unsigned char r = c.U8(); Text t(c.in); TC_MakeoutInvo(m, r, *t, *c.a); },
    [](Ctx& c) { const unsigned char k = c.U8(); const unsigned char d = c.U8(); Text t(c.in); TC_ReadInvoDetail(k, d, *t, *c.a); },
    [](Ctx& c) { TC_InvoOperateR(c.U8(), *c.a); },
    [](Ctx& c) { Text t(c.in); TC_BlankoutInvo(*t); },
    [](Ctx& c) { const unsigned char m = c.U8(); Text t(c.in); TC_RecordInvo(m, *t); },
    [](Ctx& c) { Text x(c.in); Text y(c.in); TC_GetInvoStatus(*x, *y, *c.a); },
    [](Ctx& c) { TC_QueryInvoSection(c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char m = c.U8(); Text t(c.in); TC_DeleteUnusedInvo(m, *t); },
    [](Ctx& c) { const unsigned char o = c.U8(); Text t(c.in); TC_InvoOperateW(o, *t); },
    [](Ctx& c) { Text t(c.in); TC_SkpRetrBuyInvo(*t, *c.a); },
    [](Ctx& c) { TC_QueryLastRetrInvo(*c.a); },
    [](Ctx& c) { Text t(c.in); TC_WriteDeclareData(*t); },
    [](Ctx& c) { const unsigned char s = c.U8(); TC_ReadDeclareIndex(s, c.U8(), *c.a); },
    [](Ctx& c) { Text t(c.in); TC_ReadDeclareData(*t, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_WriteSKPDeclareData(*t); },
    [](Ctx& c) { const unsigned char s = c.U8(); TC_ReadSKPDeclareIndex(s, c.U8(), *c.a); },
    [](Ctx& c) { Text t(c.in); TC_ReadSKPDeclareData(*t, *c.a); },
    [](Ctx& c) { TC_ReadSKPDataIndex(*c.a); },
    [](Ctx& c) { TC_ReadLastDeclareDate(*c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text t(c.in); TC_WriteManageData(d, *t); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); TC_ReadManageData(d, c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); const unsigned char m = c.U8(); Text t(c.in); TC_UpdateLoginInfo(d, m, *t); },
    [](Ctx& c) { Text d(c.in); const unsigned char i = c.U8(); Text x(c.in); Text f(c.in); TC_WriteCtlData(*d, i, *x, *f); },
    [](Ctx& c) { Text d(c.in); TC_ReadCtlData(*d, c.U8(), *c.a); },
    [](Ctx& c) { Text d(c.in); TC_DeleteCtlData(*d, c.U8()); },
    [](Ctx& c) { TC_BspQueryInvoInfo(c.U8(), *c.a); },
    [](Ctx& c) { Text l(c.in); Text t(c.in); TC_BspWriteInvoInfo(*l, *t); },
    [](Ctx& c) { Text l(c.in); const unsigned char m = c.U8(); Text t(c.in); TC_BspDeleteInvoInfo(*l, m, *t); },
    [](Ctx& c) { Text d(c.in); const unsigned char s = c.U8(); Text t(c.in); TC_BspDispInvoInfo(*d, s, *t, *c.a); },
    [](Ctx& c) { Text d(c.in); const unsigned char s = c.U8(); Text t(c.in); TC_BspReqRetrInvo(*d, s, *t, *c.a); },
    [](Ctx& c) { Text d(c.in); const unsigned char s = c.U8(); Text t(c.in); TC_BspRevokeInvoInfo(*d, s, *t); },
    [](Ctx& c) { TC_QueryLastDispInvo(c.U8(), *c.a); },
    [](Ctx& c) {
        // Declared in the order of the parameters, so the input lays out the arguments as the call
        // does.
        Text u(c.in); Text s(c.in); Text n(c.in); Text d(c.in); const unsigned char a = c.U8();
        Text t(c.in); Text o(c.in); Text l(c.in); Text y(c.in);
        TC_VerifyLongSKM(*u, *s, *n, *d, a, *t, *o, *l, *y, *c.a);
    },
    [](Ctx& c) {
        Text n(c.in); Text d(c.in); const unsigned char a = c.U8(); Text t(c.in); Text o(c.in);
        Text i(c.in); Text l(c.in); Text s(c.in);
        TC_VerifyShortSKM(*n, *d, a, *t, *o, *i, *l, *s, *c.a);
    },
    [](Ctx& c) { const unsigned char t = c.U8(); Text x(c.in); TC_CheckSKM(t, *x, *c.a); },
    [](Ctx& c) { Text t(c.in); TC_GetPlainCheck(*t, *c.a); },
    [](Ctx& c) {
        const unsigned char d = Disk(c.in);
        const unsigned char n = c.U8();
        // The buffer matches the length n passed below, except that n = 0 still gets one byte and
        // so a valid pointer.
        std::vector<unsigned char> request = c.in.Fixed(n ? n : 1);
        // The one entry that needs both output buffers, which is why each is reset and checked
        // around every call.
        TC_RTCOperate(d, n, request.data(), c.a.Bytes(), c.b.Bytes());
    },
    [](Ctx& c) { TC_GetRTCRand(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_QueryRTCKeyState(Disk(c.in), *c.a); },
    [](Ctx& c) { TC_GetRTCTime(*c.a); },
    [](Ctx& c) { Text t(c.in); TC_SetRTCTime(*t); },
    [](Ctx& c) { const unsigned char m = c.U8(); Text t(c.in); TC_WriteRTCInvoice(m, *t); },
    [](Ctx& c) { const unsigned char k = c.U8(); TC_ReadRTCInvoice(k, c.U8(), *c.a); },
    [](Ctx& c) { const unsigned char k = c.U8(); const unsigned char n = c.U8(); Text s(c.in); TC_LoadRTCInvoice(k, n, *s, *c.a); },
    [](Ctx& c) { const unsigned char k = c.U8(); const unsigned char n = c.U8(); Text s(c.in); TC_DeleteRTCInvoice(k, n, *s); },
    [](Ctx& c) { Text x(c.in); Text y(c.in); Text d(c.in); TC_DecryptRTCInvoice(*x, *y, *d, *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text t(c.in); TC_InitializeRTC(d, *t, *c.a); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text t(c.in); TC_DeleteRTC(d, *t); },
    [](Ctx& c) { const unsigned char d = Disk(c.in); Text t(c.in); TC_SetClock(d, *t); },
};
// clang-format on
constexpr std::size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Installs the bus for one input, with no proxy key and a log folder too
// long to be used (so that a run writes no log files), and puts back what
// was there (the corpus replay shares its process with other tests).
class Session {
public:
    explicit Session(FuzzDiskBus& bus) {
        // Saved by array size rather than as a string, so the destructor restores every byte.
        std::memcpy(folder1_, g_diskV1.moduleFolder, sizeof folder1_);
        std::memcpy(folder2_, g_diskV2.moduleFolder, sizeof folder2_);
        // 5 + 245 + 1 characters and the terminator make 252 bytes, which moduleFolder must be
        // able to hold.
        const std::string folder = "/tmp/" + std::string(245, 'x') + "/";
        std::memcpy(g_diskV1.moduleFolder, folder.c_str(), folder.size() + 1);
        std::memcpy(g_diskV2.moduleFolder, folder.c_str(), folder.size() + 1);
        skp::platform::SetDiskBusForTesting(&bus);
    }
    ~Session() {
        skp::platform::SetDiskBusForTesting(nullptr);
        std::memcpy(g_diskV1.moduleFolder, folder1_, sizeof folder1_);
        std::memcpy(g_diskV2.moduleFolder, folder2_, sizeof folder2_);
    }
    // A copy's destructor would detach the bus and restore the folders while the run still needs
    // them.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    char folder1_[sizeof g_diskV1.moduleFolder];
    char folder2_[sizeof g_diskV2.moduleFolder];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the address given to SetDiskBusForTesting outlives each Session.
    static FuzzDiskBus bus;
    static Out a, b;
    // The static initialiser runs once per process, ahead of the first table call; Session does
    // not undo it.
    static const bool noKey = [] {
        unsetenv("KAVRO_SKP_KEY_FILE");
        char host[] = "127.0.0.1";
        TC_SetAddr(host, 1);
        return true;
    }();
    (void)noKey;
    // Destroyed on return, after the closing TC_CloseDisk calls, so those still go to the fuzz
    // bus.
    const Session session(bus);
    FuzzInput in(data, size);
    // The bus is static but this input lives on the stack, so the pointer has to be cleared before
    // returning.
    bus.in = &in;
    for (int i = 0; i < kMaxCalls && !in.Empty(); ++i) {
        a.Reset();
        b.Reset();
        Ctx c{in, a, b};
        // The modulo ties selector bytes to table positions: inserting, removing or moving an
        // entry changes what saved inputs do.
        kCalls[in.Byte() % kCallCount](c);
        // Checking after each call makes an abort point at the export that has just run.
        a.Check();
        b.Check();
    }
    // Every input starts from closed disks.
    bus.in = nullptr;
    // The bus has no input by now, so any request made while closing fails. Without these calls an
    // open disk would carry over, and a crash might not repeat from its own input alone.
    TC_CloseDisk(0);
    TC_CloseDisk(1);
    return 0;
}
