#include "replay/replay_log.h"

#include <cctype>
#include <cstdlib>
#include <istream>

#include "device/command_catalogue.h"
#include "text/hex_text.h"

namespace skp::emu::replay {
namespace {

const char kStartTitle[] = "====================<< SCSI PROC START >>====================";
const char kEndTitle[] = "====================<< SCSI PROC  END  >>====================";
constexpr std::size_t kCutHexChars = 4096;  // a "send" / "recv" line cut at 2,048 bytes

struct Entry {
    std::string stamp, thread, title, text;
};

bool Digits(const std::string& s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD hh:mm:ss tttttttt title : text"
bool ParseEntry(const std::string& s, Entry& out) {
    if (s.size() < 32 || !Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
        s[10] != ' ' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' ||
        !Digits(s, 17, 2) || s[19] != ' ' || s[28] != ' ')
        return false;
    for (std::size_t i = 20; i < 28; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    const std::size_t sep = s.find(" : ", 29);
    if (sep == std::string::npos) return false;
    out.stamp = s.substr(0, 19);
    out.thread = s.substr(20, 8);
    out.title = s.substr(29, sep - 29);
    out.text = s.substr(sep + 3);
    return true;
}

bool IsHex(const std::string& s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsStars(const std::string& s) { return !s.empty() && s.find_first_not_of('*') == std::string::npos; }

void AppendHex(Bytes& out, const std::string& hex) {
    const std::size_t at = out.size();
    out.resize(at + hex.size() / 2);
    if (!hex.empty()) HexToBytes(hex.c_str(), hex.size(), out.data() + at);
}

int GenerationOfPath(const std::string& path) {
    std::string upper;
    for (char c : path) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("DVQ-02") != std::string::npos) return 2;
    if (upper.find("DVQ-01") != std::string::npos) return 1;
    return 0;
}

// A request being read: its lines may interleave with other threads' lines.
struct Pending {
    LogCommand c;
    std::string handle;
    bool haveCmd = false, haveSend = false, haveRecv = false, sawTail = false;
    std::size_t sendHexChars = 0, recvHexChars = 0;
};

class Reader {
public:
    explicit Reader(ReplayLog& out) : out_(out) {}

    void Line(std::string raw) {
        ++out_.lines;
        while (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Entry e;
        if (!ParseEntry(raw, e)) {
            // The proxy's messages span several lines.
            if (xml_) xml_->text += "\r\n" + raw;
            return;
        }
        ++out_.entries;
        xml_ = nullptr;
        Take(e);
    }

    void Finish() {
        for (auto& [thread, p] : pending_) Close(p);
        pending_.clear();
        for (LogCommand& c : out_.commands) {
            // Without the completing lines a line of exactly 2,048 bytes may
            // have been cut.
            if (!out_.fullRecord) {
                if (!c.receive && !c.sendMasked && c.sent.size() * 2 >= kCutHexChars) c.sendWhole = false;
                if (c.receive && c.answer.size() * 2 >= kCutHexChars) c.answerWhole = false;
            }
        }
    }

private:
    void Take(const Entry& e) {
        const std::string& t = e.title;
        if (t == kStartTitle) {
            auto it = pending_.find(e.thread);
            if (it != pending_.end()) Close(it->second);
            Pending& p = pending_[e.thread];
            p = Pending{};
            p.c.stamp = e.stamp;
            p.c.thread = e.thread;
            p.c.call = calls_[e.thread];
            return;
        }
        if (t == "call") {
            calls_[e.thread] = e.text;
            return;
        }
        if (t == "open") {
            out_.fullRecord = true;
            const std::size_t sp = e.text.find(' ');
            const int g = GenerationOfPath(sp == std::string::npos ? "" : e.text.substr(sp + 1));
            if (g) handles_[e.text.substr(0, sp)] = g;
            return;
        }
        if (ProxyEntry(e)) return;
        auto it = pending_.find(e.thread);
        if (it == pending_.end()) return;
        Pending& p = it->second;
        LogCommand& c = p.c;
        if (t == kEndTitle) {
            Close(p);
            pending_.erase(it);
        } else if (t == "hdev") {
            p.handle = e.text;
        } else if (t == "cmd ") {
            c.line = out_.lines;
            c.block.clear();
            if (IsHex(e.text)) AppendHex(c.block, e.text);
            p.haveCmd = true;
        } else if (t == "send") {
            c.receive = false;
            p.haveSend = true;
            c.sendMasked = IsStars(e.text);
            c.sendLength = e.text.size() / 2;
            if (!c.sendMasked && IsHex(e.text)) AppendHex(c.sent, e.text);
        } else if (t == "slen") {
            // The whole length; the bytes after the first 2,048 are not logged.
            p.sawTail = true;
            out_.fullRecord = true;
            c.sendLength = std::strtoul(e.text.c_str(), nullptr, 10);
        } else if (t == "rcap") {
            p.sawTail = true;
            out_.fullRecord = true;
            c.hasCapacity = true;
            c.capacity = std::strtoul(e.text.c_str(), nullptr, 10);
        } else if (t == "recv" || t == "rcvx") {
            if (IsHex(e.text)) AppendHex(c.answer, e.text);
            else c.answerWhole = false;
        } else if (t == "rlen") {
            c.wanted = std::strtoul(e.text.c_str(), nullptr, 10);
        } else if (t == "ret ") {
            c.hasResult = IsHex(e.text) && !e.text.empty();
            c.result = static_cast<std::uint32_t>(std::strtoul(e.text.c_str(), nullptr, 16));
            c.retLine = out_.lines;
        }
    }

    // The verification trace: a separator, "xml", "clientrand", "proxyrand",
    // "verify"; "peerverify" and "reply" complete it.
    bool ProxyEntry(const Entry& e) {
        const std::string& t = e.title;
        if (t.size() == 69 && t.find_first_not_of('-') == std::string::npos) return true;
        if (t == "xml" || t == "reply") {
            LogProxyMessage m;
            m.line = out_.lines;
            m.stamp = e.stamp;
            m.text = e.text;
            m.reply = t == "reply";
            out_.proxy.push_back(m);
            xml_ = &out_.proxy.back();
            return true;
        }
        if (t == "clientrand" || t == "proxyrand" || t == "verify" || t == "peerverify") {
            if (out_.proxy.empty()) return true;
            LogProxyMessage& m = out_.proxy.back();
            if (t == "clientrand") m.clientRandom = e.text;
            if (t == "proxyrand") m.proxyRandom = e.text;
            if (t == "verify") m.verify = e.text;
            if (t == "peerverify") m.peerVerify = e.text;
            return true;
        }
        return false;
    }

    void Close(Pending& p) {
        if (!p.haveCmd) return;
        LogCommand& c = p.c;
        // The catalogue tells the generation by the opcode; handles are the
        // process's (and a bridge connection's) own and may repeat, so the
        // opened path decides only for an opcode outside the catalogue.
        const int g = c.block.size() >= 2 ? GenerationOfOpcode(c.block[1]) : 0;
        if (g) {
            c.generation = g;
        } else if (auto h = handles_.find(p.handle); h != handles_.end()) {
            c.generation = h->second;
        } else if (c.block.size() >= 2) {
            c.generation = c.block[1] >= 0x80 ? 2 : 1;
        }
        out_.commands.push_back(c);
    }

    ReplayLog& out_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, std::string> calls_;     // thread -> export
    std::map<std::string, int> handles_;           // "hdev" text -> generation
    LogProxyMessage* xml_ = nullptr;
};

}  // namespace

bool ParseReplayLog(std::istream& in, ReplayLog& out) {
    out = ReplayLog{};
    Reader r(out);
    for (std::string raw; std::getline(in, raw);) r.Line(raw);
    r.Finish();
    return out.entries > 0;
}

bool ParseTimeBound(const std::string& text, std::string& bound) {
    std::string s = text;
    if (s.size() == 19 && s[10] == 'T') s[10] = ' ';
    const bool time = s.size() == 8 && Digits(s, 0, 2) && s[2] == ':' && Digits(s, 3, 2) && s[5] == ':' &&
                      Digits(s, 6, 2);
    const bool full = s.size() == 19 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' &&
                      Digits(s, 8, 2) && s[10] == ' ' && Digits(s, 11, 2) && s[13] == ':' && Digits(s, 14, 2) &&
                      s[16] == ':' && Digits(s, 17, 2);
    if (!time && !full) return false;
    bound = s;
    return true;
}

bool InWindow(const std::string& stamp, const Window& w) {
    auto key = [&](const std::string& bound) { return bound.size() == 8 ? stamp.substr(11) : stamp; };
    if (!w.from.empty() && key(w.from) < w.from) return false;
    if (!w.to.empty() && key(w.to) > w.to) return false;
    return true;
}

std::vector<LogCommand> Select(const ReplayLog& log, const Window& w) {
    std::vector<LogCommand> out;
    for (const LogCommand& c : log.commands)
        if ((w.generation == 0 || c.generation == w.generation) && InWindow(c.stamp, w)) out.push_back(c);
    return out;
}

std::string Describe(const LogCommand& c) {
    std::string s = HexString(c.block.data(), c.block.size());
    if (c.receive) {
        s += " receive";
        if (c.hasCapacity) s += " into " + std::to_string(c.capacity);
    } else {
        s += " send " + std::to_string(c.sendLength) + (c.sendWhole ? "" : "+") + " bytes";
        if (c.sendMasked) s += " (masked)";
    }
    return s;
}

}  // namespace skp::emu::replay
