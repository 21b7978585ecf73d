#include "replay/replay_mode.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace skp::emu::replay {

bool ReplayMode::Load(const ReplayOptions& options, std::string& error) {
    Window w;
    if ((!options.from.empty() && !ParseTimeBound(options.from, w.from)) ||
        (!options.to.empty() && !ParseTimeBound(options.to, w.to))) {
        error = "--from and --to take HH:MM:SS or \"YYYY-MM-DD HH:MM:SS\"";
        return false;
    }
    w.generation = options.generation;
    // A folder or a FIFO is refused before it is opened: reading would fail
    // as "no log" or wait for a writer.
    std::error_code ec;
    if (std::filesystem::exists(options.file, ec) && !std::filesystem::is_regular_file(options.file, ec)) {
        error = "the log " + options.file + " is not a regular file";
        return false;
    }
    std::ifstream in(options.file, std::ios::binary);
    if (!in) {
        error = "cannot read the log " + options.file;
        return false;
    }
    ReplayLog log;
    if (!ParseReplayLog(in, log)) {
        error = options.file + " is not a diagnostic log of the library (no line of its form)";
        return false;
    }
    std::vector<LogCommand> part = Select(log, w);
    generations_.clear();
    for (const LogCommand& c : part)
        if (c.ReachesDisk() && std::find(generations_.begin(), generations_.end(), c.generation) == generations_.end())
            generations_.push_back(c.generation);
    std::sort(generations_.begin(), generations_.end());
    if (generations_.empty()) {
        error = "the log " + options.file + " holds no command" + (part.empty() ? "" : " that reached a disk") +
                " in the part asked for";
        return false;
    }
    replay_ = std::make_unique<LogReplay>(std::move(part));
    for (const LogProxyMessage& m : log.proxy)
        if (InWindow(m.stamp, w)) proxyMessages_.push_back(m);
    return true;
}

void ReplayMode::AttachProxy(VirtualProxy& proxy) {
    proxy_ = std::make_unique<ProxyReplay>(proxyMessages_, *replay_);
    proxy_->Attach(proxy);
}

std::string ReplayMode::Summary() const {
    if (!replay_) return "";
    if (!proxy_) return replay_->Summary();
    return replay_->Summary(std::to_string(proxy_->Replayed()) + " of " + std::to_string(proxy_->Total()) +
                            " proxy exchanges");
}

bool ReplayMode::Clean() const {
    return replay_ && replay_->Done() && (!proxy_ || proxy_->Replayed() == proxy_->Total());
}

std::vector<int> ReplayMode::Generations() const { return generations_; }

void ReplayMode::Attach(BridgeServer& server, std::function<void(const std::string&)> print) {
    LogReplay* replay = replay_.get();
    replay->OnDivergence(print);
    server.SetExecutor([replay, print](VirtualTaxDisk& disk, const unsigned char* block, std::size_t blockLength,
                                       bool receive, const Bytes& data, std::size_t capacity) {
        Reply r = replay->Serve(disk.State().generation, block, blockLength, receive, data, capacity);
        if (replay->Done() && print)
            print("replay: every logged command replayed (" + std::to_string(replay->Total()) + ")");
        return r;
    });
}

}  // namespace skp::emu::replay
