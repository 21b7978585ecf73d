/*
 * Builds tagged text requests for the security proxy, sends them over one TCP connection and
 * accepts an answer only if its verification value matches. Exchange drives a request: it connects
 * and identifies first when there is no connection, then passes the text to Transfer and the
 * answer to CheckVerify. Identify must come first on a connection, because it sets the two randoms
 * that enter later verification values together with the key. Key, randoms, address and trace are
 * shared state under one recursive lock, which lets the public methods call each other.
 */
#include "crypto/wipe.h"
#include "proxy/proxy_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/skp_log.h"
#include "log/trace_tail.h"
#include "platform/platform.h"
#include "proxy/gbk_names.h"

namespace skp {

namespace {

// The proxy trace's folder: fixed on Windows; the transport's log folder on
// POSIX systems ("" selects it).
#if defined(_WIN32)
const char kTraceFolder[] = "C:\\_skplog";
#else
const char kTraceFolder[] = "";
#endif

const char kCrLf[] = "\r\n";

// The first line of each verification's trace: 69 dashes.
const char kTraceRule[] = "---------------------------------------------------------------------";
static_assert(sizeof kTraceRule == 70);

// Writes the value unescaped, so it must hold no '<' or '>'; Exchange checks its children with
// IsProxyText before they get here.
void AppendLine(std::string& text, const char* name, const std::string& value) {
    text += '<';
    text += name;
    text += '>';
    text += value;
    text += "</";
    text += name;
    text += '>';
    text += kCrLf;
}

// The proxy's error number: leading hexadecimal digits, as "%x" reads them.
// A text that does not begin with a digit, or the number 0, is no number.
std::uint32_t ErrorNumber(const std::string& value) {
    const char c = value.empty() ? '\0' : value[0];
    // strtoul itself would skip leading blanks and accept a sign; this test turns such texts away
    // first. "12G" still passes and reads as 0x12.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return kProxyBadErrorElement;
    const unsigned long n = std::strtoul(value.c_str(), nullptr, 16);
    const std::uint32_t code = static_cast<std::uint32_t>(n);
    // 0 would read as success to the caller, so an error element never yields it.
    return code == 0 ? kProxyBadErrorElement : code;
}

}  // namespace

// Comparing single bytes also works for GBK text: the second byte of a character is 0x40 or
// higher, above '<' (0x3C) and '>' (0x3E). Null is refused, an empty text accepted.
bool IsProxyText(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p; ++p)
        if (*p == '<' || *p == '>') return false;
    return true;
}

bool RandomHex(unsigned n, std::string& out) {
    out.clear();
    // 16 gives two groups, 32 characters; 8 gives 16 characters. Below 8 there are no groups, and
    // the result is an empty text with true.
    const unsigned groups = n / 8;
    for (unsigned g = 0; g < groups; ++g) {
        std::uint16_t draws[4];
        if (!skp::platform::StrongRandom(draws, sizeof draws)) {
            out.clear();
            return false;
        }
        std::uint64_t v = 0;
        // Each draw fills four hexadecimal digits, the first of them 0 to 7 because the top bit is
        // masked off. Draws 1, 2, 3, 4 give "0001000200030004".
        for (std::uint16_t d : draws) v = v * 65536 + (d & 0x7FFF);
        char text[17];
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
        out += text;
    }
    return true;
}

CProxyClient::~CProxyClient() { SecureWipe(key_, sizeof key_); }

bool CProxyClient::HasKey() const {
    const skp::platform::MutexGuard hold(lock_);
    return keyReady_;
}

bool CProxyClient::SetAddress(const char* address, int port) {
    const skp::platform::MutexGuard hold(lock_);
    port_ = port;
    const std::size_t length = address ? std::strlen(address) : 0;
    // 255 characters and the NUL just fit. A null address counts as empty and is accepted, and the
    // port is stored even when the address is refused.
    if (length >= sizeof address_) {
        address_[0] = '\0';
        return false;
    }
    if (length) std::memcpy(address_, address, length);
    address_[length] = '\0';
    return true;
}

