#include "replay/log_replay.h"

#include <algorithm>
#include <cstring>

#include "text/hex_text.h"

namespace skp::emu::replay {
namespace {

constexpr std::uint32_t kControlFailed = 3, kTooLong = 4;  // the transport codes a disk run gives

std::string DescribeIncoming(const unsigned char* block, std::size_t blockLength, bool receive, const Bytes& data,
                             std::size_t capacity) {
    std::string s = HexString(block, blockLength);
    if (receive) return s + " receive into " + std::to_string(capacity);
    return s + " send " + std::to_string(data.size()) + " bytes";
}

// Why the command that came is not the logged one; "" when it is.
std::string Difference(const LogCommand& c, const unsigned char* block, std::size_t blockLength, bool receive,
                       const Bytes& data, std::size_t capacity) {
    if (c.block.size() != blockLength || !std::equal(c.block.begin(), c.block.end(), block))
        return "the command block differs";
    if (c.receive != receive) return "the direction differs";
    if (receive) {
        if (c.hasCapacity && c.capacity != capacity) return "the capacity differs";
        return "";
    }
    if (c.sendWhole ? data.size() != c.sendLength : data.size() < c.sent.size())
        return "the data length differs";
    // Masked data are never compared; a cut line compares what it holds.
    if (!c.sendMasked && !std::equal(c.sent.begin(), c.sent.end(), data.begin())) {
        const auto at = std::mismatch(c.sent.begin(), c.sent.end(), data.begin()).first - c.sent.begin();
        return "the data sent differ from byte " + std::to_string(at);
    }
    return "";
}

}  // namespace

std::string Divergence::Line() const {
    std::string s = "replay: divergence at log line " + std::to_string(line) + ": expected " + expected +
                    ", received " + received;
    if (!why.empty()) s += " (" + why + ")";
    return s;
}

LogReplay::LogReplay(std::vector<LogCommand> commands) : commands_(std::move(commands)) {
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        // A request the library refused itself never reached the disk.
        if (!commands_[i].ReachesDisk()) continue;
        next_[commands_[i].generation].push_back(i);
        ++total_;
    }
}

Reply LogReplay::Answer(const LogCommand& c) const {
    Reply r;
    if (c.result == kControlFailed || c.result > 0xFFFF) {
        r.transportFailure = true;
        return r;
    }
    if (c.result == kTooLong) {
        // An answer longer than the capacity, as the disk gave it (a log's
        // length is taken up to a bound, whatever the file says).
        constexpr std::size_t kLongest = std::size_t(1) << 24;
        const std::size_t over = c.capacity < kLongest ? c.capacity + 1 : kLongest;
        r.data = c.answer;
        r.data.resize(std::min(std::max(c.wanted, over), kLongest));
        return r;
    }
    r.status = static_cast<std::uint16_t>(c.result);
    if (c.receive) r.data = c.answer;
    return r;
}

Reply LogReplay::Stop(Divergence d) {
    d.happened = true;
    first_ = d;
    if (report_) report_(first_.Line());
    Reply r;
    r.transportFailure = true;
    return r;
}

void LogReplay::Diverge(Divergence d) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_.happened) Stop(std::move(d));
}

Reply LogReplay::Serve(int generation, const unsigned char* block, std::size_t blockLength, bool receive,
                       const Bytes& data, std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_.happened) {
        Reply r;
        r.transportFailure = true;
        return r;
    }
    auto& queue = next_[generation];
    Divergence d;
    d.received = DescribeIncoming(block, blockLength, receive, data, capacity);
    if (queue.empty()) {
        // The line after which the log holds nothing more for this disk.
        std::size_t last = 0;
        for (const LogCommand& c : commands_)
            if (c.generation == generation) last = std::max(last, c.retLine ? c.retLine : c.line);
        d.line = last;
        d.expected = "nothing (the log holds no further command for generation " + std::to_string(generation) + ")";
        return Stop(d);
    }
    const LogCommand& c = commands_[queue.front()];
    const std::string why = Difference(c, block, blockLength, receive, data, capacity);
    if (!why.empty()) {
        d.line = c.line;
        d.expected = Describe(c) + (c.call.empty() ? "" : " of " + c.call);
        d.why = why;
        return Stop(d);
    }
    queue.pop_front();
    ++replayed_;
    return Answer(c);
}

std::size_t LogReplay::Replayed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replayed_;
}

bool LogReplay::Done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replayed_ == total_ && !first_.happened;
}

Divergence LogReplay::First() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

std::string LogReplay::Summary(const std::string& proxy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s = "replay: replayed " + std::to_string(replayed_) + " of " + std::to_string(total_) + " commands" +
                    (proxy.empty() ? "" : " and " + proxy) + "; ";
    if (!first_.happened) return s + "no divergence";
    // The divergence's own line, "replay: " left off.
    return s + "first " + first_.Line().substr(sizeof "replay: " - 1);
}

}  // namespace skp::emu::replay
