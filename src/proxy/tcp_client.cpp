/*
 * Carries requests to the proxy over one socket and cuts the incoming byte stream into separate
 * answers. A caller connects, sends a text, then receives until FindAnswerEnd recognises the end
 * of the answer. An answer that stops at its verification line may still be followed by an end
 * marker, so tailPending_ and tailMatched_ carry the search for it from one ReceiveText call into
 * the next. Connecting or closing resets that search, which belongs to the old connection's
 * stream.
 */
#include "proxy/tcp_client.h"

#include <cstring>
#include <vector>

#include "crypto/wipe.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_codes.h"
#include "proxy/proxy_envelope.h"

namespace skp {

bool IsDottedIpv4(const char* text) {
    if (!text) return false;
    int parts = 0;
    const char* p = text;
    while (true) {
        int digits = 0, value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Stopping at a fourth digit keeps value at 999 or less, so a long run of digits
            // cannot overflow it.
            if (++digits > 3) return false;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (*p == '\0') return parts == 4;
        if (*p != '.' || parts == 4) return false;
        ++p;
    }
}

AnswerEnd FindAnswerEnd(const std::string& text) {
    // The end marker is looked for first: once it is in the text, no tail is left to expect in the
    // next answer.
    if (text.find(kOverMarker) != std::string::npos) return AnswerEnd::EndMarker;
    const std::size_t marker = text.find(kVerifyMarker);
    const std::size_t close = marker + std::strlen(kVerifyMarker) + 32;
    // close means nothing when the marker is absent, so marker is tested before close is used.
    // With the 17-character marker at 0, close is 49, so at least 50 characters must have arrived.
    if (marker != std::string::npos && close < text.size() && text[close] == '>') return AnswerEnd::Verify;
    std::string value;
    if (ExtractElement(text, gbk::kErr, value) == 0) return AnswerEnd::Error;
    return AnswerEnd::None;
}

CTcpClient::RequestScope::RequestScope(CTcpClient& client) : client_(client) {
    // A deadline already running belongs to an outer scope; owner_ stays false, so the destructor
    // leaves it running.
    if (client_.socket_.HasDeadline()) return;
    client_.socket_.SetDeadline(static_cast<int>(client_.requestDeadlineMs));
    owner_ = true;
}

CTcpClient::RequestScope::~RequestScope() {
    if (owner_) client_.socket_.ClearDeadline();
}

std::uint32_t CTcpClient::Connect(const char* address, int port) {
    // The old connection goes before the address is checked, so a malformed address also leaves
    // the client disconnected.
    socket_.Close();
    tailPending_ = false;
    if (!IsDottedIpv4(address)) return kProxyConnectFailed;
    if (!socket_.Connect(address, port & 0xFFFF, static_cast<int>(connectWaitMs),
                         static_cast<int>(timeoutMs), static_cast<int>(socketBufferSize))) {
        socket_.Close();
        return kProxyConnectFailed;
    }
    return kProxyOk;
}

std::uint32_t CTcpClient::CloseSocket() {
    socket_.Close();
    tailPending_ = false;
    return 0;
}

std::uint32_t CTcpClient::SendText(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
    }
    std::size_t sent = 0;
    while (sent < length) {
        // One call may take only part of the text; the loop goes on from the first unsent byte.
        const long n = socket_.Send(text + sent, length - sent);
        if (n <= 0) return kProxySendFailed;
        sent += static_cast<std::size_t>(n);
    }
    return kProxyOk;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void CTcpClient::StartTail(const std::string& text, std::size_t from) {
    // What followed the verification line in the same read is already part
    // of this answer; only the rest of the marker is still to come.
    tailPending_ = true;
    tailMatched_ = 0;
    const std::size_t length = std::strlen(kOverMarker);
    // If the text runs out first, the partial match is kept: after a read ending in "<!--",
    // tailMatched_ is 4 and the next read must go on with "OVER-->".
    for (std::size_t i = from; i < text.size(); ++i) {
        if (tailMatched_ == 0 && IsBlank(text[i])) continue;
        if (text[i] != kOverMarker[tailMatched_] || ++tailMatched_ == length) {
            tailPending_ = false;
            return;
        }
    }
}

void CTcpClient::SkipTail(const char*& p, std::size_t& n, std::string& held) {
    const std::size_t length = std::strlen(kOverMarker);
    while (tailPending_ && n > 0) {
        const char c = *p;
        if (tailMatched_ == 0 && IsBlank(c)) {
            ++p;
            --n;
            continue;
        }
        if (c != kOverMarker[tailMatched_]) {
            // Not the marker after all: what was held back starts the answer.
            tailPending_ = false;
            return;
        }
        held.push_back(c);
        ++p;
        --n;
        if (++tailMatched_ == length) {
            held.clear();
            tailPending_ = false;
        }
    }
}

std::uint32_t CTcpClient::ReceiveText(std::string& text, std::size_t capacity, bool* connectionDone) {
    constexpr std::size_t kBlock = 65536;
    // One read buffer, made at the first answer and kept; what the reads
    // of this answer left in it is wiped on every way out.
    if (!block_) block_.reset(new char[kBlock]);
    struct Wipe {
        char* block;
        std::size_t used = 0;
        ~Wipe() { SecureWipe(block, used); }
    } wipe{block_.get()};
    char* const block = block_.get();
    text.clear();
    if (connectionDone) *connectionDone = false;
    std::string held;  // characters that may be the end marker of the last answer
    while (true) {
        const long n = socket_.Receive(block, kBlock);
        if (n < 0) return kProxyReceiveFailed;
        // Keeps the largest read, not the last: after reads of 1000 and 200 bytes, 1000 bytes of
        // the block still need wiping.
        if (static_cast<std::size_t>(n) > wipe.used) wipe.used = static_cast<std::size_t>(n);
        // A close by the peer counts as success, so the text may be empty or cut short and the
        // caller has to judge it.
        if (n == 0) {
            tailPending_ = false;
            if (connectionDone) *connectionDone = true;
            return kProxyOk;
        }
        const char* p = block;
        std::size_t k = static_cast<std::size_t>(n);
        const std::size_t before = text.size();
        if (tailPending_) {
            SkipTail(p, k, held);
            // The read held only white space or a part of the marker; held keeps that part until a
            // later read decides.
            if (tailPending_) continue;
            text += held;
            held.clear();
        }
        if (text.size() + k + 1 > capacity) return kProxyResponseTooLong;
        text.append(p, k);
        // Every way an answer ends closes with '>'.
        if (text.find('>', before) == std::string::npos) continue;
        switch (FindAnswerEnd(text)) {
        case AnswerEnd::None:
            continue;
        case AnswerEnd::EndMarker:
            return kProxyOk;
        case AnswerEnd::Verify:
            // The 33 steps over the 32 characters and the closing '>'.
            StartTail(text, text.find(kVerifyMarker) + std::strlen(kVerifyMarker) + 33);
            return kProxyOk;
        case AnswerEnd::Error:
            // Whatever else of this answer is on its way would begin the
            // next one; the next request connects anew.
            if (connectionDone) *connectionDone = true;
            return kProxyOk;
        }
    }
}

}  // namespace skp
