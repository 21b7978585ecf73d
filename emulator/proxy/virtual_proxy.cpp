#include "text/hex_text.h"
#include "crypto/wipe.h"
#include "proxy/virtual_proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "platform/platform.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"

using namespace skp;

namespace skp::emu {

namespace {

constexpr std::size_t kMaxRequest = 70000;
const char kCrLf[] = "\r\n";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hexadecimal text to bytes; an odd text gets a leading '0'. false on a
// character that is not a digit.
bool ToBytes(const std::string& text, Bytes& out) {
    out.clear();
    std::string t = text.size() % 2 ? "0" + text : text;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const int h = HexValue(t[i]), l = HexValue(t[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<unsigned char>(h * 16 + l));
    }
    return true;
}

std::string ToHex(const Bytes& b) {
    return HexString(b.data(), b.size());
}

std::string Element(const std::string& text, const char* name, bool& ok) {
    std::string value;
    if (ExtractElement(text, name, value) != 0) ok = false;
    return value;
}

// "0000" + the 12-character disk number.
std::string DiskNumber(const std::string& value, bool& ok) {
    if (value.size() != 16 || value.compare(0, 4, "0000") != 0) {
        ok = false;
        return value;
    }
    return value.substr(4);
}

unsigned char Number(const std::string& value, bool& ok) {
    if (value.empty() || value.size() > 3) {
        ok = false;
        return 0;
    }
    unsigned v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) ok = false;
    return static_cast<unsigned char>(v);
}

std::string RootName(const std::string& message) {
    const std::size_t line = message.find(kCrLf);
    if (line == std::string::npos) return "";
    const std::size_t open = message.find('<', line);
    const std::size_t close = message.find('>', open == std::string::npos ? line : open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return message.substr(open + 1, close - open - 1);
}

std::string FreshHex(std::size_t bytes) {
    Bytes b(bytes);
    if (!skp::platform::StrongRandom(b.data(), b.size())) {
        // Test double: a time-based fallback is good enough here.
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
    }
    return ToHex(b);
}

}  // namespace

struct VirtualProxy::Connection {
    os::Socket fd = os::kNoSocket;
    std::thread thread;
    std::atomic<bool> done{false};
};

VirtualProxy::VirtualProxy() : keys_(std::shared_ptr<const KeyMaterial>(), &SharedKeyMaterial()) {}

VirtualProxy::~VirtualProxy() {
    Stop();
    SecureWipe(key_, sizeof key_);
}

void VirtualProxy::SetKeyTable(const unsigned char table[128]) {
    FoldProxyKey(table, key_);
    keyReady_ = true;
}

void VirtualProxy::SetKeyMaterial(std::shared_ptr<const KeyMaterial> keys) {
    if (keys) keys_ = std::move(keys);
}

void VirtualProxy::SetLog(LogSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(sink);
}

void VirtualProxy::Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_) log_(line);
}

void VirtualProxy::AddFault(const ProxyFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void VirtualProxy::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::vector<ProxyFault> VirtualProxy::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

bool VirtualProxy::RemoveFault(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= faults_.size()) return false;
    faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::vector<std::string> VirtualProxy::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void VirtualProxy::ClearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

std::string VirtualProxy::DiskState(const std::string& diskNumber) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = diskStates_.find(diskNumber);
    return it == diskStates_.end() ? "0" : it->second;
}

bool VirtualProxy::TakeFault(const std::string& request, ProxyFault& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->request.empty() && it->request != request) continue;
        out = *it;
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        return true;
    }
    return false;
}

std::string VirtualProxy::ErrorAnswer(const std::string& text) const {
    std::string r = std::string(kXmlLine) + kCrLf + "<RESPONSE>\r\n<" + gbk::kErr + ">" + text + "</" +
                    gbk::kErr + ">\r\n</RESPONSE>\r\n" + kOverMarker;
    return r;
}

std::string VirtualProxy::VerifyValue(const Session& s, const std::string& text) const {
    char v[33];
    ComputeVerifyValue(key_, s.clientRandom.c_str(), s.proxyRandom.c_str(), text.data(), text.size(), v);
    return v;
}

