// `skptool demo`: the main road of one invoice on the virtual tax disk and the
// virtual security proxy, served in-process on loopback (or by running
// servers given with --bus / --proxy), with the library loaded like any user
// loads it. Every step says what it called and what came back; the exit code
// is 0 only when every step gave the expected result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "commands.h"
#include "proxy/virtual_proxy.h"

namespace skptool {
namespace {

constexpr int kSteps = 8;
constexpr std::size_t kBig = 2 * 65536 + 16;

std::vector<char> Text(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

class Transcript {
public:
    void Step(const std::string& title) {
        std::printf("\n[%d/%d] %s\n", ++step_, kSteps, title.c_str());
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
    int step_ = 0;
    int failed_ = 0;
};

// A private folder for the demo's proxy key table, removed at the end.
class TempFolder {
public:
    bool Make(std::string& error) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/skptool-demo-XXXXXX";
        std::vector<char> p(pattern.begin(), pattern.end());
        p.push_back('\0');
        if (!::mkdtemp(p.data())) {
            error = "cannot make a temporary folder in " + pattern;
            return false;
        }
        path_ = p.data();
        return true;
    }
    ~TempFolder() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    std::string Add(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

bool RandomBytes(unsigned char* out, std::size_t n) {
    std::ifstream f("/dev/urandom", std::ios::binary);
    if (!f) return false;
    f.read(reinterpret_cast<char*>(out), std::streamsize(n));
    return bool(f);
}

// The key table file in the settings' form: 256 hexadecimal digits. Only
// its owner may read it.
bool WriteKeyFile(const std::string& path, const unsigned char table[128]) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    static const char* d = "0123456789abcdef";
    for (int i = 0; i < 128; ++i) {
        text.push_back(d[table[i] >> 4]);
        text.push_back(d[table[i] & 15]);
        if (i % 32 == 31) text.push_back('\n');
    }
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    std::fill(text.begin(), text.end(), '0');
    return ::close(fd) == 0 && ok;
}

std::string Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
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

}  // namespace

int CmdDemo(Options o) {
    Transcript tr;
    std::printf("skptool demo: one invoice along the main road, on the virtual tax disk and proxy\n");

    // ---- the servers, before the library's first discovery
    std::unique_ptr<skp::emu::InProcessEmulator> disks;
    std::unique_ptr<skp::emu::VirtualProxy> proxy;
    TempFolder temp;
    std::string error, pin;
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
    ::setenv("KAVRO_SKP_DISK_BUS", o.bus.c_str(), 1);
    if (pin.empty()) {
        if (!ReadPin(o, pin, error)) {
            if (!error.empty()) {
                Complain(error);
                return kExitUsage;
            }
            pin = skp::emu::DiskState().pin;  // the virtual disk's factory PIN
        }
    }

    std::string proxyHost = "127.0.0.1";
    int proxyPort = 0;
    if (o.proxy.empty()) {
        unsigned char table[128];
        if (!temp.Make(error) || !RandomBytes(table, sizeof table)) {
            Complain(error.empty() ? "cannot read /dev/urandom" : error);
            return kExitFailed;
        }
        const std::string keyFile = temp.Add("KAVRO_SKP.key");
        const bool written = WriteKeyFile(keyFile, table);
        proxy = std::make_unique<skp::emu::VirtualProxy>();
        proxy->SetKeyTable(table);
        std::fill(table, table + sizeof table, 0);
        if (!written || !proxy->Start(proxyHost, 0, error)) {
            Complain("cannot start the virtual proxy: " + (written ? error : "cannot write " + keyFile));
            return kExitFailed;
        }
        proxyPort = proxy->Port();
        ::setenv("KAVRO_SKP_KEY_FILE", keyFile.c_str(), 1);
        std::printf("virtual proxy  %s:%d (in-process; a fresh key table in a private file)\n", proxyHost.c_str(), proxyPort);
    } else {
        if (!skp::emu::ParseHostPort(o.proxy, proxyHost, proxyPort) || proxyPort <= 0) {
            Complain("--proxy wants HOST:PORT, got " + o.proxy);
            return kExitUsage;
        }
        if (!o.keyFile.empty()) ::setenv("KAVRO_SKP_KEY_FILE", o.keyFile.c_str(), 1);
        std::printf("virtual proxy  %s (a running proxy; key table from %s)\n", o.proxy.c_str(),
                    o.keyFile.empty() ? "KAVRO_SKP_KEY_FILE or KAVRO_SKP.key" : o.keyFile.c_str());
    }

    Library lib;
    if (!lib.Load(o.library, o.argv0, error)) {
        Complain(error);
        return kExitNoLibrary;
    }
    const Api& api = lib.Calls();
    std::printf("library        %s\n", lib.Path().c_str());
    {
        std::vector<char> host = Text(proxyHost);
        api.SetAddr(host.data(), proxyPort);
    }
    const unsigned type = o.type > 0 ? unsigned(o.type) : 2u;
    bool open = false;

    // ---- 1. open
    tr.Step("open the generation-1 disk");
    std::string diskNumber;
    {
        std::vector<char> out(kBig, '\0');
        const int rc = api.OpenDisk(0, out.data());
        if (rc == 0) {
            open = true;
            diskNumber = std::string(out.data()).substr(0, 12);
            tr.Ok("TC_OpenDisk(0) -> 0, disk number " + diskNumber + ", open answer " +
                  std::to_string(std::strlen(out.data()) / 2) + " bytes");
        } else {
            tr.Fail(Describe("TC_OpenDisk(0)", rc, lib));
        }
    }

    // ---- 2. PIN
    tr.Step("check the PIN");
    if (open) {
        std::vector<char> p = Text(pin);
        const int rc = api.CheckPIN(0, p.data());
        std::fill(p.begin(), p.end(), '\0');
        if (rc == 0) tr.Ok("TC_CheckPIN(0, " + std::string(pin.size(), '*') + ") -> 0");
        else tr.Fail(Describe("TC_CheckPIN", rc, lib));
    } else {
        tr.Fail("no open disk");
    }
    std::fill(pin.begin(), pin.end(), '\0');

    // ---- 3. invoice type and template
    tr.Step("select invoice type " + std::to_string(type));
    Template t;
    std::string templateHex;
    bool haveTemplate = false;
    if (open) {
        int rc = api.SelectInvoType(static_cast<unsigned char>(type));
        std::vector<char> out(8192 + 16, '\0');
        if (rc == 0) rc = api.QueryCurInvoTemp(out.data());
        if (rc != 0) {
            tr.Fail(Describe("TC_SelectInvoType / TC_QueryCurInvoTemp", rc, lib));
        } else if (!t.Parse(out.data(), error)) {
            tr.Fail(error);
        } else {
            templateHex = out.data();
            haveTemplate = true;
            tr.Ok("TC_SelectInvoType(" + std::to_string(type) + ") -> 0, TC_QueryCurInvoTemp -> 0");
            std::string table = t.Table();
            std::size_t b = 0;
            while (b < table.size()) {
                const std::size_t e = table.find('\n', b);
                tr.Say(table.substr(b, e - b));
                b = e == std::string::npos ? table.size() : e + 1;
            }
        }
    } else {
        tr.Fail("no open disk");
    }

    // ---- 4. issue
    tr.Step("issue an invoice");
    InvoiceInput input;
    std::map<std::string, std::string> normalized;
    IssueResult issued;
    bool haveIssued = false;
    if (haveTemplate) {
        std::string text;
        if (!ParseInvoiceText(SampleInvoice(t, type), "sample invoice", input, error) ||
            !BuildInvoiceText(t, input, text, normalized, error)) {
            tr.Fail(error);
        } else {
            tr.Say("a sample invoice (skptool template --type " + std::to_string(type) +
                   " --example prints it as a file for skptool issue)");
            std::vector<char> in = Text(text);
            std::vector<char> out(kBig, '\0');
            const int rc = api.MakeoutInvo(0, 0, in.data(), out.data());
            if (rc != 0) {
                tr.Fail(Describe("TC_MakeoutInvo", rc, lib));
            } else if (!SplitIssueResult(t, out.data(), issued, error)) {
                tr.Fail("TC_MakeoutInvo -> 0, but " + error);
            } else {
                haveIssued = true;
                tr.Ok("TC_MakeoutInvo(0, 0, " + std::to_string(text.size()) + " characters) -> 0");
                tr.Say("invoice code    " + issued.code);
                tr.Say("invoice number  " + issued.number);
                if (!issued.shortCode.empty()) tr.Say("short code      " + issued.shortCode);
                if (!issued.longCode.empty()) tr.Say("long code       " + issued.longCode);
                tr.Say("time of issue   " + ClockText(issued.time));
            }
        }
    } else {
        tr.Fail("no template");
    }

    // ---- 5. read back
    tr.Step("read the invoice back");
    if (haveIssued) {
        std::vector<char> key = Text(issued.code + issued.number + "0000");
        std::vector<char> out(1u << 22, '\0');
        const int rc = api.ReadInvoDetail(0, 0, key.data(), out.data());
        std::vector<DecodedRecord> records;
        if (rc != 0) {
            tr.Fail(Describe("TC_ReadInvoDetail", rc, lib));
        } else if (!SplitRecords(t, out.data(), records, error)) {
            tr.Fail("TC_ReadInvoDetail -> 0, but " + error);
        } else if (records.size() != 1) {
            tr.Fail("TC_ReadInvoDetail -> 0 with " + std::to_string(records.size()) + " records, expected 1");
        } else {
            const DecodedRecord& r = records[0];
            std::string mismatch;
            for (const auto& [k, v] : normalized) {
                if (k == "field.00" || k == "field.01") continue;  // the disk's code and number
                if (r.Get(k) != v) mismatch += (mismatch.empty() ? "" : ", ") + k;
            }
            auto expect = [&](const std::string& k, const std::string& v) {
                if (r.Get(k) != v) mismatch += (mismatch.empty() ? "" : ", ") + k;
            };
            expect("field.00", issued.code);
            expect("field.01", issued.number);
            if (!issued.shortCode.empty()) expect("short_code", issued.shortCode);
            if (!issued.longCode.empty()) expect("long_code", issued.longCode);
            if (!mismatch.empty()) {
                tr.Fail("the record read back differs in: " + mismatch);
            } else {
                tr.Ok("TC_ReadInvoDetail(0, 0, code + number) -> 0: one record, every field as issued");
                for (const char* k : {"date", "code", "taxpayer1", "field.00", "field.01", "code_version", "short_code",
                                      "long_code", "closing"}) {
                    const std::string v = r.Get(k);
                    if (!v.empty()) tr.Say(std::string(k) + std::string(16 - std::strlen(k), ' ') + Rtrim(v));
                }
            }
        }
    } else {
        tr.Fail("no issued invoice");
    }

    // ---- 6. offline check
    tr.Step("check the long code offline");
    if (haveIssued && !issued.longCode.empty() && CheckableType(type, issued.longCode.size())) {
        std::vector<char> code = Text(issued.longCode);
        char out[64] = {};
        int rc = api.CheckSKM(static_cast<unsigned char>(type), code.data(), out);
        if (rc != 0) {
            tr.Fail("TC_CheckSKM(" + std::to_string(type) + ", the issued code) -> " + std::to_string(rc) + ": " +
                    ExplainCheck(rc, out, issued.longCode));
        } else {
            tr.Ok("TC_CheckSKM(" + std::to_string(type) + ", the issued code) -> 0: " + ExplainCheck(0, out, issued.longCode));
            // One changed symbol in block 2 is caught, and the right symbol named.
            const std::size_t blockChars = issued.longCode.size() == 112 ? 28 : issued.longCode.size() == 190 ? 38 : 36;
            const std::size_t at = blockChars + 6;
            std::string broken = issued.longCode;
            const std::string symbols = "0123456789*+<->/";
            broken[at] = symbols[(symbols.find(broken[at]) + 5) % 16];
            std::vector<char> b = Text(broken);
            std::memset(out, 0, sizeof out);
            rc = api.CheckSKM(static_cast<unsigned char>(type), b.data(), out);
            const std::string o8 = out;
            const bool named = rc == 1 && o8.size() == 8 && o8.substr(0, 2) == "02" && o8.substr(6) == "01" &&
                               issued.longCode.substr(blockChars + 2 * std::strtoul(o8.substr(4, 2).c_str(), nullptr, 16), 2) ==
                                   o8.substr(2, 2);
            if (named) {
                tr.Ok("a code with symbol " + std::to_string(at + 1) + " changed -> 1: " + ExplainCheck(rc, o8, broken));
            } else {
                tr.Fail("a code with symbol " + std::to_string(at + 1) + " changed -> " + std::to_string(rc) + " [" + o8 +
                        "], expected 1 naming block 2");
            }
        }
    } else if (haveIssued) {
        tr.Skip("invoice type " + std::to_string(type) + " has no long code that TC_CheckSKM checks");
    } else {
        tr.Fail("no issued invoice");
    }

    // ---- 7. through the proxy
    tr.Step("verify the codes through the proxy");
    if (haveIssued && (!issued.longCode.empty() || !issued.shortCode.empty())) {
        // The virtual disk seals the invoice's content into its long code and
        // a keyed value over its plain text into the short code, under key
        // material it shares with the virtual proxy: the proxy opens them.
        std::map<std::string, std::string> fields = normalized;
        fields["field.00"] = issued.code;
        fields["field.01"] = issued.number;
        const std::string date = issued.time.substr(0, 8);
        std::vector<char> disk = Text(diskNumber), layout = Text(templateHex);
        std::vector<char> tax = Text(Rtrim(normalized["taxpayer3"])), authority = Text("144000000000");
        // The virtual proxy's error number for a code that fails its check.
        auto Refused = [](const Library& l) {
            return l.LastErr() == "091006" ? std::string(" (the proxy refused the code: was it issued by a disk whose key "
                                                         "material the proxy does not share?)")
                                           : std::string();
        };
        // -3 without any proxy message: this library does not verify codes.
        auto notBuilt = [&](int rc, std::size_t before) {
            return rc == -3 && (proxy ? proxy->Messages().size() == before : true);
        };
        if (!issued.longCode.empty()) {
            std::string contentHex, expected;
            const bool known = LongCodeContent(t, fields, contentHex, expected);
            const std::size_t before = proxy ? proxy->Messages().size() : 0;
            std::vector<char> user = Text("demo"), system = Text("00"), d = Text(date), code = Text(issued.longCode);
            std::vector<char> out(8192, '\0');
            const int rc = api.VerifyLongSKM(user.data(), system.data(), disk.data(), d.data(), 1, tax.data(),
                                             authority.data(), code.data(), layout.data(), out.data());
            if (rc == 0 && known && std::string(out.data()) != expected) {
                tr.Fail("TC_VerifyLongSKM -> 0, but the decoded content '" + std::string(out.data()) +
                        "' is not the invoice's '" + expected + "'");
            } else if (rc == 0) {
                tr.Ok("TC_VerifyLongSKM(the long code) -> 0: the proxy opened it; decoded: " + std::string(out.data()));
                if (known) tr.Say("that is the invoice as issued: its number, then the fields the template marks for the long code");
            } else if (notBuilt(rc, before)) {
                tr.Skip("TC_VerifyLongSKM answered -3 without contacting the proxy "
                        "(this library does not verify codes through the proxy yet)");
            } else {
                tr.Fail(Describe("TC_VerifyLongSKM", rc, lib) + Refused(lib));
            }
        }
        std::string shortData;
        if (!issued.shortCode.empty() && ShortCodeData(t, fields, shortData)) {
            const std::size_t before = proxy ? proxy->Messages().size() : 0;
            std::vector<char> d = Text(date), data = Text(shortData), code = Text(issued.shortCode);
            std::vector<char> out(8192, '\0');
            const int rc = api.VerifyShortSKM(disk.data(), d.data(), 1, tax.data(), authority.data(), data.data(),
                                              layout.data(), code.data(), out.data());
            if (rc == 0) {
                tr.Ok("TC_VerifyShortSKM(the short code, the invoice's fields) -> 0: the proxy answered " +
                      std::string(out.data()));
            } else if (notBuilt(rc, before)) {
                tr.Skip("TC_VerifyShortSKM answered -3 without contacting the proxy");
            } else {
                tr.Fail(Describe("TC_VerifyShortSKM", rc, lib) + Refused(lib));
            }
        } else if (!issued.shortCode.empty()) {
            tr.Skip("the short code's fields cannot be given for invoice type " + std::to_string(type));
        }
    } else if (haveIssued) {
        tr.Skip("invoice type " + std::to_string(type) + " has no tax control code");
    } else {
        tr.Fail("no issued invoice");
    }

    // ---- 8. close
    tr.Step("close the disk");
    if (open) {
        const int rc = api.CloseDisk(0);
        if (rc == 0) tr.Ok("TC_CloseDisk(0) -> 0");
        else tr.Fail(Describe("TC_CloseDisk(0)", rc, lib));
    } else {
        tr.Fail("no open disk");
    }
    api.DisconnectProxy();

    const std::string log = FolderOf(lib.Path()) + "_skplog/_" + Today() + ".log";
    std::printf("\nlog            %s (skptool trace %s)\n", log.c_str(), log.c_str());
    if (tr.Failed()) {
        std::printf("demo: %d step(s) FAILED\n", tr.Failed());
        return kExitFailed;
    }
    std::printf("demo: every step gave the expected result\n");
    return kExitOk;
}

}  // namespace skptool
