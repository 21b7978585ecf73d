// The connections of a server that serves each on a thread of its own (the
// disk bus bridge, the control API): finished ones are reaped as new ones
// come, so a long run does not pile them up, and Stop ends them together.
// A connection type has an os::Socket fd, a std::thread thread and a
// std::atomic<bool> done that its thread sets when it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "os/os.h"

namespace skp::emu {

template <class Connection>
class ConnectionSet {
public:
    // Reaps the finished connections, then starts serve(c) on a thread of
    // its own, unless most are open already: then false, and c is not kept.
    template <class Serve>
    bool Add(const std::shared_ptr<Connection>& c, Serve serve,
             std::size_t most = std::numeric_limits<std::size_t>::max()) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = list_.begin(); it != list_.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable()) (*it)->thread.join();
                os::Close((*it)->fd);
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
        if (list_.size() >= most) return false;
        list_.push_back(c);
        c->thread = std::thread([serve = std::move(serve), c] { serve(c); });
        return true;
    }

    // Shuts every connection down, waits for its thread and closes it.
    void StopAll() {
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.swap(list_);
        }
        for (auto& c : all) {
            os::Shutdown(c->fd);
            if (c->thread.joinable()) c->thread.join();
            os::Close(c->fd);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> list_;
};

// Stops a listening server's accept loop: shutting the listening socket
// down wakes the loop on POSIX systems, closing it does on Windows, so Stop
// waits for no poll interval (the loop works on its own copy of the
// socket). False when it was not running.
inline bool StopAccepting(std::atomic<bool>& running, os::Socket& listenFd, std::thread& acceptThread) {
    if (!running.exchange(false)) {
        if (acceptThread.joinable()) acceptThread.join();
        return false;
    }
    os::Shutdown(listenFd);
    os::Close(listenFd);
    if (acceptThread.joinable()) acceptThread.join();
    listenFd = os::kNoSocket;
    return true;
}

}  // namespace skp::emu