std::string VirtualProxy::Respond(const Session& s, const std::string& root,
                                  const std::vector<std::pair<std::string, std::string>>& results,
                                  const ProxyFault* fault) const {
    std::string target;
    if (fault && (fault->kind == ProxyFaultKind::MissingElement || fault->kind == ProxyFaultKind::EmptyElement ||
                  fault->kind == ProxyFaultKind::ElementValue))
        target = fault->element.empty() && !results.empty() ? results.front().first : fault->element;
    std::string text = std::string(kXmlLine) + kCrLf + "<" + root + ">\r\n<TAG>" + FreshHex(8) + "</TAG>\r\n";
    for (const auto& [name, value] : results) {
        if (name == target && fault->kind == ProxyFaultKind::MissingElement) continue;
        const std::string v = name != target ? value
                              : fault->kind == ProxyFaultKind::ElementValue ? fault->value
                                                                            : std::string();
        text += "<" + name + ">" + v + "</" + name + ">\r\n";
    }
    text += "</" + root + ">\r\n";
    char v[33];
    ComputeVerifyValue(key_, s.clientRandom.c_str(), s.proxyRandom.c_str(), text.data(), text.size(), v);
    std::string verify = v;
    if (fault && fault->kind == ProxyFaultKind::BadVerify) verify[0] = verify[0] == '0' ? '1' : '0';
    if (fault && fault->kind == ProxyFaultKind::LowerCaseVerify)
        for (auto& c : verify) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!(fault && fault->kind == ProxyFaultKind::MissingElement && target == "CLIENTVERIFY"))
        text += std::string(kVerifyMarker) + verify + ">\r\n";
    text += kOverMarker;
    return text;
}

// ---------------------------------------------------------------- requests

namespace {

using Results = std::vector<std::pair<std::string, std::string>>;

// One request being answered: its message, the shared key material and the
// state kept per disk. Reading its children turns `ok` false at the first
// one that is missing or malformed; the answer is then kProxyErrBadValue.
struct Request {
    const std::string& message;
    const ProxyFault* fault;  // the scripted fault that shapes the answer, or null
    const KeyMaterial& keys;
    std::mutex& stateMutex;
    std::map<std::string, std::string>& states;
    bool ok = true;

    // A child that must be there.
    std::string Child(const char* name) { return Element(message, name, ok); }
    // A child that may be missing or empty.
    std::string Optional(const char* name) const {
        std::string value;
        ExtractElement(message, name, value);
        return value;
    }
    Bytes Hex(const std::string& text) {
        Bytes b;
        if (!ToBytes(text, b)) ok = false;
        return b;
    }
    Bytes HexChild(const char* name) { return Hex(Child(name)); }
    // A child holding "0000" + the 12-character disk number.
    std::string Disk(const char* name) { return DiskNumber(Child(name), ok); }
    unsigned char Num(const char* name) { return Number(Child(name), ok); }
    // A scripted answer value stands in for a code's check.
    bool Scripted() const { return fault && fault->kind == ProxyFaultKind::ElementValue; }

    std::string StateOf(const std::string& key) const {
        std::lock_guard<std::mutex> lock(stateMutex);
        auto it = states.find(key);
        return it == states.end() ? "0" : it->second;
    }
    void SetState(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(stateMutex);
        states[key] = value;
    }
};

// Each request kind's answer: 0 with the result elements, or the error
// number of the error element that answers it instead.
using RequestAnswer = std::uint32_t (*)(Request& r, Results& out);

std::uint32_t GetAuthRandom(Request& r, Results& out) {
    r.Child(gbk::kDiskNo);
    out = {{gbk::kRandom, FreshHex(8)}};
    return 0;
}

std::uint32_t InternalAuth(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const Bytes random = r.HexChild(gbk::kRandom);
    const Bytes answer = r.HexChild(gbk::kEncRandom);
    const unsigned char app = r.Num(gbk::kAuthType);
    if (!r.ok || random.size() < 8) return kProxyErrBadValue;
    const Bytes expect = r.keys.InternalAuthAnswer(dn, app, Bytes(random.begin(), random.begin() + 8));
    if (answer.size() < expect.size() || !std::equal(expect.begin(), expect.end(), answer.begin()))
        return kProxyErrAuthFailed;
    out = {{gbk::kInternalAuthResult, "00"}};
    return 0;
}

std::uint32_t ExternalAuth(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const Bytes factor = r.HexChild(gbk::kRandom);
    const unsigned char app = r.Num(gbk::kAuthType);
    const unsigned char keyType = r.Num(gbk::kKeyType);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kEncRandom, ToHex(r.keys.ExternalAuthAnswer(dn, app, keyType, factor))}};
    return 0;
}