void CProxyClient::SetKeyTable(const unsigned char* table) {
    const skp::platform::MutexGuard hold(lock_);
    if (!table) {
        SecureWipe(key_, sizeof key_);
        keyReady_ = false;
        return;
    }
    FoldProxyKey(table, key_);
    keyReady_ = true;
}

// Clears the randoms along with the connection, unlike CloseSocket alone, which Transfer uses
// while an answer still has to be verified.
std::uint32_t CProxyClient::Disconnect() {
    const skp::platform::MutexGuard hold(lock_);
    const std::uint32_t code = CloseSocket();
    clientRandom_[0] = '\0';
    proxyRandom_[0] = '\0';
    return code;
}

std::uint32_t CProxyClient::ConnectAndIdentify() {
    const skp::platform::MutexGuard hold(lock_);
    if (!keyReady_) return kProxyNoKey;
    const RequestScope scope(*this);
    const std::uint32_t code = Connect(address_, port_);
    if (code != 0) return code;
    const std::uint32_t id = Identify();
    // Left open, the connection would look ready to Exchange, which asks only IsConnected before
    // it sends. The caller gets the identification's code, not that of the disconnect.
    if (id != 0) Disconnect();
    return id;
}

// The value depends on the key and both randoms as they are at the time of the call, so these must
// be set before a message is verified.
std::string CProxyClient::ComputeVerify(const char* message, std::size_t length, bool flush) {
    const skp::platform::MutexGuard hold(lock_);
    char v[33];
    ComputeVerifyValue(key_, clientRandom_, proxyRandom_, message, length, v);
    trace_.Add(kTraceRule, "2");
    // The message up to its first NUL, as a text line holds it.
    const void* nul = message ? std::memchr(message, '\0', length) : nullptr;
    trace_.Add("xml", message, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - message) : length);
    trace_.Add("clientrand", clientRandom_);
    trace_.Add("proxyrand", proxyRandom_);
    trace_.Add("verify", v);
    if (flush) trace_.Flush(kTraceFolder);
    return v;
}

void CProxyClient::TraceReply(const std::string& response) {
    const skp::platform::MutexGuard hold(lock_);
    TraceProxyReply(response.c_str(), LogLines::Sink, &trace_);
    trace_.Flush(kTraceFolder);
}

std::uint32_t CProxyClient::CheckVerify(const std::string& response) {
    const skp::platform::MutexGuard hold(lock_);
    const std::size_t textLen = std::strlen(response.c_str());
    // The text before the marker is what the value covers, just as in a request; the 32 characters
    // after it are the value received.
    const std::size_t marker = std::string_view(response.c_str(), textLen).find(kVerifyMarker);
    if (marker == std::string_view::npos) {
        TraceReply(response);
        return kProxyElementMissing;
    }
    // The answer's verification trace and the value it carried: one write.
    const std::string v = ComputeVerify(response.c_str(), marker, false);
    const std::size_t at = marker + std::strlen(kVerifyMarker);
    TraceProxyPeerVerify(response.c_str() + at, textLen - at, LogLines::Sink, &trace_);
    trace_.Flush(kTraceFolder);
    // An answer cut off inside the value is refused, and the comparison is case-sensitive.
    if (textLen < at + 32 || response.compare(at, 32, v) != 0) return kProxyBadVerify;
    return kProxyOk;
}

