#include "text/hex_text.h"
#include "crypto/wipe.h"
#include "proxy/virtual_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/platform.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"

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
    int fd = -1;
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
    const ProxyFault* f = faulty && fault.kind != ProxyFaultKind::Slow ? &fault : nullptr;
    auto error = [&](std::uint32_t code) {
        char t[16];
        std::snprintf(t, sizeof t, "%X", static_cast<unsigned>(code));
        return ErrorAnswer(t);
    };

    // Every message carries a verification value; the identification's is
    // made with the new client random and no proxy random yet.
    const std::size_t marker = message.find(kVerifyMarker);
    if (marker == std::string::npos || !keyReady_) return error(kProxyErrNotVerified);
    Session check = s;
    bool ok = true;
    if (root == gbk::kClientIdentify) {
        check.clientRandom = Element(message, gbk::kClientRand, ok);
        check.proxyRandom.clear();
        if (!ok || check.clientRandom.size() != 32) return error(kProxyErrBadValue);
    } else if (s.clientRandom.empty()) {
        return error(kProxyErrNotIdentified);
    }
    char v[33];
    ComputeVerifyValue(key_, check.clientRandom.c_str(), check.proxyRandom.c_str(), message.data(), marker, v);
    if (message.compare(marker + std::strlen(kVerifyMarker), 32, v) != 0) return error(kProxyErrNotVerified);

    if (root == gbk::kClientIdentify) {
        s.clientRandom = check.clientRandom;
        s.proxyRandom = FreshHex(16);
        ++identifications_;
        Log("identify " + Element(message, gbk::kClientIp, ok));
        return Respond(s, "PROXYIDENTIFY", {{gbk::kProxyRand, s.proxyRandom}}, f);
    }

    const KeyMaterial& keys = *keys_;
    auto child = [&](const char* name) { return Element(message, name, ok); };
    auto bytes = [&](const std::string& hex) {
        Bytes b;
        if (!ToBytes(hex, b)) ok = false;
        return b;
    };
    std::vector<std::pair<std::string, std::string>> results;

    if (root == gbk::kReqGetAuthRandom) {
        child(gbk::kDiskNo);
        results = {{gbk::kRandom, FreshHex(8)}};
    } else if (root == gbk::kReqInternalAuth) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const Bytes random = bytes(child(gbk::kRandom));
        const Bytes answer = bytes(child(gbk::kEncRandom));
        const unsigned char app = Number(child(gbk::kAuthType), ok);
        if (!ok || random.size() < 8) return error(kProxyErrBadValue);
        const Bytes expect = keys.InternalAuthAnswer(dn, app, Bytes(random.begin(), random.begin() + 8));
        if (answer.size() < expect.size() || !std::equal(expect.begin(), expect.end(), answer.begin()))
            return error(kProxyErrAuthFailed);
        results = {{gbk::kInternalAuthResult, "00"}};
    } else if (root == gbk::kReqExternalAuth) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const Bytes factor = bytes(child(gbk::kRandom));
        const unsigned char app = Number(child(gbk::kAuthType), ok);
        const unsigned char keyType = Number(child(gbk::kKeyType), ok);
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kEncRandom, ToHex(keys.ExternalAuthAnswer(dn, app, keyType, factor))}};
    } else if (root == gbk::kReqSafeCommand) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const Bytes factor = bytes(child(gbk::kProcFactor));
        const unsigned char app = Number(child(gbk::kAuthType), ok);
        const Bytes data = bytes(child(gbk::kData));
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kDataEncResult, ToHex(keys.WrapSafeCommand(dn, app, factor, data))}};
    } else if (root == gbk::kReqEncrypt || root == gbk::kReqDecrypt) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        std::string factor;
        ExtractElement(message, gbk::kFactor, factor);  // may be empty
        const Bytes data = bytes(child(gbk::kData));
        const std::string keyId = child(gbk::kKeyId);
        if (!ok) return error(kProxyErrBadValue);
        const std::string out = ToHex(keys.DataCipher(keyId, dn, factor, data));
        results = {{root == gbk::kReqEncrypt ? gbk::kDataEncResult : gbk::kDataDecResult, out}};
    } else if (root == gbk::kReqUpdateKey) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const std::string header = child(gbk::kCmdHeader);
        std::string random = child(gbk::kRandom);
        const std::string keyId = child(gbk::kKeyId);
        std::string systemId, factor;
        ExtractElement(message, gbk::kSystemId, systemId);
        ExtractElement(message, gbk::kFactor, factor);
        // The disk's challenge followed by eight '0'.
        if (random.size() < 8 || random.compare(random.size() - 8, 8, "00000000") != 0) ok = false;
        if (ok) random.resize(random.size() - 8);
        const Bytes challenge = bytes(random);
        const Bytes head = bytes(header);
        if (!ok) return error(kProxyErrBadValue);
        const std::string ctx = keyId + "/" + systemId + "/" + factor;
        const Bytes cipher = keys.Derive(KeyPurpose::UpdateKey, dn, Bytes(ctx.begin(), ctx.end()), 16);
        Bytes body = head;
        body.insert(body.end(), cipher.begin(), cipher.end());
        results = {{gbk::kCmdHeader, header},
                   {gbk::kKeyCipher, ToHex(cipher)},
                   {gbk::kMac, ToHex(keys.UpdateKeyMac(dn, body, challenge))}};
    } else if (root == gbk::kReqVerifyLong) {
        // The long code's data opens, under the disk number and the invoice
        // date, to the invoice's content; the answer is that content with
        // bytes 8 and on XORed with the first 8, as the library unmasks it.
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const std::string date = child(gbk::kIssueDate);
        std::string code = child(gbk::kTaxCode);
        if (!ok || code.empty()) return error(kProxyErrBadValue);
        if (code.size() % 2) code.pop_back();  // the sealed part is at the front
        Bytes data, content;
        // A scripted answer value stands in for the content, checked or not.
        const bool scripted = f && f->kind == ProxyFaultKind::ElementValue;
        if ((!ToBytes(code, data) || !keys.OpenTaxCode(dn, date, data, content)) && !scripted)
            return error(kProxyErrCodeRejected);
        for (std::size_t i = 8; i < content.size(); ++i) content[i] ^= content[i % 8];
        results = {{gbk::kAuthResult, ToHex(content)}};
    } else if (root == gbk::kReqVerifyShort) {
        // The plain text: a count byte k, the invoice's fields, k bytes 0x80.
        // The short code's digits are a keyed value over the fields.
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const std::string date = child(gbk::kIssueDate);
        const Bytes plain = bytes(child(gbk::kInvoicePlain));
        const std::string code = child(gbk::kTaxCode);
        if (!ok || code.empty() || plain.empty() || plain.size() < 1u + plain[0]) return error(kProxyErrBadValue);
        const std::size_t fields = plain.size() - plain[0];
        for (std::size_t i = fields; i < plain.size(); ++i)
            if (plain[i] != 0x80) return error(kProxyErrBadValue);
        const bool scripted = f && f->kind == ProxyFaultKind::ElementValue;
        if (!keys.ShortCodeMatches(dn, date, Bytes(plain.begin() + 1, plain.begin() + std::ptrdiff_t(fields)), code) &&
            !scripted)
            return error(kProxyErrCodeRejected);
        results = {{gbk::kAuthResult, "00"}};
    } else if (root == gbk::kReqDisperse) {
        DiskNumber(child(gbk::kTransDiskNo), ok);
        const std::string taxDisk = DiskNumber(child(gbk::kTaxDiskNo), ok);
        const Bytes clock = bytes(child(gbk::kClockFactor));
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kDisperseResult, ToHex(keys.Derive(KeyPurpose::DataEncrypt, taxDisk, clock, 16))}};
    } else if (root == gbk::kReqQueryState) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kResult, DiskState(dn)}};
    } else if (root == gbk::kReqChangeState) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const unsigned char state = Number(child(gbk::kDiskState), ok);
        if (!ok) return error(kProxyErrBadValue);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            diskStates_[dn] = std::to_string(state);
        }
        results = {{gbk::kResult, "00"}};
    } else if (root == gbk::kReqChangeJsp) {
        const std::string dn = child(gbk::kDiskNoShort);  // no "0000" here
        child(gbk::kTaxpayerNo);
        child(gbk::kTaxOrg);
        const unsigned char state = Number(child(gbk::kState), ok);
        if (!ok || dn.size() != 12) return error(kProxyErrBadValue);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            diskStates_["jsp:" + dn] = std::to_string(state);
        }
        results = {{gbk::kResult, "00"}};
    } else if (root == gbk::kReqModuleSafe) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const Bytes factor = bytes(child(gbk::kFactor));
        // The RTC invoice records (types 0 and 1) come with an empty command word.
        std::string wordText;
        ExtractElement(message, gbk::kCmdWord, wordText);
        const Bytes word = bytes(wordText);
        Bytes data;
        std::string dataText;
        ExtractElement(message, gbk::kData, dataText);
        data = bytes(dataText);
        const unsigned char operation = Number(child(gbk::kOpType), ok);
        if (!ok) return error(kProxyErrBadValue);
        // Types 0 and 1: RTC invoice records under the factor; others: a
        // protected module frame under the module's random (the factor).
        if (operation <= 1) {
            results = {{gbk::kDataEncResult, ToHex(keys.RtcInvoiceCipher(dn, factor, data))}};
        } else {
            if (data.size() > 56) return error(kProxyErrBadValue);
            results = {{gbk::kDataEncResult, ToHex(keys.RtcProtect(dn, factor, word, data))}};
        }
    } else if (root == gbk::kReqLoadKey) {
        const std::string dn = DiskNumber(child(gbk::kDiskNo), ok);
        const Bytes random = bytes(child(gbk::kRandom));
        const Bytes word = bytes(child(gbk::kCmdWord));
        const unsigned char keyId = Number(child(gbk::kKeyId), ok);
        if (!ok) return error(kProxyErrBadValue);
        const Bytes rtcKey = keys.Derive(KeyPurpose::RtcModule, dn, Bytes{'k', keyId}, 56);
        const std::string frame = ToHex(keys.RtcProtect(dn, random, word, rtcKey));  // 5 + 56 bytes
        results = {{gbk::kCheckCode, frame.substr(0, 10)}, {gbk::kKeyCipher, frame.substr(10)}};
    } else if (root == gbk::kReqUpdateInvoType) {
        DiskNumber(child(gbk::kDiskNo), ok);
        child(gbk::kTaxpayerNo);
        Number(child(gbk::kOpType), ok);
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kOpResult, "00"}};
    } else if (root == gbk::kReqRegCompType) {
        child(gbk::kTaxpayerNo);
        child(gbk::kCompType);
        Number(child(gbk::kOpType), ok);
        if (!ok) return error(kProxyErrBadValue);
        results = {{gbk::kOpResult, "00"}};
    } else {
        return error(kProxyErrUnknown);
    }
    if (!ok) return error(kProxyErrBadValue);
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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    if (inet_pton(AF_INET, h.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        error = "proxy: loopback IPv4 address required, got " + host;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("proxy: socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0) {
        error = std::string("proxy: bind/listen ") + h + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    host_ = h;
    listenFd_ = fd;
    running_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void VirtualProxy::Stop() {
    if (!running_.exchange(false)) return;
    if (listenFd_ >= 0) {
        ::shutdown(static_cast<int>(listenFd_), SHUT_RDWR);
        ::close(static_cast<int>(listenFd_));
        listenFd_ = -1;
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto& c : open_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        open.swap(open_);
    }
    for (auto& c : open)
        if (c->thread.joinable()) c->thread.join();
}

void VirtualProxy::AcceptLoop() {
    while (running_) {
        const int fd = ::accept4(static_cast<int>(listenFd_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (!running_) {
            ::close(fd);
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
        const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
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
        const std::string answer = Answer(session, message, &delayMs);
        if (delayMs > 0) {
            // Sleep in small steps so that Stop is not held up.
            for (int waited = 0; waited < delayMs && running_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (answer.empty()) break;  // dropped
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t k = ::send(c->fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (k <= 0) break;
            sent += static_cast<std::size_t>(k);
        }
        if (sent < answer.size()) break;
    }
    std::lock_guard<std::mutex> lock(connMutex_);
    ::close(c->fd);
    c->fd = -1;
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