std::uint32_t SafeCommand(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const Bytes factor = r.HexChild(gbk::kProcFactor);
    const unsigned char app = r.Num(gbk::kAuthType);
    const Bytes data = r.HexChild(gbk::kData);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kDataEncResult, ToHex(r.keys.WrapSafeCommand(dn, app, factor, data))}};
    return 0;
}

// Encryption and decryption are the same keyed stream; only the name of
// the result element differs.
std::uint32_t DataCipher(Request& r, Results& out, const char* resultName) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const std::string factor = r.Optional(gbk::kFactor);
    const Bytes data = r.HexChild(gbk::kData);
    const std::string keyId = r.Child(gbk::kKeyId);
    if (!r.ok) return kProxyErrBadValue;
    out = {{resultName, ToHex(r.keys.DataCipher(keyId, dn, factor, data))}};
    return 0;
}

std::uint32_t Encrypt(Request& r, Results& out) { return DataCipher(r, out, gbk::kDataEncResult); }
std::uint32_t Decrypt(Request& r, Results& out) { return DataCipher(r, out, gbk::kDataDecResult); }

std::uint32_t UpdateKey(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const std::string header = r.Child(gbk::kCmdHeader);
    std::string random = r.Child(gbk::kRandom);
    const std::string keyId = r.Child(gbk::kKeyId);
    const std::string systemId = r.Optional(gbk::kSystemId);
    const std::string factor = r.Optional(gbk::kFactor);
    // The disk's challenge followed by eight '0'.
    if (random.size() < 8 || random.compare(random.size() - 8, 8, "00000000") != 0) r.ok = false;
    if (r.ok) random.resize(random.size() - 8);
    const Bytes challenge = r.Hex(random);
    const Bytes head = r.Hex(header);
    if (!r.ok) return kProxyErrBadValue;
    const std::string ctx = keyId + "/" + systemId + "/" + factor;
    const Bytes cipher = r.keys.Derive(KeyPurpose::UpdateKey, dn, Bytes(ctx.begin(), ctx.end()), 16);
    Bytes body = head;
    body.insert(body.end(), cipher.begin(), cipher.end());
    out = {{gbk::kCmdHeader, header},
           {gbk::kKeyCipher, ToHex(cipher)},
           {gbk::kMac, ToHex(r.keys.UpdateKeyMac(dn, body, challenge))}};
    return 0;
}

// The long code's data opens, under the disk number and the invoice date,
// to the invoice's content; the answer is that content with bytes 8 and on
// XORed with the first 8, as the library unmasks it.
std::uint32_t VerifyLongCode(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const std::string date = r.Child(gbk::kIssueDate);
    std::string code = r.Child(gbk::kTaxCode);
    if (!r.ok || code.empty()) return kProxyErrBadValue;
    if (code.size() % 2) code.pop_back();  // the sealed part is at the front
    Bytes data, content;
    if ((!ToBytes(code, data) || !r.keys.OpenTaxCode(dn, date, data, content)) && !r.Scripted())
        return kProxyErrCodeRejected;
    for (std::size_t i = 8; i < content.size(); ++i) content[i] ^= content[i % 8];
    out = {{gbk::kAuthResult, ToHex(content)}};
    return 0;
}

// The plain text: a count byte k, the invoice's fields, k bytes 0x80. The
// short code's digits are a keyed value over the fields.
std::uint32_t VerifyShortCode(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const std::string date = r.Child(gbk::kIssueDate);
    const Bytes plain = r.HexChild(gbk::kInvoicePlain);
    const std::string code = r.Child(gbk::kTaxCode);
    if (!r.ok || code.empty() || plain.empty() || plain.size() < 1u + plain[0]) return kProxyErrBadValue;
    const std::size_t fields = plain.size() - plain[0];
    for (std::size_t i = fields; i < plain.size(); ++i)
        if (plain[i] != 0x80) return kProxyErrBadValue;
    if (!r.keys.ShortCodeMatches(dn, date, Bytes(plain.begin() + 1, plain.begin() + std::ptrdiff_t(fields)), code) &&
        !r.Scripted())
        return kProxyErrCodeRejected;
    out = {{gbk::kAuthResult, "00"}};
    return 0;
}

