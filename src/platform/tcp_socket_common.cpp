// The parts of TcpSocket that need no system call of their own: whole
// transfers as loops over Send and Receive.
#include <chrono>

#include "platform/platform.h"

namespace skp::platform {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TcpSocket::SetDeadline(int msFromNow) {
    // 0 is "no deadline": a clock that happens to read 0 moves it by 1 ms.
    const std::int64_t at = SteadyMs() + (msFromNow > 0 ? msFromNow : 0);
    deadline_ = at != 0 ? at : 1;
}

void TcpSocket::ClearDeadline() { deadline_ = 0; }

int TcpSocket::BoundedWait(int ms) const {
    if (deadline_ == 0) return ms;
    const std::int64_t left = deadline_ - SteadyMs();
    if (left <= 0) return 0;
    if (ms > 0 && ms < left) return ms;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

bool TcpSocket::ArmTimeouts() {
    // A time-out set earlier may be this much shorter than the one wanted
    // now before it is set again: a quick exchange then sets nothing.
    constexpr int kSlackMs = 2;
    int wanted = ioTimeoutMs_ > 0 ? ioTimeoutMs_ : 0;
    if (deadline_ != 0) {
        wanted = BoundedWait(ioTimeoutMs_);
        if (wanted == 0) return false;
    }
    const bool tooLong = armedMs_ == 0 ? wanted != 0 : (wanted != 0 && armedMs_ > wanted);
    const bool tooShort = armedMs_ != 0 && (wanted == 0 || armedMs_ < wanted - kSlackMs);
    if (!tooLong && !tooShort) return true;
    if (!SetTimeouts(wanted)) return false;
    armedMs_ = wanted;
    return true;
}

bool TcpSocket::SendAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const long n = Send(p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpSocket::ReceiveAll(void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const long n = Receive(p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace skp::platform
