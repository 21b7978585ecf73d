// Where the client and the peer of a benchmark run: SKP_BENCH_CLIENT_CPU
// and SKP_BENCH_PEER_CPU name one CPU each (scripts/bench.sh sets them,
// under taskset). A thread inherits the CPUs of the thread that starts it,
// so a peer started between PinPeer and PinClient serves on the peer's CPU
// with every thread it starts later. Unset: the threads stay where the
// process was started.
#pragma once

#include <sched.h>

#include <cstdlib>

namespace skp::bench {

inline void PinCallingThread(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(value), &set);
    sched_setaffinity(0, sizeof set, &set);  // 0: the calling thread
}

// Runs start() on the peer's CPU, then moves the calling thread to the
// client's; returns what start() returned.
template <class Start>
auto StartPinnedPeer(Start&& start) {
    PinCallingThread("SKP_BENCH_PEER_CPU");
    auto peer = start();
    PinCallingThread("SKP_BENCH_CLIENT_CPU");
    return peer;
}

}  // namespace skp::bench
