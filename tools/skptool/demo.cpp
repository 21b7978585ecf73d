// `skptool demo`: the main road of one invoice on the virtual tax disk and the
// virtual security proxy, served in-process on loopback (or by running
// servers given with --bus / --proxy), with the library loaded like any user
// loads it. Every step says what it called and what came back; the exit code
// is 0 only when every step gave the expected result.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "commands.h"
#include "os.h"
#include "platform/platform.h"
#include "proxy/virtual_proxy.h"

using namespace skp;

namespace skptool {
namespace {

constexpr std::size_t kBig = 2 * 65536 + 16;

std::vector<char> Text(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

class Transcript {
public:
    explicit Transcript(int steps) : steps_(steps) {}
    void Step(const std::string& title) {
        std::printf("\n[%d/%d] %s\n", ++step_, steps_, title.c_str());
    }
    void Say(const std::string& line) { std::printf("      %s\n", line.c_str()); }
    void Ok(const std::string& line) { std::printf("      ok: %s\n", line.c_str()); }
    void Skip(const std::string& line) { std::printf("      skipped: %s\n", line.c_str()); }
    bool Fail(const std::string& line) {
        std::printf("      FAILED: %s\n", line.c_str());
        ++failed_;
        return false;
    }
    int Failed() const { return failed_; }

private:
    int steps_;
    int step_ = 0;
    int failed_ = 0;
};

// A private folder for the demo's proxy key table, removed at the end.
class TempFolder {
public:
    bool Make(std::string& error) { return os::MakePrivateFolder("skptool-demo", path_, error); }
    ~TempFolder() {
        for (const std::string& f : files_) os::RemoveFile(f);
        if (!path_.empty()) os::RemoveFolder(path_);
    }
    std::string Add(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

bool RandomBytes(unsigned char* out, std::size_t n) { return skp::platform::StrongRandom(out, n); }

// The key table file in the settings' form: 256 hexadecimal digits. Only
// its owner may read it.
bool WriteKeyFile(const std::string& path, const unsigned char table[128]) {
    std::string text;
    static const char* d = "0123456789abcdef";
    for (int i = 0; i < 128; ++i) {
        text.push_back(d[table[i] >> 4]);
        text.push_back(d[table[i] & 15]);
        if (i % 32 == 31) text.push_back('\n');
    }
    const bool ok = os::WritePrivateFile(path, text);
    std::fill(text.begin(), text.end(), '0');
    return ok;
}

std::string Today() {
    const std::tm tm = os::LocalTime(std::time(nullptr));
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

std::string FolderOf(const std::string& path) {
    return os::FolderOf(path) + os::PathSeparator();
}

// Today's file in each folder the library may log to, with its size before
// the run (-1: no such file). The library says where it logs only by
// writing: the file that grew during the run is the one it wrote.
struct LogProbe {
    std::string file;
    std::intmax_t size;
};

std::intmax_t SizeOf(const std::string& file) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(std::filesystem::path(file), ec);
    return ec ? -1 : static_cast<std::intmax_t>(n);
}

std::vector<LogProbe> ProbeLogs(const std::string& library) {
    std::vector<std::string> folders;
    std::string chosen = os::GetEnv("KAVRO_SKP_LOG_DIR");
    while (chosen.size() > 1 && (chosen.back() == '/' || chosen.back() == '\\')) chosen.pop_back();
    if (!chosen.empty()) folders.push_back(chosen);
    folders.push_back(FolderOf(library) + "_skplog");
    const std::string user = os::UserLogFolder();
    if (!user.empty()) folders.push_back(user);
    std::vector<LogProbe> probes;
    for (const std::string& folder : folders) {
        const char last = folder.empty() ? '\0' : folder.back();
        const std::string sep = (last == '/' || last == '\\') ? "" : std::string(1, os::PathSeparator());
        const std::string file = folder + sep + "_" + Today() + ".log";
        probes.push_back({file, SizeOf(file)});
    }
    return probes;
}

// The probed file that grew since; "" when none did.
std::string WrittenLog(const std::vector<LogProbe>& before) {
    for (const LogProbe& p : before)
        if (SizeOf(p.file) > p.size) return p.file;
    return "";
}

// The invoice types whose printed long code TC_CheckSKM knows, by length.
bool CheckableType(unsigned type, std::size_t length) {
    switch (type) {
    case 2: case 9: return length == 144;
    case 3: return length == 180;
    case 4: case 7: return length == 112;
    case 5: return length == 190;
    default: return false;
    }
}

std::string Rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The invoice's fields that the short code's verification takes, in the
// caller's forms: the fixed fields of the short-code flags (the virtual disk
// takes the last 10 digits of the invoice code for the 10-digit one), then
// the fields marked for the short code. false when one is missing.
bool ShortCodeData(const Template& t, const std::map<std::string, std::string>& fields, std::string& out) {
    auto get = [&](const std::string& k, std::string& v) {
        auto it = fields.find(k);
        if (it == fields.end()) return false;
        v = it->second;
        return true;
    };
    static const char* const kFixed[] = {"date", "head2", "head3", "head4", "code", "taxpayer1", "taxpayer2", "taxpayer3"};
    out.clear();
    std::string v;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(t.shortFlags & (1u << bit))) continue;
        if (!get(kFixed[bit], v)) return false;
        if (bit == 4) v = v.size() > 10 ? v.substr(v.size() - 10) : v;
        out += v;
    }
    for (const Item& it : t.items) {
        if (it.type == 0xFD) break;
        if (!it.InShort()) continue;
        if (!it.IsField() || !get(it.Key(), v)) return false;
        out += v;
    }
    return true;
}

// ---------------------------------------------------------------- servers

// The virtual disks, before the library's first discovery: in-process unless
// --bus names a running disk bus server. The PIN is the in-process disk's, or
// --pin-file / SKPTOOL_PIN, or the virtual disk's factory PIN.
int StartDisks(Options& o, std::unique_ptr<skp::emu::InProcessEmulator>& disks, std::string& pin) {
    std::string error;
    if (o.bus.empty()) {
        disks = std::make_unique<skp::emu::InProcessEmulator>(std::vector<int>{1, 2});
        if (!disks->Start(error)) {
            Complain("cannot start the virtual disks: " + error);
            return kExitFailed;
        }
        o.bus = disks->Bus();
        pin = disks->State(1).pin;
        std::printf("virtual disks  %s (in-process disk bus server, generations 1 and 2)\n", o.bus.c_str());
    } else {
        std::printf("virtual disks  %s (a running disk bus server)\n", o.bus.c_str());
    }
    os::SetEnv("KAVRO_SKP_DISK_BUS", o.bus);
    if (pin.empty() && !ReadPin(o, pin, error)) {
        if (!error.empty()) {
            Complain(error);
            return kExitUsage;
        }
        pin = skp::emu::DiskState().pin;  // the virtual disk's factory PIN
    }
    return kExitOk;
}

// The virtual proxy: in-process with a fresh key table in a private file
// that the library reads, unless --proxy names a running one.
int StartProxy(const Options& o, TempFolder& temp, std::unique_ptr<skp::emu::VirtualProxy>& proxy,
               std::string& host, int& port) {
    std::string error;
    host = "127.0.0.1";
    port = 0;
    if (!o.proxy.empty()) {
        if (!skp::emu::ParseHostPort(o.proxy, host, port) || port <= 0) {
            Complain("--proxy wants HOST:PORT, got " + o.proxy);
            return kExitUsage;
        }
        if (!o.keyFile.empty()) os::SetEnv("KAVRO_SKP_KEY_FILE", o.keyFile);
        std::printf("virtual proxy  %s (a running proxy; key table from %s)\n", o.proxy.c_str(),
                    o.keyFile.empty() ? "KAVRO_SKP_KEY_FILE or KAVRO_SKP.key" : o.keyFile.c_str());
        return kExitOk;
    }
    unsigned char table[128];
    if (!temp.Make(error) || !RandomBytes(table, sizeof table)) {
        Complain(error.empty() ? "cannot read the system's random source" : error);
        return kExitFailed;
    }
    const std::string keyFile = temp.Add("KAVRO_SKP.key");
    const bool written = WriteKeyFile(keyFile, table);
    proxy = std::make_unique<skp::emu::VirtualProxy>();
    proxy->SetKeyTable(table);
    std::fill(table, table + sizeof table, 0);
    if (!written || !proxy->Start(host, 0, error)) {
        Complain("cannot start the virtual proxy: " + (written ? error : "cannot write " + keyFile));
        return kExitFailed;
    }
    port = proxy->Port();
    os::SetEnv("KAVRO_SKP_KEY_FILE", keyFile);
    std::printf("virtual proxy  %s:%d (in-process; a fresh key table in a private file)\n", host.c_str(), port);
    return kExitOk;
}

// ---------------------------------------------------------------- steps

// What the steps share: the library, the in-process proxy (if any), and
// what the earlier steps found.
struct DemoRun {
    DemoRun(const Library& l, Transcript& t) : lib(l), api(l.Calls()), tr(t) {}
    ~DemoRun() { std::fill(pin.begin(), pin.end(), '\0'); }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    const Library& lib;
    const Api& api;
    Transcript& tr;
    const skp::emu::VirtualProxy* proxy = nullptr;
    unsigned type = 2;
    std::string pin;

    bool open = false;
    std::string diskNumber;
    bool haveTemplate = false;
    Template t;
    std::string templateHex;
    bool haveIssued = false;
    std::map<std::string, std::string> normalized;  // the issued fields in their read-back forms
    IssueResult issued;
};

// What a step needs from the steps before it; without it the step fails.
enum class Needs { Nothing, OpenDisk, Template, IssuedInvoice };

bool Has(const DemoRun& d, Needs n) {
    switch (n) {
    case Needs::Nothing: return true;
    case Needs::OpenDisk: return d.open;
    case Needs::Template: return d.haveTemplate;
    case Needs::IssuedInvoice: return d.haveIssued;
    }
    return false;
}

const char* Missing(Needs n) {
    switch (n) {
    case Needs::OpenDisk: return "no open disk";
    case Needs::Template: return "no template";
    case Needs::IssuedInvoice: return "no issued invoice";
    case Needs::Nothing: break;
    }
    return "";
}

void OpenDisk(DemoRun& d) {
    std::vector<char> out(kBig, '\0');
    const int rc = d.api.OpenDisk(0, out.data());
    if (rc != 0) {
        d.tr.Fail(Describe("TC_OpenDisk(0)", rc, d.lib));
        return;
    }
    d.open = true;
    d.diskNumber = std::string(out.data()).substr(0, 12);
    d.tr.Ok("TC_OpenDisk(0) -> 0, disk number " + d.diskNumber + ", open answer " +
            std::to_string(std::strlen(out.data()) / 2) + " bytes");
}

void CheckPin(DemoRun& d) {
    std::vector<char> p = Text(d.pin);
    const int rc = d.api.CheckPIN(0, p.data());
    std::fill(p.begin(), p.end(), '\0');
    if (rc == 0) d.tr.Ok("TC_CheckPIN(0, " + std::string(d.pin.size(), '*') + ") -> 0");
    else d.tr.Fail(Describe("TC_CheckPIN", rc, d.lib));
    std::fill(d.pin.begin(), d.pin.end(), '\0');
}

void SayLines(Transcript& tr, const std::string& text) {
    std::size_t b = 0;
    while (b < text.size()) {
        const std::size_t e = text.find('\n', b);
        tr.Say(text.substr(b, e - b));
        b = e == std::string::npos ? text.size() : e + 1;
    }
}

void SelectType(DemoRun& d) {
    int rc = d.api.SelectInvoType(static_cast<unsigned char>(d.type));
    std::vector<char> out(8192 + 16, '\0');
    if (rc == 0) rc = d.api.QueryCurInvoTemp(out.data());
    std::string error;
    if (rc != 0) {
        d.tr.Fail(Describe("TC_SelectInvoType / TC_QueryCurInvoTemp", rc, d.lib));
    } else if (!d.t.Parse(out.data(), error)) {
        d.tr.Fail(error);
    } else {
        d.templateHex = out.data();
        d.haveTemplate = true;
        d.tr.Ok("TC_SelectInvoType(" + std::to_string(d.type) + ") -> 0, TC_QueryCurInvoTemp -> 0");
        SayLines(d.tr, d.t.Table());
    }
}

// The sample invoice dated by the disk's clock, not the host's: a run
// replayed from its log (skp-emulator --replay) sends the same invoice on any
// day. The host's day when the clock cannot be read.
std::string DatedSample(DemoRun& d) {
    std::string sample = SampleInvoice(d.t, d.type);
    char clock[64] = {};
    if (d.api.GetClock(0, clock) != 0 || std::strlen(clock) < 8) return sample;
    const std::size_t at = sample.find("\ndate = ");
    if (at != std::string::npos) sample.replace(at + 8, 8, std::string(clock, 8));
    return sample;
}

void IssueInvoice(DemoRun& d) {
    InvoiceInput input;
    std::string text, error;
    if (!ParseInvoiceText(DatedSample(d), "sample invoice", input, error) ||
        !BuildInvoiceText(d.t, input, text, d.normalized, error)) {
        d.tr.Fail(error);
        return;
    }
    d.tr.Say("a sample invoice (skptool template --type " + std::to_string(d.type) +
             " --example prints it as a file for skptool issue)");
    std::vector<char> in = Text(text);
    std::vector<char> out(kBig, '\0');
    const int rc = d.api.MakeoutInvo(0, 0, in.data(), out.data());
    if (rc != 0) {
        d.tr.Fail(Describe("TC_MakeoutInvo", rc, d.lib));
    } else if (!SplitIssueResult(d.t, out.data(), d.issued, error)) {
        d.tr.Fail("TC_MakeoutInvo -> 0, but " + error);
    } else {
        d.haveIssued = true;
        const IssueResult& is = d.issued;
        d.tr.Ok("TC_MakeoutInvo(0, 0, " + std::to_string(text.size()) + " characters) -> 0");
        d.tr.Say("invoice code    " + is.code);
        d.tr.Say("invoice number  " + is.number);
        if (!is.shortCode.empty()) d.tr.Say("short code      " + is.shortCode);
        if (!is.longCode.empty()) d.tr.Say("long code       " + is.longCode);
        d.tr.Say("time of issue   " + ClockText(is.time));
    }
}

// The fields of the record read back that differ from the invoice issued
// ("" when none): the fields sent, then the disk's code and number and the
// codes it made.
std::string Mismatches(const DecodedRecord& r, const DemoRun& d) {
    std::string mismatch;
    auto expect = [&](const std::string& k, const std::string& v) {
        if (r.Get(k) != v) mismatch += (mismatch.empty() ? "" : ", ") + k;
    };
    for (const auto& [k, v] : d.normalized)
        if (k != "field.00" && k != "field.01") expect(k, v);  // the disk's code and number
    expect("field.00", d.issued.code);
    expect("field.01", d.issued.number);
    if (!d.issued.shortCode.empty()) expect("short_code", d.issued.shortCode);
    if (!d.issued.longCode.empty()) expect("long_code", d.issued.longCode);
    return mismatch;
}

void ReadBack(DemoRun& d) {
    std::vector<char> key = Text(d.issued.code + d.issued.number + "0000");
    std::vector<char> out(KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT, '\0');
    const int rc = d.api.ReadInvoDetail(0, 0, key.data(), out.data());
    std::vector<DecodedRecord> records;
    std::string error;
    if (rc != 0) {
        d.tr.Fail(Describe("TC_ReadInvoDetail", rc, d.lib));
    } else if (!SplitRecords(d.t, out.data(), records, error)) {
        d.tr.Fail("TC_ReadInvoDetail -> 0, but " + error);
    } else if (records.size() != 1) {
        d.tr.Fail("TC_ReadInvoDetail -> 0 with " + std::to_string(records.size()) + " records, expected 1");
    } else if (const std::string mismatch = Mismatches(records[0], d); !mismatch.empty()) {
        d.tr.Fail("the record read back differs in: " + mismatch);
    } else {
        d.tr.Ok("TC_ReadInvoDetail(0, 0, code + number) -> 0: one record, every field as issued");
        for (const char* k : {"date", "code", "taxpayer1", "field.00", "field.01", "code_version", "short_code",
                              "long_code", "closing"}) {
            const std::string v = records[0].Get(k);
            if (!v.empty()) d.tr.Say(std::string(k) + std::string(16 - std::strlen(k), ' ') + Rtrim(v));
        }
    }
}

// One changed symbol in block 2 is caught, and the right symbol named.
void CheckBrokenCode(DemoRun& d) {
    const std::string& code = d.issued.longCode;
    const std::size_t blockChars = code.size() == 112 ? 28 : code.size() == 190 ? 38 : 36;
    const std::size_t at = blockChars + 6;
    std::string broken = code;
    const std::string symbols = "0123456789*+<->/";
    broken[at] = symbols[(symbols.find(broken[at]) + 5) % 16];
    std::vector<char> b = Text(broken);
    char out[64] = {};
    const int rc = d.api.CheckSKM(static_cast<unsigned char>(d.type), b.data(), out);
    const std::string o8 = out;
    const bool named = rc == 1 && o8.size() == 8 && o8.substr(0, 2) == "02" && o8.substr(6) == "01" &&
                       code.substr(blockChars + 2 * std::strtoul(o8.substr(4, 2).c_str(), nullptr, 16), 2) ==
                           o8.substr(2, 2);
    if (named) {
        d.tr.Ok("a code with symbol " + std::to_string(at + 1) + " changed -> 1: " + ExplainCheck(rc, o8, broken));
    } else {
        d.tr.Fail("a code with symbol " + std::to_string(at + 1) + " changed -> " + std::to_string(rc) + " [" + o8 +
                  "], expected 1 naming block 2");
    }
}

void CheckCodeOffline(DemoRun& d) {
    const std::string& code = d.issued.longCode;
    if (code.empty() || !CheckableType(d.type, code.size())) {
        d.tr.Skip("invoice type " + std::to_string(d.type) + " has no long code that TC_CheckSKM checks");
        return;
    }
    std::vector<char> text = Text(code);
    char out[64] = {};
    const int rc = d.api.CheckSKM(static_cast<unsigned char>(d.type), text.data(), out);
    const std::string call = "TC_CheckSKM(" + std::to_string(d.type) + ", the issued code) -> ";
    if (rc != 0) {
        d.tr.Fail(call + std::to_string(rc) + ": " + ExplainCheck(rc, out, code));
        return;
    }
    d.tr.Ok(call + "0: " + ExplainCheck(0, out, code));
    CheckBrokenCode(d);
}

// What the proxy verification of one code is given: the invoice's fields as
// read back, and the values both codes' requests share.
struct ProxyCall {
    std::map<std::string, std::string> fields;
    std::string date;
    std::vector<char> disk, layout, tax, authority;
};

// The virtual proxy's error number for a code that fails its check.
std::string Refused(const Library& lib) {
    return lib.LastErr() == "091006" ? std::string(" (the proxy refused the code: was it issued by a disk whose key "
                                                   "material the proxy does not share?)")
                                     : std::string();
}

std::size_t ProxyMessages(const DemoRun& d) { return d.proxy ? d.proxy->Messages().size() : 0; }

// -3 without any proxy message: this library does not verify codes.
bool NotBuilt(const DemoRun& d, int rc, std::size_t before) {
    return rc == -3 && (d.proxy ? ProxyMessages(d) == before : true);
}

void VerifyLongCode(DemoRun& d, ProxyCall& c) {
    std::string contentHex, expected;
    const bool known = LongCodeContent(d.t, c.fields, contentHex, expected);
    const std::size_t before = ProxyMessages(d);
    std::vector<char> user = Text("demo"), system = Text("00"), date = Text(c.date), code = Text(d.issued.longCode);
    std::vector<char> out(8192, '\0');
    const int rc = d.api.VerifyLongSKM(user.data(), system.data(), c.disk.data(), date.data(), 1, c.tax.data(),
                                       c.authority.data(), code.data(), c.layout.data(), out.data());
    if (rc == 0 && known && std::string(out.data()) != expected) {
        d.tr.Fail("TC_VerifyLongSKM -> 0, but the decoded content '" + std::string(out.data()) +
                  "' is not the invoice's '" + expected + "'");
    } else if (rc == 0) {
        d.tr.Ok("TC_VerifyLongSKM(the long code) -> 0: the proxy opened it; decoded: " + std::string(out.data()));
        if (known) d.tr.Say("that is the invoice as issued: its number, then the fields the template marks for the long code");
    } else if (NotBuilt(d, rc, before)) {
        d.tr.Skip("TC_VerifyLongSKM answered -3 without contacting the proxy "
                  "(this library does not verify codes through the proxy yet)");
    } else {
        d.tr.Fail(Describe("TC_VerifyLongSKM", rc, d.lib) + Refused(d.lib));
    }
}

void VerifyShortCode(DemoRun& d, ProxyCall& c) {
    std::string shortData;
    if (!ShortCodeData(d.t, c.fields, shortData)) {
        d.tr.Skip("the short code's fields cannot be given for invoice type " + std::to_string(d.type));
        return;
    }
    const std::size_t before = ProxyMessages(d);
    std::vector<char> date = Text(c.date), data = Text(shortData), code = Text(d.issued.shortCode);
    std::vector<char> out(8192, '\0');
    const int rc = d.api.VerifyShortSKM(c.disk.data(), date.data(), 1, c.tax.data(), c.authority.data(), data.data(),
                                        c.layout.data(), code.data(), out.data());
    if (rc == 0) {
        d.tr.Ok("TC_VerifyShortSKM(the short code, the invoice's fields) -> 0: the proxy answered " +
                std::string(out.data()));
    } else if (NotBuilt(d, rc, before)) {
        d.tr.Skip("TC_VerifyShortSKM answered -3 without contacting the proxy");
    } else {
        d.tr.Fail(Describe("TC_VerifyShortSKM", rc, d.lib) + Refused(d.lib));
    }
}

// The virtual disk seals the invoice's content into its long code and a
// keyed value over its plain text into the short code, under key material
// it shares with the virtual proxy: the proxy opens them.
void VerifyThroughProxy(DemoRun& d) {
    if (d.issued.longCode.empty() && d.issued.shortCode.empty()) {
        d.tr.Skip("invoice type " + std::to_string(d.type) + " has no tax control code");
        return;
    }
    ProxyCall c;
    c.fields = d.normalized;
    c.fields["field.00"] = d.issued.code;
    c.fields["field.01"] = d.issued.number;
    c.date = d.issued.time.substr(0, 8);
    c.disk = Text(d.diskNumber);
    c.layout = Text(d.templateHex);
    c.tax = Text(Rtrim(d.normalized["taxpayer3"]));
    c.authority = Text("144000000000");
    if (!d.issued.longCode.empty()) VerifyLongCode(d, c);
    if (!d.issued.shortCode.empty()) VerifyShortCode(d, c);
}

void CloseDisk(DemoRun& d) {
    const int rc = d.api.CloseDisk(0);
    if (rc == 0) d.tr.Ok("TC_CloseDisk(0) -> 0");
    else d.tr.Fail(Describe("TC_CloseDisk(0)", rc, d.lib));
}

struct DemoStep {
    std::string title;
    Needs needs;
    void (*run)(DemoRun& d);
};

}  // namespace

int CmdDemo(Options o) {
    std::printf("skptool demo: one invoice along the main road, on the virtual tax disk and proxy\n");

    std::unique_ptr<skp::emu::InProcessEmulator> disks;
    std::unique_ptr<skp::emu::VirtualProxy> proxy;
    TempFolder temp;
    std::string pin, proxyHost, error;
    int proxyPort = 0;
    if (const int rc = StartDisks(o, disks, pin); rc != kExitOk) return rc;
    if (const int rc = StartProxy(o, temp, proxy, proxyHost, proxyPort); rc != kExitOk) return rc;

    Library lib;
    if (!lib.Load(o.library, o.argv0, error)) {
        Complain(error);
        return kExitNoLibrary;
    }
    std::printf("library        %s\n", lib.Path().c_str());
    {
        std::vector<char> host = Text(proxyHost);
        lib.Calls().SetAddr(host.data(), proxyPort);
    }

    const unsigned type = o.type > 0 ? unsigned(o.type) : 2u;
    const DemoStep steps[] = {
        {"open the generation-1 disk", Needs::Nothing, OpenDisk},
        {"check the PIN", Needs::OpenDisk, CheckPin},
        {"select invoice type " + std::to_string(type), Needs::OpenDisk, SelectType},
        {"issue an invoice", Needs::Template, IssueInvoice},
        {"read the invoice back", Needs::IssuedInvoice, ReadBack},
        {"check the long code offline", Needs::IssuedInvoice, CheckCodeOffline},
        {"verify the codes through the proxy", Needs::IssuedInvoice, VerifyThroughProxy},
        {"close the disk", Needs::OpenDisk, CloseDisk},
    };
    const std::vector<LogProbe> logs = ProbeLogs(lib.Path());
    Transcript tr(int(std::size(steps)));
    DemoRun d(lib, tr);
    d.proxy = proxy.get();
    d.type = type;
    d.pin = pin;
    std::fill(pin.begin(), pin.end(), '\0');
    for (const DemoStep& step : steps) {
        tr.Step(step.title);
        if (Has(d, step.needs)) step.run(d);
        else tr.Fail(Missing(step.needs));
    }
    lib.Calls().DisconnectProxy();

    const std::string log = WrittenLog(logs);
    if (log.empty()) {
        std::printf("\nlog            none written (looked at");
        for (const LogProbe& p : logs) std::printf(" %s", p.file.c_str());
        std::printf(")\n");
    } else {
        std::printf("\nlog            %s (skptool trace %s)\n", log.c_str(), log.c_str());
    }
    if (tr.Failed()) {
        std::printf("demo: %d step(s) FAILED\n", tr.Failed());
        return kExitFailed;
    }
    std::printf("demo: every step gave the expected result\n");
    return kExitOk;
}

}  // namespace skptool