std::uint32_t Disperse(Request& r, Results& out) {
    r.Disk(gbk::kTransDiskNo);
    const std::string taxDisk = r.Disk(gbk::kTaxDiskNo);
    const Bytes clock = r.HexChild(gbk::kClockFactor);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kDisperseResult, ToHex(r.keys.Derive(KeyPurpose::DataEncrypt, taxDisk, clock, 16))}};
    return 0;
}

std::uint32_t QueryState(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kResult, r.StateOf(dn)}};
    return 0;
}

std::uint32_t ChangeState(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const unsigned char state = r.Num(gbk::kDiskState);
    if (!r.ok) return kProxyErrBadValue;
    r.SetState(dn, std::to_string(state));
    out = {{gbk::kResult, "00"}};
    return 0;
}

std::uint32_t ChangeJspState(Request& r, Results& out) {
    const std::string dn = r.Child(gbk::kDiskNoShort);  // no "0000" here
    r.Child(gbk::kTaxpayerNo);
    r.Child(gbk::kTaxOrg);
    const unsigned char state = r.Num(gbk::kState);
    if (!r.ok || dn.size() != 12) return kProxyErrBadValue;
    r.SetState("jsp:" + dn, std::to_string(state));
    out = {{gbk::kResult, "00"}};
    return 0;
}

// Operations 0 and 1: RTC invoice records under the factor, with an empty
// command word; others: a protected module frame under the module's random
// (the factor).
std::uint32_t ModuleSafeCommand(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const Bytes factor = r.HexChild(gbk::kFactor);
    const Bytes word = r.Hex(r.Optional(gbk::kCmdWord));
    const Bytes data = r.Hex(r.Optional(gbk::kData));
    const unsigned char operation = r.Num(gbk::kOpType);
    if (!r.ok) return kProxyErrBadValue;
    if (operation <= 1) {
        out = {{gbk::kDataEncResult, ToHex(r.keys.RtcInvoiceCipher(dn, factor, data))}};
        return 0;
    }
    if (data.size() > 56) return kProxyErrBadValue;
    out = {{gbk::kDataEncResult, ToHex(r.keys.RtcProtect(dn, factor, word, data))}};
    return 0;
}

std::uint32_t LoadKey(Request& r, Results& out) {
    const std::string dn = r.Disk(gbk::kDiskNo);
    const Bytes random = r.HexChild(gbk::kRandom);
    const Bytes word = r.HexChild(gbk::kCmdWord);
    const unsigned char keyId = r.Num(gbk::kKeyId);
    if (!r.ok) return kProxyErrBadValue;
    const Bytes rtcKey = r.keys.Derive(KeyPurpose::RtcModule, dn, Bytes{'k', keyId}, 56);
    const std::string frame = ToHex(r.keys.RtcProtect(dn, random, word, rtcKey));  // 5 + 56 bytes
    out = {{gbk::kCheckCode, frame.substr(0, 10)}, {gbk::kKeyCipher, frame.substr(10)}};
    return 0;
}

std::uint32_t UpdateInvoiceTypes(Request& r, Results& out) {
    r.Disk(gbk::kDiskNo);
    r.Child(gbk::kTaxpayerNo);
    r.Num(gbk::kOpType);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kOpResult, "00"}};
    return 0;
}

std::uint32_t RegisterCompanyType(Request& r, Results& out) {
    r.Child(gbk::kTaxpayerNo);
    r.Child(gbk::kCompType);
    r.Num(gbk::kOpType);
    if (!r.ok) return kProxyErrBadValue;
    out = {{gbk::kOpResult, "00"}};
    return 0;
}

struct RequestHandler {
    const char* request;  // the request element, as the client names it
    RequestAnswer answer;
};

