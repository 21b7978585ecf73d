#include "replay/proxy_replay.h"

#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"

namespace skp::emu::replay {
namespace {

// As the library sends a message: ASCII letters upper-cased, byte by byte.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string BeforeVerify(const std::string& message) {
    const std::size_t at = message.find(kVerifyMarker);
    return at == std::string::npos ? message : message.substr(0, at);
}

// The request with the values a new run draws afresh left out.
std::string Comparable(const std::string& text) {
    std::string s = Upper(BeforeVerify(text));
    for (const char* name : {"TAG", gbk::kClientRand, gbk::kClientIp}) {
        const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
        const std::size_t a = s.find(open);
        if (a == std::string::npos) continue;
        const std::size_t b = s.find(close, a + open.size());
        if (b != std::string::npos) s.erase(a + open.size(), b - a - open.size());
    }
    return s;
}

bool IsAnswer(const LogProxyMessage& m) { return m.reply || !m.peerVerify.empty(); }

}  // namespace

std::string RootElement(const std::string& message) {
    const std::size_t line = message.find("\r\n");
    if (line == std::string::npos) return "";
    const std::size_t open = message.find('<', line);
    const std::size_t close = open == std::string::npos ? open : message.find('>', open);
    if (close == std::string::npos) return "";
    return message.substr(open + 1, close - open - 1);
}

std::vector<ProxyExchange> PairProxyMessages(const std::vector<LogProxyMessage>& messages) {
    bool marked = false;
    for (const LogProxyMessage& m : messages) marked = marked || IsAnswer(m);
    std::vector<ProxyExchange> out;
    for (const LogProxyMessage& m : messages) {
        // Without the marks, requests and answers take turns.
        const bool answer = marked ? IsAnswer(m) : !out.empty() && !out.back().answer;
        if (!answer) {
            out.push_back({&m, nullptr});
        } else if (!out.empty() && !out.back().answer) {
            out.back().answer = &m;
        }
    }
    return out;
}

ProxyReplay::ProxyReplay(std::vector<LogProxyMessage> messages, LogReplay& stop)
    : messages_(std::move(messages)), exchanges_(PairProxyMessages(messages_)), stop_(stop) {}

void ProxyReplay::Attach(VirtualProxy& proxy) {
    proxy.SetResponder([this, &proxy](VirtualProxy::Session& session, const std::string& message) {
        return Answer(proxy, session, message);
    });
}

std::string ProxyReplay::Answer(VirtualProxy& proxy, VirtualProxy::Session& session, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.First().happened) return "";
    Divergence d;
    d.received = "proxy request <" + RootElement(message) + ">";
    if (next_ >= exchanges_.size()) {
        d.line = messages_.empty() ? 0 : messages_.back().line;
        d.expected = "nothing (the log holds no further proxy request)";
        stop_.Diverge(d);
        return "";
    }
    const ProxyExchange& x = exchanges_[next_];
    if (Comparable(x.request->text) != Comparable(message)) {
        d.line = x.request->line;
        d.expected = "proxy request <" + RootElement(x.request->text) + ">";
        d.why = "the request differs";
        stop_.Diverge(d);
        return "";
    }
    ++next_;
    if (RootElement(message) == gbk::kClientIdentify) {
        std::string random;
        ExtractElement(message, gbk::kClientRand, random);
        session.clientRandom = random;
        session.proxyRandom.clear();
    }
    if (!x.answer) return "";  // the log's request had no answer: the connection ends
    if (x.answer->reply) return x.answer->text;
    // The proxy random the answer was verified under is the log's.
    session.proxyRandom = x.answer->proxyRandom;
    std::string verify = proxy.VerifyValue(session, x.answer->text);
    // An answer whose value did not match in the log does not match now.
    if (!x.answer->peerVerify.empty() && x.answer->peerVerify != x.answer->verify) verify = x.answer->peerVerify;
    return x.answer->text + kVerifyMarker + verify + ">\r\n" + kOverMarker;
}

std::size_t ProxyReplay::Replayed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

}  // namespace skp::emu::replay
