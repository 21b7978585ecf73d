/*
 * Carries out the skptool commands against a tax disk through the loaded library's calls, or
 * against one of its log files. The template, issue, check and read commands share OpenAndSelect,
 * which opens disk 0, checks a PIN if one is given, selects the invoice type and parses its
 * template. They close the disk themselves, also when that step fails. Results go to stdout and
 * complaints to stderr, while the returned code tells wrong usage from a failed call.
 */
#include "commands.h"

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "os.h"
#include "trace.h"

namespace skptool {
namespace {

// Hexadecimal text takes two characters a byte, so 65536 bytes need 131072, with 16 to spare for
// the terminator.
constexpr std::size_t kBig = 2 * 65536 + 16;   // an open answer or a result as hexadecimal text
constexpr std::size_t kHuge = KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT;  // read-back records (32 MiB)

// Zero filling means that a buffer the library leaves alone still reads as an empty string.
std::vector<char> Buffer(std::size_t n) { return std::vector<char>(n, '\0'); }

// The library takes writable char pointers, so callers pass this terminated copy. When the text is
// a PIN, the copy has to be wiped separately from its source.
std::vector<char> Text(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead,
    // which it may do for memory that is about to be released.
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void Wipe(std::vector<char>& v) {
    volatile char* p = v.data();
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

// Wipes a string that held a PIN on every way out.
struct WipeOnExit {
    // Holds a reference, so the guard must be declared after the string it wipes; it is then
    // destroyed first, while the string still exists.
    std::string& text;
    ~WipeOnExit() { Wipe(text); }
};

// A PIN file: its first 255 bytes (more than any PIN), read without a
// stream buffer so that no copy stays behind.
bool ReadSmallFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Buffering can be switched off only before the first read on the stream.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // Allocated at full size once: a vector that grew would leave old copies of the PIN in freed
    // memory.
    std::vector<char> bytes(256, '\0');
    std::size_t got = 0;
    while (got + 1 < bytes.size()) {
        const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - 1 - got, f);
        if (n == 0) break;
        got += n;
    }
    // The error flag has to be read before the stream is closed. A read error gives false even if
    // some bytes arrived.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    out.reserve(got);
    out.assign(bytes.data(), got);
    Wipe(bytes);
    return !failed;
}

std::string Trim(const std::string& s) {
    // Text made up of blanks alone gives an empty string, which ReadPin relies on to refuse a
    // blank PIN file.
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The status bits as the disk answers them; their meaning is the disk's.
void PrintStatus(const std::string& bits) {
    // The leftmost character is the highest bit: with 16 characters, index 0 is bit 15. A text
    // with ones only at both ends is listed as 15,0.
    std::printf("status       %s (bits 15..0)", bits.c_str());
    std::string set;
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') set += (set.empty() ? "" : ",") + std::to_string(bits.size() - 1 - i);
    std::printf("%s\n", set.empty() ? ", no bit set" : (", set: " + set).c_str());
}

// sg nodes of the system: what the library's discovery sees, and whether
// this user may open them.
void ListSystemNodes() {
    std::vector<os::SgNode> nodes;
    std::string why;
    if (!os::ListSgNodes(nodes, why)) {
        std::printf("no SCSI generic nodes (%s)\n", why.c_str());
        return;
    }
    if (nodes.empty()) std::printf("no SCSI generic nodes\n");
    for (const os::SgNode& n : nodes)
        std::printf("  %-10s %-8s %-16s %s\n", n.node.c_str(), Trim(n.vendor).c_str(), Trim(n.model).c_str(),
                    n.access.c_str());
}

std::string Bus() {
    // A variable that is set but empty counts as unset.
    const char* b = std::getenv("KAVRO_SKP_DISK_BUS");
    return b && *b ? b : "";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a hexadecimal text; false when it is not one.
bool Unhex(const std::string& hex, std::string& out) {
    // An odd length or a character that is not hexadecimal gives false, possibly with part of the
    // output already filled. Empty text succeeds with no bytes, which is why both callers also
    // test for empty.
    if (hex.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// The disk version as text ("KVDQ-01 V1.00 (4B56...)"); the hexadecimal
// text alone when its bytes are not printable.
std::string VersionText(const std::string& hex) {
    std::string bytes;
    if (!Unhex(hex, bytes) || bytes.empty()) return hex;
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    // Trailing zero bytes are dropped before this test, so padding does not make a version count
    // as unprintable. The hexadecimal text in brackets still shows them.
    for (unsigned char c : bytes)
        if (c < 0x20 || c > 0x7E) return hex;
    return bytes + " (" + hex + ")";
}

// The invoice types: a count byte, then one byte per type.
std::string TypeList(const std::string& hex) {
    std::string bytes;
    // The count byte must match the bytes that follow. 020129 announces two types and gives "2: 1,
    // 41"; 00 gives "0: none". An answer whose count does not fit is shown unchanged.
    if (!Unhex(hex, bytes) || bytes.empty() || static_cast<unsigned char>(bytes[0]) + 1u != bytes.size())
        return hex + " (the disk's answer)";
    std::string list;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        list += (i > 1 ? ", " : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    return std::to_string(bytes.size() - 1) + ": " + (list.empty() ? "none" : list);
}

// Reports a failed library call and yields the exit code for it, so that a command can report and
// return in one statement.
int Fail(const char* call, int rc, const Library& lib) {
    Complain(Describe(call, rc, lib));
    return kExitFailed;
}

// The invoice type and mode of a file that CheckInvoiceForm passed: the
// options' where given (they agree with the file), else the file's (mode 0
// when left out).
struct TypeAndMode {
    unsigned type = 0, mode = 0;
};
// Must run after CheckInvoiceForm has passed: number errors go to a string nobody reads, since
// that check has already reported them. Options below zero mean "not given".
TypeAndMode InvoiceTypeAndMode(const Options& o, const InvoiceInput& input) {
    TypeAndMode r;
    bool have = false;
    std::string unused;
    InputNumber(input, "type", 255, r.type, have, unused);
    InputNumber(input, "mode", kMaxMode, r.mode, have, unused);
    if (o.type >= 0) r.type = unsigned(o.type);
    if (o.mode >= 0) r.mode = unsigned(o.mode);
    return r;
}

}  // namespace

void Complain(const std::string& message) { std::fprintf(stderr, "skptool: %s\n", message.c_str()); }

// Checks what can be judged without a disk. The type must come from the file or from --type, must
// be the same when both give it, and must not be 0. A date is optional but has to exist in the
// calendar.
bool CheckInvoiceForm(const Options& o, const InvoiceInput& input, std::string& error) {
    unsigned type = 0, mode = 0;
    bool haveType = false, haveMode = false;
    if (!InputNumber(input, "type", 255, type, haveType, error) ||
        !InputNumber(input, "mode", kMaxMode, mode, haveMode, error))
        return false;
    // Builds the start of a message, such as "invoice.txt:3: type"; the line number is left out
    // when the key is absent or has no line.
    auto where = [&](const std::string& key) {
        auto it = input.values.find(key);
        std::string w = input.source;
        if (it != input.values.end() && it->second.line > 0) w += ":" + std::to_string(it->second.line);
        return w + ": " + key;
    };
    if (haveType && o.type >= 0 && unsigned(o.type) != type) {
        error = where("type") + ": the file says " + std::to_string(type) + ", --type says " + std::to_string(o.type) +
                "; give one of them";
        return false;
    }
    if (!haveType && o.type < 0) {
        error = "no invoice type: give --type N or type = N in " + input.source;
        return false;
    }
    if ((haveType ? type : unsigned(o.type)) == 0) {
        error = where("type") + ": invoice types run from 1 to 255";
        return false;
    }
    if (auto it = input.values.find("date"); it != input.values.end() && !IsCalendarDate(it->second.text)) {
        const std::string& d = it->second.text;
        // Chooses the wording only. 20230230 consists of valid digits and is called no calendar
        // date, while 2023-02-30 is called not hexadecimal because of its dashes.
        const bool hex = !d.empty() && d.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        error = where("date") + ": '" + d + "' is not " +
                (hex ? "a calendar date (YYYYMMDD)" : "hexadecimal: a calendar date of 8 digits, YYYYMMDD");
        return false;
    }
    return true;
}

// Splits the address and then really connects, so a wrong address or an absent server is reported
// in plain words before any disk call depends on it.
bool CheckBus(const std::string& bus, std::string& error) {
    std::string host, port;
    // An IPv6 address has colons of its own and needs brackets: [::1]:7301 gives host ::1 and port
    // 7301. Other forms split at the last colon.
    if (!bus.empty() && bus[0] == '[') {
        const std::size_t close = bus.find("]:");
        if (close != std::string::npos) host = bus.substr(1, close - 1), port = bus.substr(close + 2);
    } else if (const std::size_t colon = bus.rfind(':'); colon != std::string::npos) {
        host = bus.substr(0, colon), port = bus.substr(colon + 1);
    }
    // The order matters. Length and digits are tested before std::stoul, which would throw on text
    // that is not a number; five digits cannot overflow it, and the range test then removes 65536
    // to 99999.
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
        error = "--bus: '" + bus + "' is not HOST:PORT (for example 127.0.0.1:7301)";
        return false;
    }
    // Replaced by the numeric address, so the name is not looked up.
    if (host == "localhost") host = "127.0.0.1";
    std::string why;
    switch (os::ConnectLoopback(host, static_cast<unsigned short>(std::stoul(port)), why)) {
    case os::Reach::kConnected: return true;
    case os::Reach::kNotLoopback:
        error = "--bus: '" + host + "' is not a loopback address (127.x.x.x, [::1] or localhost)";
        return false;
    case os::Reach::kNoSocket: error = "--bus: no socket"; return false;
    case os::Reach::kRefused:
        error = "--bus: " + bus + ": connection refused (no disk bus server listens there; is skp-emulator running?)";
        return false;
    case os::Reach::kFailed: break;
    }
    error = "--bus: " + bus + ": " + why;
    return false;
}

// Checks the form of CODE and NUMBER without a disk. A search by key or dates passes straight
// through, as CmdRead checks those itself before it opens the disk.
bool CheckReadArguments(const Options& o, std::string& error) {
    if (!o.key.empty() || !o.dates[0].empty()) return true;
    if (o.args.size() != 2) return true;  // the usage line comes from the command
    const char* names[] = {"CODE", "NUMBER"};
    for (int i = 0; i < 2; ++i) {
        const std::string& v = o.args[static_cast<std::size_t>(i)];
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
            error = std::string("read: ") + names[i] + " '" + v + "' is not decimal digits";
            return false;
        }
    }
    // The loop has already refused an empty NUMBER, so only the upper limit is left to test.
    // CmdRead checks again later against the widths in the disk's template.
    if (o.args[0].size() != 12 || o.args[1].size() > 8) {
        error = "read: CODE has 12 digits and NUMBER 1 to 8, got " + std::to_string(o.args[0].size()) + " and " +
                std::to_string(o.args[1].size());
        return false;
    }
    return true;
}

// Has three outcomes: true with a PIN, false with a message when the given PIN is unusable, and
// false with an empty message when none was given. The caller must tell the last two apart. A PIN
// file takes precedence over the environment, which is then not consulted at all.
bool ReadPin(const Options& o, std::string& pin, std::string& error) {
    error.clear();
    if (!o.pinFile.empty()) {
        std::string text;
        if (o.pinFile == "-") {
            std::getline(std::cin, text);
        } else if (!ReadSmallFile(o.pinFile, text)) {
            error = o.pinFile + ": cannot read the PIN file";
            return false;
        }
        // From here the raw text is wiped on each way out, including the return for a wrong
        // length. The trimmed copy in pin is the caller's to wipe.
        const WipeOnExit wipeText{text};
        pin = Trim(text);
        if (pin.empty() || pin.size() > 8) {
            error = "--pin-file: a PIN has 1 to 8 characters";
            return false;
        }
        return true;
    }
    if (const char* p = std::getenv("SKPTOOL_PIN"); p && *p) {
        pin = p;
        if (pin.size() > 8) {
            error = "SKPTOOL_PIN: a PIN has 1 to 8 characters";
            return false;
        }
        return true;
    }
    return false;
}

// No PIN is not an error: the function returns kExitOk without calling the library. An unusable
// PIN is a usage error, while one the disk rejects is a failed call.
int CheckPinIfGiven(const Library& lib, const Options& o) {
    std::string pin, error;
    const WipeOnExit wipePin{pin};
    if (!ReadPin(o, pin, error)) {
        if (!error.empty()) {
            Complain(error);
            return kExitUsage;
        }
        return kExitOk;
    }
    std::vector<char> p = Text(pin);
    // The string is wiped as soon as the call buffer exists, and the buffer right after the call,
    // before the result is looked at, so a failure leaves neither behind.
    Wipe(pin);
    const int rc = lib.Calls().CheckPIN(0, p.data());
    Wipe(p);
    if (rc != 0) return Fail("TC_CheckPIN", rc, lib);
    return kExitOk;
}

// The steps depend on each other: the disk must be open before the PIN is checked, and the type
// must be selected before its template can be asked for. A failure past the open leaves the disk
// open, so callers close disk 0 whatever this returns.
int OpenAndSelect(const Library& lib, const Options& o, unsigned type, Template& t, std::string& templateHex,
                  bool quiet) {
    const Api& api = lib.Calls();
    std::vector<char> out = Buffer(kBig);
    int rc = api.OpenDisk(0, out.data());
    if (rc != 0) {
        Complain(Describe("TC_OpenDisk(0)", rc, lib) + (rc == -1 ? "; no generation-1 tax disk? (skptool list)" : ""));
        return kExitFailed;
    }
    // The first 12 characters of the open answer are the disk number.
    if (!quiet) std::printf("disk         %.12s (generation 1)\n", out.data());
    if (int e = CheckPinIfGiven(lib, o); e != kExitOk) return e;
    // Tested before the cast below, where 256 would become 0 and select another type.
    if (type < 1 || type > 255) {
        Complain("--type: an invoice type from 1 to 255");
        return kExitUsage;
    }
    rc = api.SelectInvoType(static_cast<unsigned char>(type));
    if (rc != 0) return Fail(("TC_SelectInvoType(" + std::to_string(type) + ")").c_str(), rc, lib);
    std::vector<char> tmpl = Buffer(8192 + 16);
    rc = api.QueryCurInvoTemp(tmpl.data());
    if (rc != 0) return Fail("TC_QueryCurInvoTemp", rc, lib);
    templateHex = tmpl.data();
    std::string error;
    if (!t.Parse(templateHex, error)) {
        Complain(error);
        return kExitFailed;
    }
    return kExitOk;
}

// Tries both generations, and a missing disk is only a line in the listing. The command succeeds
// when at least one disk answers, so a script can use the exit code to ask whether any disk is
// there.
int CmdList(const Library& lib, const Options& o) {
    const Api& api = lib.Calls();
    const std::string bus = Bus();
    std::printf("library      %s\n", lib.Path().c_str());
    if (std::string error; !o.bus.empty() && !CheckBus(o.bus, error)) {
        Complain(error);
        return kExitUsage;
    }
    if (!bus.empty())
        std::printf("disk bus     %s (KAVRO_SKP_DISK_BUS: the disks of a disk bus server)\n", bus.c_str());
    else {
        std::printf("disk bus     the system's SCSI generic nodes:\n");
        ListSystemNodes();
    }
    int found = 0;
    for (unsigned char g = 0; g < 2; ++g) {
        std::vector<char> out = Buffer(kBig);
        const int rc = api.OpenDisk(g, out.data());
        if (rc == 0) {
            ++found;
            // The answer is hexadecimal text, so its length is halved to give bytes.
            std::printf("generation %d disk %.12s, open answer %zu bytes\n", g + 1, out.data(), std::strlen(out.data()) / 2);
            api.CloseDisk(g);
        } else {
            std::printf("generation %d: no disk (%s)\n", g + 1, Describe("TC_OpenDisk", rc, lib).c_str());
        }
    }
    return found ? kExitOk : kExitFailed;
}

int CmdInfo(const Library& lib, const Options& o) {
    const Api& api = lib.Calls();
    if (o.generation != 1 && o.generation != 2) {
        Complain("--gen: 1 or 2");
        return kExitUsage;
    }
    // Generations count from 1 for the user and from 0 in the library.
    const unsigned char g = static_cast<unsigned char>(o.generation - 1);
    std::vector<char> out = Buffer(kBig);
    int rc = api.OpenDisk(g, out.data());
    if (rc != 0) return Fail(("TC_OpenDisk(" + std::to_string(g) + ")").c_str(), rc, lib);
    std::printf("generation   %d\n", o.generation);
    std::printf("disk number  %.12s\n", out.data());
    std::printf("open answer  %s\n", out.data());
    // The queries below are independent. One that fails is reported and sets the exit code, but
    // the rest still run, so a partly working disk shows all it can.
    int exit = kExitOk;
    char small[256];
    if ((rc = api.GetCurStatus(g, small)) == 0) PrintStatus(small);
    else { Complain(Describe("TC_GetCurStatus", rc, lib)); exit = kExitFailed; }
    if ((rc = api.GetClock(g, small)) == 0) std::printf("clock        %s (%s)\n", ClockText(small).c_str(), small);
    else { Complain(Describe("TC_GetClock", rc, lib)); exit = kExitFailed; }
    if ((rc = api.QuerySpace(g, small)) == 0)
        std::printf("space        %lu (%s)\n", std::strtoul(small, nullptr, 16), small);
    else { Complain(Describe("TC_QuerySpace", rc, lib)); exit = kExitFailed; }
    if ((rc = api.GetDiskVersion(g, small)) == 0) std::printf("version      %s\n", VersionText(small).c_str());
    else { Complain(Describe("TC_GetDiskVersion", rc, lib)); exit = kExitFailed; }
    // Asked of generation 1 only. Without an answer the line is left out and the exit code stays
    // as it was.
    if (g == 0) {
        std::vector<char> types = Buffer(8192 + 16);
        if ((rc = api.QueryAllInvoType(types.data())) == 0) std::printf("invoice types %s\n", TypeList(types.data()).c_str());
    }
    api.CloseDisk(g);
    return exit;
}

int CmdTemplate(const Library& lib, const Options& o) {
    if (o.type < 0) {
        Complain("template: give the invoice type with --type N (skptool info lists the disk's types)");
        return kExitUsage;
    }
    Template t;
    std::string hex;
    // With --example the open step prints no disk line, so stdout holds nothing but the sample.
    const int e = OpenAndSelect(lib, o, unsigned(o.type), t, hex, o.example);
    if (e == kExitOk) {
        if (o.example) {
            std::printf("%s", SampleInvoice(t, unsigned(o.type)).c_str());
        } else {
            std::printf("invoice type %d\ntemplate     %s\n", o.type, hex.c_str());
            std::printf("%s", t.Table().c_str());
        }
    }
    lib.Calls().CloseDisk(0);
    return e;
}

// The invoice text is built against the template just read from the disk, so input that does not
// fit is refused before MakeoutInvo is called. That call is the one that issues the invoice and
// cannot be repeated as a harmless retry.
int CmdIssue(const Library& lib, const Options& o, const InvoiceInput& input) {
    std::string error;
    const TypeAndMode tm = InvoiceTypeAndMode(o, input);
    const unsigned type = tm.type, mode = tm.mode;
    Template t;
    std::string hex;
    int e = OpenAndSelect(lib, o, type, t, hex, false);
    std::string text;
    std::map<std::string, std::string> normalized;
    if (e == kExitOk && !BuildInvoiceText(t, input, text, normalized, error)) {
        Complain(error);
        e = kExitUsage;
    }
    if (e != kExitOk) {
        lib.Calls().CloseDisk(0);
        return e;
    }
    std::vector<char> in = Text(text);
    std::vector<char> out = Buffer(kBig);
    const int rc = lib.Calls().MakeoutInvo(static_cast<unsigned char>(mode), 0, in.data(), out.data());
    if (rc != 0) {
        e = Fail("TC_MakeoutInvo", rc, lib);
    } else {
        IssueResult r;
        std::printf("issued       invoice type %u, mode %u\n", type, mode);
        // By now the invoice exists. If the answer cannot be split, it is printed raw so that its
        // code and number are not lost, and the exit code still says issued.
        if (SplitIssueResult(t, out.data(), r, error)) {
            std::printf("code         %s\nnumber       %s\n", r.code.c_str(), r.number.c_str());
            if (!r.shortCode.empty()) std::printf("short_code   %s\n", r.shortCode.c_str());
            if (!r.longCode.empty()) std::printf("long_code    %s\n", r.longCode.c_str());
            std::printf("time         %s (%s)\n", ClockText(r.time).c_str(), r.time.c_str());
        } else {
            std::printf("result       %s\n", out.data());
            Complain(error);
        }
    }
    lib.Calls().CloseDisk(0);
    return e;
}

// Takes the same path as CmdIssue up to the finished text but never calls MakeoutInvo. It still
// needs the disk for the template, and a PIN that is given is still checked there.
int CmdCheck(const Library& lib, const Options& o, const InvoiceInput& input) {
    std::string error;
    const TypeAndMode tm = InvoiceTypeAndMode(o, input);
    const unsigned type = tm.type, mode = tm.mode;
    Template t;
    std::string hex;
    int e = OpenAndSelect(lib, o, type, t, hex, true);
    std::string text;
    std::map<std::string, std::string> normalized;
    if (e == kExitOk && !BuildInvoiceText(t, input, text, normalized, error)) {
        Complain(error);
        e = kExitUsage;
    }
    // Nothing after this point needs the disk, so one close serves both outcomes.
    lib.Calls().CloseDisk(0);
    if (e != kExitOk) return e;
    std::printf("sound        %s fits invoice type %u; issue would send (mode %u):\n", input.source.c_str(), type, mode);
    for (const auto& [key, value] : normalized) std::printf("  %-15s %s\n", key.c_str(), value.c_str());
    std::printf("invoice text %zu characters; nothing was issued\n", text.size());
    return kExitOk;
}

void PrintRecords(const std::vector<DecodedRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::printf("record %zu\n", i + 1);
        for (const auto& [k, v] : records[i].fields) std::printf("  %-15s %s\n", k.c_str(), v.c_str());
    }
}

int CmdRead(const Library& lib, const Options& o) {
    if (o.type < 0) {
        Complain("read: give the invoice type with --type N (its template decodes the records)");
        return kExitUsage;
    }
    // Kind 0 searches by code and number, kind 1 by a 16-character key.
    unsigned char keyKind = 0;
    std::string key;
    if (!o.key.empty() || !o.dates[0].empty()) {
        keyKind = 1;
        // An explicit key wins over dates. Two dates are simply joined: 20240101 and 20240131 give
        // 2024010120240131, which is the 16 characters tested next.
        key = !o.key.empty() ? o.key : o.dates[0] + o.dates[1];
        if (key.size() != 16 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            Complain(!o.key.empty() ? "--key: exactly 16 hexadecimal characters"
                                    : "--dates: two dates of 8 digits each (YYYYMMDD)");
            return kExitUsage;
        }
        if (!o.args.empty()) {
            Complain("read: give either CODE NUMBER or --dates/--key");
            return kExitUsage;
        }
    } else if (o.args.size() != 2) {
        Complain("read: usage: skptool read --type N CODE NUMBER (or --dates FROM TO, --key HEX16)");
        return kExitUsage;
    }
    Template t;
    std::string hex;
    int e = OpenAndSelect(lib, o, unsigned(o.type), t, hex, false);
    if (e != kExitOk) {
        lib.Calls().CloseDisk(0);
        return e;
    }
    if (keyKind == 0) {
        std::string code = o.args[0], number = o.args[1];
        // The template gives both widths in bytes with two digits each, so they are doubled into
        // characters.
        const std::size_t cw = 2u * t.codeText, nw = 2u * t.numberText;
        if (code.size() != cw || code.find_first_not_of("0123456789") != std::string::npos || number.empty() ||
            number.size() > nw || number.find_first_not_of("0123456789") != std::string::npos) {
            Complain("read: CODE has " + std::to_string(cw) + " digits and NUMBER 1 to " + std::to_string(nw) +
                     " digits for this type");
            lib.Calls().CloseDisk(0);
            return kExitUsage;
        }
        // The code already has its full width here, so only the number gains zeros. With widths 12
        // and 8, number 123 becomes 00000123, and the four closing zeros bring the key to 24
        // characters.
        key = std::string(cw - code.size(), '0') + code + std::string(nw - number.size(), '0') + number + "0000";
    }
    std::vector<char> k = Text(key);
    std::vector<char> out = Buffer(kHuge);
    const int rc = lib.Calls().ReadInvoDetail(keyKind, 0, k.data(), out.data());
    if (rc != 0) {
        e = Fail("TC_ReadInvoDetail", rc, lib);
    } else if (o.raw) {
        std::printf("%s\n", out.data());
    } else {
        std::vector<DecodedRecord> records;
        std::string error;
        if (!SplitRecords(t, out.data(), records, error)) {
            // Records that cannot be decoded are still printed as they came, so the read is not
            // wasted, but the command reports failure.
            std::printf("%s\n", out.data());
            Complain(error);
            e = kExitFailed;
        } else {
            if (records.empty()) std::printf("no invoice records\n");
            PrintRecords(records);
        }
    }
    lib.Calls().CloseDisk(0);
    return e;
}

// Turns the result of TC_CheckSKM into a sentence. Only result 1 has details in the output: two
// hexadecimal digits for the block, two for the right value and two for the byte index. The
// remaining two are not interpreted, but the whole text is shown in brackets.
std::string ExplainCheck(int rc, const std::string& out, const std::string& code) {
    switch (rc) {
    case 0: return "sound: every block and the whole-code check pass";
    case 2: return "broken: every block passes, but the whole-code CRC differs";
    case -3: return "refused: the code's version (its first two characters, 01-03) or its length does not fit the invoice type";
    case 1: break;
    default: return "TC_CheckSKM -> " + std::to_string(rc);
    }
    if (out.size() != 8) return "broken: " + out;
    const unsigned block = unsigned(std::strtoul(out.substr(0, 2).c_str(), nullptr, 16));
    // This must be tested before the fields are read apart, or the marker for an uncorrectable
    // block would be taken for a correction to byte 0.
    if (out.substr(2) == "000002") return "broken: block " + std::to_string(block) + " fails its check and cannot be corrected";
    const unsigned index = unsigned(std::strtoul(out.substr(4, 2).c_str(), nullptr, 16));
    const std::string right = out.substr(2, 2);
    // The block length from the shape of the code.
    std::size_t blockChars = 0;
    // The lengths are whole numbers of blocks: 144 is 4 x 36, 180 is 5 x 36, 112 is 4 x 28 and 190
    // is 5 x 38. For another length the position in the code is left out.
    switch (code.size()) {
    case 144: case 180: blockChars = 36; break;
    case 112: blockChars = 28; break;
    case 190: blockChars = 38; break;
    default: break;
    }
    std::string m = "broken: block " + std::to_string(block) + ", byte " + std::to_string(index) + " of the block should read '" +
                    right + "'";
    if (blockChars) {
        // Blocks count from 1 and bytes from 0, with two characters a byte. In a 112-character
        // code, block 2 and byte 5 give 28 + 10 = 38, reported as characters 39-40.
        const std::size_t at = (block - 1) * blockChars + 2 * index;
        // A position past the end of the code drops the excerpt instead of reading beyond it.
        if (at + 2 <= code.size())
            m += " (characters " + std::to_string(at + 1) + "-" + std::to_string(at + 2) + " of the code read '" +
                 code.substr(at, 2) + "')";
    }
    return m + " [" + out + "]";
}

int CmdCheckCode(const Library& lib, const Options& o) {
    // check-code --type N CODE, or the older check-code TYPE CODE.
    const bool positional = o.type < 0;
    if (o.args.size() != (positional ? 2u : 1u)) {
        Complain("check-code: usage: skptool check-code --type N CODE (or check-code TYPE CODE)");
        return kExitUsage;
    }
    const std::string typeText = positional ? o.args[0] : std::to_string(o.type);
    // At most three digits reach std::stoul, so it can neither throw nor overflow. Type 0 is
    // accepted here, unlike in the commands that select a type on the disk.
    if (typeText.empty() || typeText.size() > 3 || typeText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(typeText) > 255) {
        Complain("check-code: TYPE is an invoice type from 0 to 255, got '" + typeText + "'");
        return kExitUsage;
    }
    // The code is the last argument in both forms.
    const std::string& code = o.args.back();
    static const std::string kAlphabet = "0123456789+-*/<>";
    if (const std::size_t bad = code.find_first_not_of(kAlphabet); bad != std::string::npos) {
        const unsigned char ch = static_cast<unsigned char>(code[bad]);
        char shown[16];
        // A printable character is shown in quotes, and anything else, such as a space or a line
        // end, by its value, as it would be invisible in the message.
        if (ch >= 0x21 && ch <= 0x7E)
            std::snprintf(shown, sizeof shown, "'%c'", ch);
        else
            std::snprintf(shown, sizeof shown, "byte 0x%02X", ch);
        Complain("check-code: character " + std::to_string(bad + 1) + " of the code, " + shown +
                 ", is not in the code's alphabet (0-9 + - * / < >)");
        return kExitUsage;
    }
    std::vector<char> c = Text(code);
    char out[64] = {};
    const int rc = lib.Calls().CheckSKM(static_cast<unsigned char>(std::stoul(typeText)), c.data(), out);
    std::printf("TC_CheckSKM(%s) -> %d: %s\n", typeText.c_str(), rc, ExplainCheck(rc, out, code).c_str());
    // Result -3 means that the code does not fit the type given, so it counts as wrong usage and
    // not as a broken code.
    return rc == 0 ? kExitOk : rc == -3 ? kExitUsage : kExitFailed;
}

namespace {

// The folders the library's log goes to, in the order it picks them:
// KAVRO_SKP_LOG_DIR when set (without trailing separators), else _skplog
// beside the library (a fixed folder when the library's folder is unknown);
// then the per-user folder.
std::vector<std::string> LogFolders(const Options& o) {
    std::vector<std::string> folders;
    std::string chosen = os::GetEnv("KAVRO_SKP_LOG_DIR");
    while (chosen.size() > 1 && (chosen.back() == '/' || chosen.back() == '\\')) chosen.pop_back();
    if (chosen.empty()) {
        const std::string library = o.library.empty() ? Library::Find(o.argv0) : o.library;
        chosen = library.empty() ? os::UnknownLibraryLogFolder()
                                 : os::FolderOf(library) + os::PathSeparator() + "_skplog";
    }
    folders.push_back(chosen);
    const std::string user = os::UserLogFolder();
    // The user folder is left out when it is the same as the first, so it is not searched or named
    // twice.
    if (!user.empty() && user != chosen) folders.push_back(user);
    return folders;
}

// folder/name, with one separator between them.
std::string InFolder(const std::string& folder, const std::string& name) {
    // A folder that already ends in a separator, such as a root, gets no second one.
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + os::PathSeparator() + name;
}

}  // namespace

// Serves both trace and replay; o.plan is set for replay and adds the plan after the annotated
// log.
int CmdTrace(const Options& o) {
    if (o.args.size() > 1) {
        Complain(o.plan ? "replay: usage: skptool replay [LOGFILE]" : "trace: usage: skptool trace [LOGFILE]");
        return kExitUsage;
    }
    std::string path = o.args.empty() ? "" : o.args[0];
    if (path.empty()) {
        const std::time_t now = std::time(nullptr);
        // The name uses the local date, as in _2024-01-02.log, so shortly after midnight the log
        // of the evening before must be named explicitly.
        const std::tm tm = os::LocalTime(now);
        char name[32];
        std::strftime(name, sizeof name, "_%Y-%m-%d.log", &tm);
        std::string looked;
        for (const std::string& folder : LogFolders(o)) {
            // The first folder with a readable file wins. Those passed over are collected for the
            // message in case none has one.
            if (os::IsReadable(InFolder(folder, name))) {
                path = InFolder(folder, name);
                break;
            }
            looked += (looked.empty() ? "" : ", ") + folder;
        }
        if (path.empty()) {
            Complain(std::string("trace: no log of today (") + name + ") in " + looked);
            return kExitUsage;
        }
        // The chosen path goes to stderr, so that redirected output holds only the trace.
        std::fprintf(stderr, "skptool: trace %s\n", path.c_str());
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        Complain(path + ": cannot read the log file");
        return kExitUsage;
    }
    const TraceSummary s = AnnotateLog(f, std::cout, o.data, o.plan);
    // Refuses a file in which no request was found but other lines were. An empty file has neither
    // and is reported as 0 requests.
    if (s.requests == 0 && s.otherLines > 0) {
        Complain(path + ": not a diagnostic log of the library (no line of its form)");
        return kExitUsage;
    }
    std::cout << s.requests << " requests, " << s.failed << " answered with a failure";
    if (s.otherLines) std::cout << ", " << s.otherLines << " lines not in the log's form";
    std::cout << "\n";
    if (o.plan) {
        // AnnotateLog has already consumed the first stream, so the plan reads the file again from
        // its start.
        std::ifstream again(path, std::ios::binary);
        PrintReplayPlan(again, std::cout);
    }
    return kExitOk;
}

}  // namespace skptool