const RequestHandler kRequestHandlers[] = {
    {gbk::kReqGetAuthRandom, GetAuthRandom},
    {gbk::kReqInternalAuth, InternalAuth},
    {gbk::kReqExternalAuth, ExternalAuth},
    {gbk::kReqSafeCommand, SafeCommand},
    {gbk::kReqEncrypt, Encrypt},
    {gbk::kReqDecrypt, Decrypt},
    {gbk::kReqUpdateKey, UpdateKey},
    {gbk::kReqVerifyLong, VerifyLongCode},
    {gbk::kReqVerifyShort, VerifyShortCode},
    {gbk::kReqDisperse, Disperse},
    {gbk::kReqQueryState, QueryState},
    {gbk::kReqChangeState, ChangeState},
    {gbk::kReqChangeJsp, ChangeJspState},
    {gbk::kReqModuleSafe, ModuleSafeCommand},
    {gbk::kReqLoadKey, LoadKey},
    {gbk::kReqUpdateInvoType, UpdateInvoiceTypes},
    {gbk::kReqRegCompType, RegisterCompanyType},
};

const RequestHandler* FindHandler(const std::string& root) {
    for (const RequestHandler& h : kRequestHandlers)
        if (root == h.request) return &h;
    return nullptr;
}

std::string CodeText(std::uint32_t code) {
    char t[16];
    std::snprintf(t, sizeof t, "%X", static_cast<unsigned>(code));
    return t;
}

}  // namespace

// Every message carries a verification value; the identification's is
// made with the new client random and no proxy random yet. 0 when it
// matches, else the error number.
std::uint32_t VirtualProxy::CheckVerifyValue(const Session& s, const std::string& root,
                                             const std::string& message) const {
    const std::size_t marker = message.find(kVerifyMarker);
    if (marker == std::string::npos || !keyReady_) return kProxyErrNotVerified;
    Session check = s;
    if (root == gbk::kClientIdentify) {
        bool ok = true;
        check.clientRandom = Element(message, gbk::kClientRand, ok);
        check.proxyRandom.clear();
        if (!ok || check.clientRandom.size() != 32) return kProxyErrBadValue;
    } else if (s.clientRandom.empty()) {
        return kProxyErrNotIdentified;
    }
    char v[33];
    ComputeVerifyValue(key_, check.clientRandom.c_str(), check.proxyRandom.c_str(), message.data(), marker, v);
    if (message.compare(marker + std::strlen(kVerifyMarker), 32, v) != 0) return kProxyErrNotVerified;
    return 0;
}

// The identification starts the session: the client's random, a fresh one
// of the proxy's.
std::string VirtualProxy::Identify(Session& s, const std::string& message, const ProxyFault* fault) {
    bool ok = true;
    s.clientRandom = Element(message, gbk::kClientRand, ok);
    s.proxyRandom = FreshHex(16);
    ++identifications_;
    Log("identify " + Element(message, gbk::kClientIp, ok));
    return Respond(s, "PROXYIDENTIFY", {{gbk::kProxyRand, s.proxyRandom}}, fault);
}

std::string VirtualProxy::Answer(Session& s, const std::string& message, int* delayMs) {
    if (delayMs) *delayMs = 0;
    const std::string root = RootName(message);
    ProxyFault fault;
    const bool faulty = TakeFault(root, fault);
    if (faulty) {
        switch (fault.kind) {
        case ProxyFaultKind::Drop:
            return "";
        case ProxyFaultKind::Replace:
            return fault.response;
        case ProxyFaultKind::ErrorElement:
            return ErrorAnswer(fault.errorText);
        case ProxyFaultKind::Slow:
            if (delayMs) *delayMs = fault.delayMs;
            break;
        default:
            break;
        }
    }
    // The faults left shape the answer itself.
    const ProxyFault* f = faulty && fault.kind != ProxyFaultKind::Slow ? &fault : nullptr;

    if (const std::uint32_t refused = CheckVerifyValue(s, root, message)) return ErrorAnswer(CodeText(refused));
    if (root == gbk::kClientIdentify) return Identify(s, message, f);

    const RequestHandler* handler = FindHandler(root);
    if (!handler) return ErrorAnswer(CodeText(kProxyErrUnknown));
    Request request{message, f, *keys_, mutex_, diskStates_};
    Results results;
    if (const std::uint32_t failed = handler->answer(request, results)) return ErrorAnswer(CodeText(failed));
    if (!request.ok) return ErrorAnswer(CodeText(kProxyErrBadValue));
    return Respond(s, root, results, f);
}

// ---------------------------------------------------------------- network

