// skp-emulator --replay LOG: the virtual disks answer from a library's log
// (replay_log.h, log_replay.h) instead of their own state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "proxy/virtual_proxy.h"
#include "replay/log_replay.h"
#include "replay/proxy_replay.h"

namespace skp::emu::replay {

struct ReplayOptions {
    std::string file;
    std::string from, to;  // as given (ParseTimeBound forms)
    int generation = 0;    // 0: both
};

class ReplayMode {
public:
    // Reads the log and takes the part asked for. false with error when the
    // file cannot be read, is no log, or the part holds no command.
    bool Load(const ReplayOptions& options, std::string& error);
    // The generations the part holds commands of, in order.
    std::vector<int> Generations() const;
    // Every EXECUTE of the server is answered from the log; print gets the
    // divergence line, and "replay: every logged command replayed" when the
    // last one has been served.
    void Attach(BridgeServer& server, std::function<void(const std::string&)> print);
    // The virtual proxy answers from the log too (--proxy with --replay).
    void AttachProxy(VirtualProxy& proxy);
    std::size_t Commands() const { return replay_ ? replay_->Total() : 0; }
    // The proxy exchanges replayed (0 before AttachProxy).
    std::size_t ProxyExchanges() const { return proxy_ ? proxy_->Total() : 0; }
    std::string Summary() const;
    // Every command (and proxy exchange) served and no divergence.
    bool Clean() const;

private:
    std::unique_ptr<LogReplay> replay_;
    std::unique_ptr<ProxyReplay> proxy_;
    std::vector<LogProxyMessage> proxyMessages_;
    std::vector<int> generations_;
};

}  // namespace skp::emu::replay
