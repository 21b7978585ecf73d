// The virtual disk side of a replay: answers each command from the log, in
// the log's order per disk, with the logged answer and status, as long as
// the command is the one the log holds next. The first command that differs
// stops the replay: it and every later one fail as a transfer does (the
// library's code 3).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "replay/replay_log.h"
#include "virtual_disk.h"

namespace skp::emu::replay {

struct Divergence {
    bool happened = false;
    std::size_t line = 0;      // the log's line of the command expected (0: the log had none left)
    std::string expected;      // Describe() of the logged command, or "nothing"
    std::string received;      // the same for the command that came
    std::string why;           // "the command block differs", ...
    std::string Line() const;  // the one line printed
};

class LogReplay {
public:
    explicit LogReplay(std::vector<LogCommand> commands);

    // One command that reached a disk of that generation.
    Reply Serve(int generation, const unsigned char* block, std::size_t blockLength, bool receive,
                const Bytes& data, std::size_t capacity);

    // Stops the replay from outside (the proxy's side); the first one counts.
    void Diverge(Divergence d);

    // Called with Divergence::Line() once, when the replay stops.
    void OnDivergence(std::function<void(const std::string&)> report) { report_ = std::move(report); }

    std::size_t Replayed() const;
    std::size_t Total() const { return total_; }
    bool Done() const;  // every logged command was served
    Divergence First() const;
    // "replay: replayed 57 of 57 commands; no divergence" / "...; first
    // divergence at log line N: ..."; proxy: "and 6 of 6 proxy exchanges"
    // after the commands when given.
    std::string Summary(const std::string& proxy = "") const;

private:
    Reply Answer(const LogCommand& c) const;
    Reply Stop(Divergence d);

    mutable std::mutex mutex_;
    std::vector<LogCommand> commands_;
    std::map<int, std::deque<std::size_t>> next_;  // per generation, the commands left
    std::size_t total_ = 0, replayed_ = 0;
    Divergence first_;
    std::function<void(const std::string&)> report_;
};

}  // namespace skp::emu::replay