std::uint32_t CProxyClient::Identify() {
    const skp::platform::MutexGuard hold(lock_);
    trace_.Begin();
    const std::string address = LocalAddress();
    std::string random, tag;
    if (!RandomHex(16, random) || !RandomHex(8, tag)) return kProxyNoRandom;
    std::memcpy(clientRandom_, random.c_str(), random.size() + 1);
    // The request is verified before the proxy has sent its random; one left from an earlier
    // connection would change the value.
    proxyRandom_[0] = '\0';

    std::string text;
    text.reserve(kProxySmallBuffer);
    text += kXmlLine;
    text += kCrLf;
    text += "<CLIENTIDENTIFY>\r\n";
    AppendLine(text, "TAG", tag);
    AppendLine(text, gbk::kClientIp, address);
    AppendLine(text, gbk::kClientRand, random);
    text += "</CLIENTIDENTIFY>\r\n";
    // Covers the text up to and including the closing element line; marker, value and end marker
    // are added afterwards.
    const std::string v = ComputeVerify(text.data(), text.size());
    text += kVerifyMarker;
    text += v;
    text += ">\r\n";
    text += kOverMarker;
    if (text.size() + 1 > kProxySmallBuffer) return kProxyRequestTooLong;

    std::string response;
    std::uint32_t code = Transfer(text, kProxySmallBuffer, response);
    if (code != 0) return code;

    std::string value;
    if (ExtractElement(response, gbk::kErr, value) == 0) {
        TraceReply(response);
        return ErrorNumber(value);
    }
    code = ExtractElement(response, gbk::kProxyRand, value);
    if (code != 0) return code;
    // At most 63 characters (32 bytes) of hexadecimal digits.
    if (value.size() >= sizeof proxyRandom_ || !IsHexText(value.data(), value.size()))
        return kProxyBadLength;
    // Must be stored before CheckVerify, since the answer's value is computed with both randoms.
    std::memcpy(proxyRandom_, value.c_str(), value.size() + 1);
    return CheckVerify(response);
}

std::uint32_t CProxyClient::Transfer(std::string& text, std::size_t capacity, std::string& response) {
    std::uint32_t code = SendText(text.data(), text.size());
    bool connectionDone = false;
    if (code == 0) code = ReceiveText(response, capacity, &connectionDone);
    // The request still fails (nothing is retried), but a connection whose
    // peer has gone, or whose answer may still arrive late (a time-out, an
    // answer too long to read whole), is closed: a late answer must never be
    // taken for the answer to the next request.
    if (code != 0) {
        Disconnect();
        return code;
    }
    // The randoms still serve this response's verification; the next
    // connection replaces them.
    if (connectionDone) CloseSocket();
    // Drops everything from the first NUL on, so later searches by length see the same text as
    // those that stop at a NUL.
    response.resize(std::strlen(response.c_str()));
    return kProxyOk;
}

std::uint32_t CProxyClient::Exchange(const char* element, const std::vector<Child>& children,
                                     std::size_t capacity, std::string& response) {
    const skp::platform::MutexGuard hold(lock_);
    trace_.Begin();
    response.clear();
    // The length comparison catches a NUL inside a value: IsProxyText stops there and would miss
    // what follows.
    for (const Child& c : children)
        if (!IsProxyText(c.value.c_str()) || c.value.size() != std::strlen(c.value.c_str()))
            return kProxyBadValue;
    if (!keyReady_) return kProxyNoKey;
    const RequestScope scope(*this);
    // An open connection is reused with its randoms; identification runs just once for each
    // connection.
    if (!IsConnected()) {
        const std::uint32_t code = ConnectAndIdentify();
        if (code != 0) return code;
    }
    std::string tag;
    if (!RandomHex(8, tag)) return kProxyNoRandom;

    std::string text;
    text.reserve(capacity);
    text += kXmlLine;
    text += kCrLf;
    text += '<';
    text += element;
    text += ">\r\n";
    AppendLine(text, "TAG", tag);
    for (const Child& c : children) AppendLine(text, c.name, c.value);
    text += "</";
    text += element;
    text += ">\r\n";
    // Refused rather than cut: the whole request must fit its buffer.
    if (text.size() + std::strlen(kVerifyMarker) + 32 + 3 + std::strlen(kOverMarker) + 1 > capacity)
        return kProxyRequestTooLong;
    // The size test above counted 32 for this value, 3 for the '>' and line end after it, and 1
    // for a NUL, so the additions below stay within capacity.
    const std::string v = ComputeVerify(text.data(), text.size());
    text += kVerifyMarker;
    text += v;
    text += ">\r\n";
    text += kOverMarker;

    const std::uint32_t code = Transfer(text, capacity, response);
    if (code != 0) return code;

    std::string value;
    if (ExtractElement(response, gbk::kErr, value) == 0) {
        TraceReply(response);
        return ErrorNumber(value);
    }
    return CheckVerify(response);
}

}  // namespace skp
