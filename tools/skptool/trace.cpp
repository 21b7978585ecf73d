#include "trace.h"

#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "library.h"

namespace skptool {
namespace {

struct Entry {
    unsigned char opcode;
    const char* name;
    char direction;
};

// The device command catalogue of both generations (generation-2 opcodes are
// 0x80 and above).
const Entry kCommands[] = {
    {0x01, "open", 'r'}, {0x02, "close", 's'}, {0x03, "current status", 'r'}, {0x04, "clock", 'r'},
    {0x06, "read management record", 'r'}, {0x07, "get factor", 'r'}, {0x08, "read answer", 'r'},
    {0x09, "issue invoice", 's'}, {0x0A, "void invoice", 's'}, {0x0B, "record invoice", 's'},
    {0x0C, "query invoice section", 'r'}, {0x0E, "invoice detail request", 's'}, {0x0F, "get signature", 'r'},
    {0x10, "send control data", 's'}, {0x12, "check PIN", 's'}, {0x13, "modify PIN", 's'},
    {0x15, "invoice status", 's'}, {0x17, "update login information", 's'}, {0x18, "query current sum", 'r'},
    {0x1A, "external authentication", 's'}, {0x1B, "execute safe command", 's'}, {0x1D, "query space", 'r'},
    {0x1F, "query all invoice types", 'r'}, {0x21, "select invoice type", 's'},
    {0x22, "query current invoice template", 'r'}, {0x23, "select tax application", 's'},
    {0x27, "data encrypt or decrypt", 's'}, {0x28, "data-link read", 'r'}, {0x29, "data-link write", 's'},
    {0x2A, "last declaration date", 'r'}, {0x2B, "disk version", 'r'}, {0x2C, "receive distributed invoices", 's'},
    {0x2D, "return bought invoices", 's'}, {0x2E, "last returned invoices", 'r'},
    {0x2F, "invoice volume write / read", 'b'}, {0x38, "generate RSA key", 'r'}, {0x39, "get challenge", 'r'},
    {0x3A, "update key", 's'}, {0x3B, "RTC channel", 's'}, {0x3C, "internal authentication", 's'},
    {0x3D, "write SKP declaration", 's'}, {0x3E, "read SKP declaration index", 'r'},
    {0x3F, "read SKP declaration data", 'r'},
    {0x81, "open", 'r'}, {0x82, "close", 's'}, {0x83, "current status", 'r'}, {0x84, "clock", 'r'},
    {0x86, "read management record", 'r'}, {0x87, "get factor", 'r'}, {0x88, "write declaration", 's'},
    {0x89, "read declaration index", 'r'}, {0x8A, "read declaration data", 'r'}, {0x8B, "read answer", 'r'},
    {0x8E, "read control data", 'r'}, {0x8F, "delete control data", 's'}, {0x90, "check PIN", 's'},
    {0x91, "modify PIN", 's'}, {0x93, "external authentication", 's'}, {0x94, "execute safe command", 's'},
    {0x95, "read SKP data index", 'r'}, {0x96, "query space", 'r'}, {0x97, "update login information", 's'},
    {0x98, "select tax application", 's'}, {0x9A, "data encrypt or decrypt", 's'}, {0x9B, "data-link read", 'r'},
    {0x9C, "data-link write", 's'}, {0x9D, "distributed-invoice query", 'r'},
    {0xA0, "distributed-invoice hand-out", 's'}, {0xA1, "last distributed invoice", 'r'},
    {0xA2, "request returned invoices", 's'}, {0xA3, "revoke distributed invoices", 's'},
    {0xAA, "disk version", 'r'}, {0xB9, "get challenge", 'r'}, {0xBA, "update key", 's'},
    {0xBB, "RTC channel", 's'}, {0xBC, "internal authentication", 's'},
};

// The proxy's messages are GBK; shown as UTF-8 where the C library can
// convert them, else as they stand.
std::string FromGbk(const std::string& in) {
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii) return in;
    iconv_t cd = ::iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return in;
    out.resize(out.size() - dstLeft);
    return out;
}

struct Line {
    std::string stamp;   // "YYYY-MM-DD HH:MM:SS"
    std::string thread;  // 8 hexadecimal digits
    std::string title, text;
};

bool Digits(const std::string& s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS tttttttt title : text"
bool ParseLine(const std::string& s, Line& out) {
    if (s.size() < 32 || !Digits(s, 0, 4) || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != ' ' || s[28] != ' ')
        return false;
    for (std::size_t i = 20; i < 28; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    const std::size_t sep = s.find(" : ", 28);
    if (sep == std::string::npos) return false;
    out.stamp = s.substr(0, 19);
    out.thread = s.substr(20, 8);
    out.title = sep >= 29 ? s.substr(29, sep - 29) : std::string();
    out.text = s.substr(sep + 3);
    return true;
}

struct Request {
    Line start;
    std::string handle, cmd, send, recv, ret;
    bool hasSend = false, hasRecv = false, hasRet = false;
};

std::string DataNote(const std::string& hex) {
    if (!hex.empty() && hex.find_first_not_of('*') == std::string::npos)
        return std::to_string(hex.size() / 2) + " bytes, masked";
    std::string n = std::to_string(hex.size() / 2) + " bytes";
    if (hex.size() >= 4096) n += " (the log keeps the first 2048)";
    return n;
}

void Report(const Request& r, std::ostream& out, bool withData, TraceSummary& sum) {
    ++sum.requests;
    std::string head = r.start.stamp + " " + r.start.thread + "  ";
    if (r.cmd.size() < 4) {
        out << head << "request without a command block\n";
        return;
    }
    const unsigned op = unsigned(std::strtoul(r.cmd.substr(2, 2).c_str(), nullptr, 16));
    const CommandInfo info = LookUpCommand(static_cast<unsigned char>(op));
    char opText[8];
    std::snprintf(opText, sizeof opText, "0x%02X", op);
    std::string what = info.name ? std::string(info.name) : std::string("unknown command");
    std::string gen = info.generation ? "gen " + std::to_string(info.generation) : "gen ?";
    char dir = info.direction;
    if (dir == 'b' || dir == '?') dir = r.hasSend ? 's' : r.hasRecv ? 'r' : dir;
    if (info.direction == 'b' && dir == 's') what = "invoice volume write";
    if (info.direction == 'b' && dir == 'r') what = "invoice volume read";
    std::string direction = dir == 's' ? "send" : dir == 'r' ? "receive" : "send or receive";
    std::string params;
    if (r.cmd.size() >= 32) params = " A=" + r.cmd.substr(4, 2) + " B=" + r.cmd.substr(30, 2);
    std::string data;
    if (r.hasSend) data = ", sent " + DataNote(r.send);
    if (r.hasRecv) data = ", received " + DataNote(r.recv);
    std::string result = "no result logged";
    if (r.hasRet) {
        const unsigned v = unsigned(std::strtoul(r.ret.c_str(), nullptr, 16));
        const std::string m = StatusMeaning(v);
        result = r.ret + (m.empty() ? std::string(": status word") : ": " + m);
        // 0xD200 ends a chunked read and 0xD201 continues a long write.
        if (v != 0 && v != 0xD200 && v != 0xD201) ++sum.failed;
    }
    out << head << gen << "  " << what << " (" << opText << ")  " << direction << params << data << "  -> " << result
        << "\n";
    if (withData) {
        out << "    cmd  " << r.cmd << "\n";
        if (r.hasSend) out << "    send " << r.send << "\n";
        if (r.hasRecv) out << "    recv " << r.recv << "\n";
    }
}

}  // namespace

CommandInfo LookUpCommand(unsigned char opcode) {
    for (const Entry& e : kCommands)
        if (e.opcode == opcode) return {e.name, opcode >= 0x80 ? 2 : 1, e.direction};
    return {nullptr, opcode >= 0x80 ? 2 : 1, '?'};
}

TraceSummary AnnotateLog(std::istream& log, std::ostream& out, bool withData) {
    TraceSummary sum;
    std::string raw;
    bool inRequest = false;
    Request req;
    Line line;
    std::string pending;  // a proxy entry whose text may continue on the next lines
    auto flushPending = [&]() {
        if (!pending.empty()) out << FromGbk(pending) << "\n";
        pending.clear();
    };
    while (std::getline(log, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!ParseLine(raw, line)) {
            // The proxy's XML messages span several lines.
            if (!pending.empty()) {
                if (pending.size() < 400) pending += " " + raw;
            } else if (!raw.empty()) {
                ++sum.otherLines;
            }
            continue;
        }
        flushPending();
        const std::string& t = line.title;
        if (t.find("SCSI PROC START") != std::string::npos) {
            if (inRequest) Report(req, out, withData, sum);
            req = Request{};
            req.start = line;
            inRequest = true;
        } else if (t.find("SCSI PROC  END") != std::string::npos) {
            if (inRequest) Report(req, out, withData, sum);
            inRequest = false;
        } else if (inRequest && t == "hdev") {
            req.handle = line.text;
        } else if (inRequest && t == "cmd ") {
            req.cmd = line.text;
        } else if (inRequest && t == "send") {
            req.send = line.text;
            req.hasSend = true;
        } else if (inRequest && t == "recv") {
            req.recv = line.text;
            req.hasRecv = true;
        } else if (inRequest && t == "ret ") {
            req.ret = line.text;
            req.hasRet = true;
        } else if (t == "this dll make datetime is") {
            out << line.stamp << " " << line.thread << "  disk opened by the library built " << line.text << "\n";
        } else if (t == "xml") {
            pending = line.stamp + " " + line.thread + "  proxy message: " + line.text;
        } else if (t == "clientrand" || t == "proxyrand" || t == "verify") {
            out << line.stamp << " " << line.thread << "  proxy " << t << " " << line.text << "\n";
        } else if (!t.empty() && t.find_first_not_of('-') == std::string::npos) {
            out << line.stamp << " " << line.thread << "  proxy exchange (" << line.text << ")\n";
        } else {
            out << line.stamp << " " << line.thread << "  " << t << " : " << line.text << "\n";
        }
    }
    flushPending();
    if (inRequest) Report(req, out, withData, sum);
    return sum;
}

}  // namespace skptool
