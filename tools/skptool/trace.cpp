/*
 * Turns the library's log into readable lines and sums up what a replay of it would serve.
 * AnnotateLog splits each line with ParseLine, gathers the fields between a start and an end line
 * in one Request, and hands that to Report, which prints it and updates the summary. Command names
 * come from LookUpCommand, over a table built once from the catalogue. PrintReplayPlan works apart
 * from this, on the result of ParseReplayLog. AnnotateLog reads its stream to the end, so a plan
 * from the same stream needs it rewound first.
 */
#include "trace.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "device/command_catalogue.h"
#include "library.h"
#include "os.h"
#include "replay/proxy_replay.h"
#include "replay/replay_log.h"

using namespace skp;

namespace skptool {
namespace {

// A command's name, generation and direction as the trace shows them, from
// the device command catalogue. An opcode served in both directions (invoice
// volume write and read) gets one name for both, "invoice volume write /
// read", and direction 'b'.
struct Named {
    std::string name;
    int generation = 0;
    char direction = '?';
};

// "x y write" and "x y read" -> "x y write / read": the words both share
// are said once.
std::string BothNames(const std::string& first, const std::string& second) {
    // Only whole words are shared: this is the position after the last space in the common start.
    // For invoice volume write and invoice volume read it is 15, which leaves read; without a
    // common space the second name is kept in full.
    std::size_t shared = 0;
    for (std::size_t i = 0; i < first.size() && i < second.size() && first[i] == second[i]; ++i)
        if (first[i] == ' ') shared = i + 1;
    return first + " / " + second.substr(shared);
}

const std::array<Named, 256>& CatalogueNames() {
    static const std::array<Named, 256> names = [] {
        std::array<Named, 256> t{};
        for (const CommandRow& row : kCommandCatalogue) {
            for (int generation = 1; generation <= 2; ++generation) {
                // An opcode indexes the table directly, so each value other than kNoOpcode must
                // lie in 0 to 255.
                const int opcode = row.opcode[generation - 1];
                if (opcode == kNoOpcode) continue;
                Named& n = t[static_cast<std::size_t>(opcode)];
                // The first row to use an opcode sets its name and generation; a later one extends
                // the name and turns the direction to 'b', and the generation stays.
                if (n.name.empty()) {
                    n.name = row.name;
                    n.generation = generation;
                    n.direction = row.direction == CommandDirection::Send ? 's' : 'r';
                } else {
                    n.name = BothNames(n.name, row.name);
                    n.direction = 'b';
                }
            }
        }
        return t;
    }();
    return names;
}

// The proxy's messages are GBK; shown as UTF-8 where the C library can
// convert them, else as they stand.
std::string FromGbk(const std::string& in) {
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii) return in;
    return os::GbkToUtf8(in);
}

struct Line {
    std::string stamp;   // "YYYY-MM-DD HH:MM:SS"
    std::string thread;  // 8 hexadecimal digits
    std::string title, text;
};

// The caller must make sure that at + n lies within the string.
bool Digits(const std::string& s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS tttttttt title : text"
bool ParseLine(const std::string& s, Line& out) {
    // The length test comes first because the fixed positions rely on it: stamp in 0 to 18, thread
    // in 20 to 27, title from 29. Of the stamp, only the year's digits and the separators are
    // checked.
    if (s.size() < 32 || !Digits(s, 0, 4) || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != ' ' || s[28] != ' ')
        return false;
    for (std::size_t i = 20; i < 28; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    const std::size_t sep = s.find(" : ", 28);
    if (sep == std::string::npos) return false;
    out.stamp = s.substr(0, 19);
    out.thread = s.substr(20, 8);
    // The search starts at the space at 28, so an empty title can give sep 28, and sep - 29 would
    // then wrap around. Trailing spaces stay in the title, which is why AnnotateLog compares with
    // "cmd " and "ret ".
    out.title = sep >= 29 ? s.substr(29, sep - 29) : std::string();
    out.text = s.substr(sep + 3);
    return true;
}

struct Request {
    Line start;
    std::string handle, cmd, send, recv, ret, capacity, wanted, sendLength;
    bool hasSend = false, hasRecv = false, hasRet = false;
    bool whole = false;  // the log's completing lines are there: nothing was cut
    std::size_t line = 0;
};

std::string DataNote(const std::string& hex, bool whole) {
    // Two digits stand for one byte, so **** is 2 bytes, masked. Empty text would pass the
    // asterisk search too, hence the test for it.
    if (!hex.empty() && hex.find_first_not_of('*') == std::string::npos)
        return std::to_string(hex.size() / 2) + " bytes, masked";
    std::string n = std::to_string(hex.size() / 2) + " bytes";
    if (hex.size() >= 4096 && !whole) n += " (the log keeps the first 2048)";
    return n;
}

void Report(const Request& r, std::ostream& out, bool withData, bool plan, TraceSummary& sum) {
    ++sum.requests;
    std::string head = r.start.stamp + " " + r.start.thread + "  ";
    if (plan) head = "line " + std::to_string(r.line) + "  " + head;
    // The opcode is the second byte, digits 2 and 3, so fewer than 4 digits leave nothing to look
    // up. The request has already been counted.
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
    // When the catalogue can't settle the direction, the logged data does. An opcode with both
    // directions then gets the name of the matching row; with no data it keeps the joined name and
    // "send or receive".
    if (dir == 'b' || dir == '?') dir = r.hasSend ? 's' : r.hasRecv ? 'r' : dir;
    if (info.direction == 'b' && (dir == 's' || dir == 'r')) {
        const CommandRow* row = FindCommand(info.generation, static_cast<unsigned char>(op),
                                            dir == 's' ? CommandDirection::Send : CommandDirection::Receive);
        if (row) what = row->name;
    }
    std::string direction = dir == 's' ? "send" : dir == 'r' ? "receive" : "send or receive";
    std::string params;
    // A is byte 2 and B is byte 15 of the command block, so 16 bytes, or 32 digits, must be there.
    if (r.cmd.size() >= 32) params = " A=" + r.cmd.substr(4, 2) + " B=" + r.cmd.substr(30, 2);
    std::string data;
    if (r.hasSend) {
        data = ", sent ";
        data += r.sendLength.empty() ? DataNote(r.send, r.whole)
                                     : r.sendLength + " bytes (the log keeps the first 2048)";
    }
    if (plan && !r.capacity.empty()) data += ", room for " + r.capacity;
    if (r.hasRecv) data += ", received " + DataNote(r.recv, r.whole);
    if (!r.wanted.empty()) data += ", the disk wanted to return " + r.wanted;
    std::string result = "no result logged";
    if (r.hasRet) {
        const unsigned v = unsigned(std::strtoul(r.ret.c_str(), nullptr, 16));
        const std::string m = StatusMeaning(v);
        result = r.ret + (m.empty() ? std::string(": status word") : ": " + m);
        // 0xD200 ends a chunked read and 0xD201 continues a long write.
        if (v != 0 && v != 0xD200 && v != 0xD201) ++sum.failed;
        // The library's own refusal: nothing went out, a replay expects nothing.
        if (plan && v == 2) result += " (not replayed: it never reached the disk)";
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
    const Named& n = CatalogueNames()[opcode];
    // An unknown opcode gets its generation from its top bit: 0x7F gives 1, 0x80 gives 2. The null
    // name marks it as unlisted.
    if (n.name.empty()) return {nullptr, opcode >= 0x80 ? 2 : 1, '?'};
    return {n.name.c_str(), n.generation, n.direction};
}

TraceSummary AnnotateLog(std::istream& log, std::ostream& out, bool withData, bool plan) {
    TraceSummary sum;
    std::size_t number = 0;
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
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!ParseLine(raw, line)) {
            // The proxy's XML messages span several lines.
            if (!pending.empty()) {
                // The size is tested before the append, so the last part may run past 400; later
                // parts are dropped without being counted as other lines.
                if (pending.size() < 400) pending += " " + raw;
            } else if (!raw.empty()) {
                ++sum.otherLines;
            }
            continue;
        }
        flushPending();
        const std::string& t = line.title;
        if (t.find("SCSI PROC START") != std::string::npos) {
            // A request still open here had no end line; it is reported as far as it got rather
            // than lost.
            if (inRequest) Report(req, out, withData, plan, sum);
            req = Request{};
            req.start = line;
            inRequest = true;
        } else if (t.find("SCSI PROC  END") != std::string::npos) {
            // A request is printed at its end line, so other entries logged in between appear
            // before it.
            if (inRequest) Report(req, out, withData, plan, sum);
            inRequest = false;
        } else if (inRequest && t == "hdev") {
            // Outside a request this title and the field titles below fall through to the last
            // branch, which prints them as they stand.
            req.handle = line.text;
        } else if (inRequest && t == "cmd ") {
            req.cmd = line.text;
            req.line = number;
        } else if (inRequest && t == "send") {
            req.send = line.text;
            req.hasSend = true;
        } else if (inRequest && t == "recv") {
            req.recv = line.text;
            req.hasRecv = true;
        } else if (inRequest && t == "slen") {
            req.sendLength = line.text;
            req.whole = true;
        } else if (inRequest && t == "rcap") {
            req.capacity = line.text;
            req.whole = true;
        } else if (inRequest && t == "rcvx") {
            // A failed receive's answer has no "recv" line before it.
            req.recv += line.text;
            req.hasRecv = true;
        } else if (inRequest && t == "rlen") {
            req.wanted = line.text;
        } else if (inRequest && t == "ret ") {
            req.ret = line.text;
            req.hasRet = true;
        } else if (t == "this dll make datetime is") {
            out << line.stamp << " " << line.thread << "  disk opened by the library built " << line.text << "\n";
        } else if (t == "call") {
            out << line.stamp << " " << line.thread << "  export " << line.text << "\n";
        } else if (t == "open") {
            // The text is split at its first space: "1A4 E:" prints as E: (handle 1A4). Without a
            // space the whole text serves as both.
            const std::size_t sp = line.text.find(' ');
            out << line.stamp << " " << line.thread << "  opened " << line.text.substr(sp == std::string::npos ? 0 : sp + 1)
                << " (handle " << line.text.substr(0, sp) << ")\n";
        } else if (t == "xml" || t == "reply") {
            pending = line.stamp + " " + line.thread + (t == "xml" ? "  proxy message: " : "  proxy answer, not verified: ") +
                      line.text;
        } else if (t == "clientrand" || t == "proxyrand" || t == "verify" || t == "peerverify") {
            out << line.stamp << " " << line.thread << "  proxy " << t << " " << line.text << "\n";
        } else if (!t.empty() && t.find_first_not_of('-') == std::string::npos) {
            out << line.stamp << " " << line.thread << "  proxy exchange (" << line.text << ")\n";
        } else {
            out << line.stamp << " " << line.thread << "  " << t << " : " << line.text << "\n";
        }
    }
    // The log may stop in the middle of a message or a request, so both are written out here.
    flushPending();
    if (inRequest) Report(req, out, withData, plan, sum);
    return sum;
}

void PrintReplayPlan(std::istream& log, std::ostream& out) {
    using namespace skp::emu::replay;
    ReplayLog parsed;
    // A log that ParseReplayLog rejects prints nothing at all.
    if (!ParseReplayLog(log, parsed)) return;
    std::size_t reach[3] = {}, refused = 0, cut = 0, noCapacity = 0;
    for (const LogCommand& c : parsed.commands) {
        if (!c.ReachesDisk()) {
            ++refused;
            continue;
        }
        // Slots 1 and 2 count by generation and slot 0 stays unused; a generation other than 2
        // counts as 1.
        ++reach[c.generation == 2 ? 2 : 1];
        // Counted once per command, even when both its send and its answer were cut.
        if (!c.sendWhole || !c.answerWhole) ++cut;
        if (c.receive && !c.hasCapacity) ++noCapacity;
    }
    const auto exchanges = PairProxyMessages(parsed.proxy);
    std::size_t unanswered = 0;
    for (const ProxyExchange& x : exchanges) unanswered += x.answer ? 0 : 1;
    out << "replay plan: " << reach[1] + reach[2] << " commands reach the disks (generation 1: " << reach[1]
        << ", generation 2: " << reach[2] << ")";
    if (refused) out << ", " << refused << " refused by the library itself (not replayed)";
    out << "; " << exchanges.size() << " proxy exchanges";
    if (unanswered) out << " (" << unanswered << " without an answer: the replay closes the connection there)";
    out << "\n";
    if (!parsed.fullRecord)
        out << "replay plan: the log was written by a library that keeps only the first 2048 bytes of each data "
               "field and no receive capacity:";
    if (cut) out << " " << cut << " commands' data were cut (the replay serves what the log holds);";
    if (noCapacity && !parsed.fullRecord) out << " capacities are not compared";
    if (!parsed.fullRecord) out << "\n";
    out << "replay with: skp-emulator --bus 127.0.0.1:0 --replay LOG [--proxy 127.0.0.1:0 --key-file FILE] "
           "[--from TIME] [--to TIME] [--generation N]\n";
}

}  // namespace skptool