bool VirtualProxy::Start(const std::string& host, int port, std::string& error) {
    if (running_) {
        error = "proxy already running";
        return false;
    }
    if (!keyReady_) {
        error = "proxy: no key table";
        return false;
    }
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    if (!os::IsIpv4Loopback(h)) {
        error = "proxy: loopback IPv4 address required, got " + host;
        return false;
    }
    os::Socket fd = os::kNoSocket;
    if (!os::Listen(h, port, fd, port_, error)) {
        error = "proxy: " + error;
        return false;
    }
    host_ = h;
    listenFd_ = fd;
    running_ = true;
    acceptThread_ = std::thread([this, listener = listenFd_] { AcceptLoop(listener); });
    return true;
}

void VirtualProxy::Stop() {
    if (!running_.exchange(false)) return;
    // Shutting the listening socket down wakes the accept loop on POSIX
    // systems, closing it does on Windows. The loop works on its own copy of
    // the socket, so forgetting it here races with nothing.
    if (listenFd_ != os::kNoSocket) {
        os::Shutdown(listenFd_);
        os::Close(listenFd_);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    listenFd_ = os::kNoSocket;
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto& c : open_)
            if (c->fd != os::kNoSocket) os::Shutdown(c->fd);
        open.swap(open_);
    }
    stopped_.notify_all();
    for (auto& c : open)
        if (c->thread.joinable()) c->thread.join();
}

void VirtualProxy::AcceptLoop(std::intptr_t listener) {
    while (running_) {
        const os::Socket fd = os::Accept(listener);
        if (fd == os::kNoSocket) return;
        if (!running_) {
            os::Close(fd);
            return;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        ++connections_;
        std::lock_guard<std::mutex> lock(connMutex_);
        // Join the connections that have ended, so a long run keeps no threads.
        for (auto it = open_.begin(); it != open_.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable()) (*it)->thread.join();
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
        open_.push_back(c);
        c->thread = std::thread([this, c] { Serve(c); });
    }
}

void VirtualProxy::Serve(std::shared_ptr<Connection> c) {
    Session session;
    std::string pending;
    char buffer[65536];
    while (running_) {
        const long n = os::Receive(c->fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        if (pending.size() > kMaxRequest) break;
        const std::size_t end = pending.find(kOverMarker);
        if (end == std::string::npos) continue;
        const std::string message = pending.substr(0, end + std::strlen(kOverMarker));
        pending.erase(0, end + std::strlen(kOverMarker));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
        }
        int delayMs = 0;
        const std::string answer = responder_ ? responder_(session, message) : Answer(session, message, &delayMs);
        if (delayMs > 0) {
            // Stop ends the wait at once.
            std::unique_lock<std::mutex> lock(connMutex_);
            stopped_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return !running_; });
        }
        if (answer.empty()) break;  // dropped
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const long k = os::Send(c->fd, answer.data() + sent, answer.size() - sent);
            if (k <= 0) break;
            sent += static_cast<std::size_t>(k);
        }
        if (sent < answer.size()) break;
    }
    std::lock_guard<std::mutex> lock(connMutex_);
    os::Close(c->fd);
    c->fd = os::kNoSocket;
    c->done = true;
}

bool StartVirtualProxy(VirtualProxy& proxy, const std::string& hostPort, const std::string& keyFile,
                       std::string& error) {
    const std::size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        error = "--proxy wants 127.0.0.1:PORT, got " + hostPort;
        return false;
    }
    const std::string host = hostPort.substr(0, colon);
    const std::string portText = hostPort.substr(colon + 1);
    char* endp = nullptr;
    const long port = std::strtol(portText.c_str(), &endp, 10);
    if (portText.empty() || *endp != '\0' || port < 0 || port > 65535) {
        error = "--proxy wants 127.0.0.1:PORT, got " + hostPort;
        return false;
    }
    unsigned char table[kProxyKeyTableSize];
    if (keyFile.empty() || !LoadProxyKeyTableFile(keyFile, table)) {
        error = "--key-file: cannot read a proxy key table (256 hexadecimal digits) from '" + keyFile + "'";
        return false;
    }
    proxy.SetKeyTable(table);
    SecureWipe(table, sizeof table);
    return proxy.Start(host, static_cast<int>(port), error);
}

}  // namespace skp::emu
