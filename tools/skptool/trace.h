// `skptool trace`: the library's diagnostic log, one request per line, with
// each command's name, generation and direction and the result's meaning.
#pragma once

#include <iosfwd>
#include <string>

namespace skptool {

struct CommandInfo {
    const char* name = nullptr;  // nullptr: not in the catalogue
    int generation = 0;          // 1 or 2
    char direction = '?';        // 's' send, 'r' receive, 'b' both (0x2F)
};
CommandInfo LookUpCommand(unsigned char opcode);

struct TraceSummary {
    unsigned requests = 0, failed = 0, otherLines = 0;
};

// Annotates the log text; withData also prints the data fields; plan (skptool
// replay) starts each request with the log's line number, which a replay's
// divergence names.
TraceSummary AnnotateLog(std::istream& log, std::ostream& out, bool withData, bool plan = false);

// What `skp-emulator --replay` would serve from the log: the commands that
// reach each disk, those it leaves out, the proxy exchanges, and what the log
// lacks for a faithful replay.
void PrintReplayPlan(std::istream& log, std::ostream& out);

}  // namespace skptool
