// The reader of a library log for skp-emulator --replay and skptool replay:
// a customer's log file, outside input. Whatever it holds, every command read
// from it is served back by the replay as the log's own next command, and
// the proxy messages pair up without a pointer outside them.
//
// Input: the log text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replay/log_replay.h"
#include "replay/proxy_replay.h"
#include "replay/replay_log.h"

using namespace skp::emu::replay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const std::uint8_t*>("")), size));
    ReplayLog log;
    if (!ParseReplayLog(in, log)) return 0;
    const auto commands = Select(log, Window{});
    LogReplay replay(commands);
    for (const LogCommand& c : commands) {
        if (!c.ReachesDisk()) continue;
        skp::emu::Bytes sent = c.sent;
        if (c.sendWhole && !c.sendMasked) sent.resize(c.sendLength);
        if (c.sendMasked) sent.assign(c.sendLength, '*');
        replay.Serve(c.generation, c.block.data(), c.block.size(), c.receive, sent, c.capacity);
        (void)Describe(c);
    }
    if (!replay.Done()) std::abort();
    for (const ProxyExchange& x : PairProxyMessages(log.proxy)) {
        if (!x.request) std::abort();
        (void)RootElement(x.request->text);
    }
    return 0;
}
