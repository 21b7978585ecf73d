// A library's diagnostic log read back as a recording: every request of the
// transport (command block, direction, data sent, capacity, answer, result)
// and every proxy exchange, with the log's line numbers. The classic lines
// ("cmd ", "send", "recv", "ret ") are read with the lines that complete them
// ("rcap", "sndx", "rcvx", "rlen", "open", "call": log/trace_tail.h); a log
// written before those existed still reads, with what it lacks marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "key_material.h"

namespace skp::emu::replay {

// One request as the log holds it.
struct LogCommand {
    std::size_t line = 0;     // the line of its "cmd " entry (1-based)
    std::size_t retLine = 0;  // the line of its "ret " entry, 0 when none
    std::string stamp;        // "YYYY-MM-DD HH:MM:SS" of its first line
    std::string thread;
    std::string call;         // the export that sent it ("" when the log does not say)
    int generation = 1;
    Bytes block;
    bool receive = true;      // no "send" line: the receive direction
    // Send: the length, and the bytes where the log shows them (not masked).
    std::size_t sendLength = 0;
    bool sendMasked = false;
    bool sendWhole = true;    // the length sent is known (bytes past "send"'s 2,048 are not logged)
    Bytes sent;
    // Receive: the capacity when logged, the answer, the length of an
    // answer longer than the capacity (code 4).
    bool hasCapacity = false;
    std::size_t capacity = 0;
    Bytes answer;
    bool answerWhole = true;  // every byte received is in the log
    std::size_t wanted = 0;
    bool hasResult = false;
    std::uint32_t result = 0;

    // Code 2 is the library's own refusal: the request never went out.
    bool ReachesDisk() const { return hasResult && result != 2; }
};

// One proxy message as the verification trace holds it: the text that the
// verification value covers, and the randoms it was computed under.
struct LogProxyMessage {
    std::size_t line = 0;
    std::string stamp;
    std::string text;         // the message before its verification line
    std::string clientRandom, proxyRandom, verify;
    std::string peerVerify;   // a response: the value it carried ("" when not logged)
    bool reply = false;       // "reply": an answer that was not verified, whole
};

struct ReplayLog {
    std::vector<LogCommand> commands;
    std::vector<LogProxyMessage> proxy;
    std::size_t lines = 0;       // lines read
    std::size_t entries = 0;     // lines in the log's form
    bool fullRecord = false;     // the log has the completing lines (rcap, open, ...)
};

// false when not one line has the log's form.
bool ParseReplayLog(std::istream& in, ReplayLog& out);

// The part of a log to replay: from and to a time (inclusive; "HH:MM:SS"
// compares the time of day, "YYYY-MM-DD HH:MM:SS" the whole stamp) and one
// generation (0: both).
struct Window {
    std::string from, to;
    int generation = 0;
};
bool ParseTimeBound(const std::string& text, std::string& bound);
bool InWindow(const std::string& stamp, const Window& w);
std::vector<LogCommand> Select(const ReplayLog& log, const Window& w);

// "send 5000 bytes" / "receive into 65536" and the like, for messages.
std::string Describe(const LogCommand& c);

}  // namespace skp::emu::replay
