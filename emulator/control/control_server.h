// The emulator's control API (skp-emulator --control 127.0.0.1:PORT): HTTP
// with JSON bodies over loopback, for tests in any language and for the web
// console it serves at "/". It reads and steers the disks of a bridge
// server (state, invoices, plug and unplug, clock, PIN, stock, space, fault
// rules), the virtual proxy's faults, and streams what the disks serve as
// server-sent events. A change of what a disk stores goes to the disk's
// journal first when it keeps a state file (control/disk_action.h). The resources are described in emulator/README.md and
// served as an OpenAPI document at /openapi.json.
//
// Every request must carry the token (Authorization: Bearer, ?token= or the
// cookie that a page load with ?token= sets) and a Host header naming the
// address served; anything else is refused with 403 before it is looked at.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "control/http_server.h"
#include "proxy/virtual_proxy.h"

namespace skp::emu::control {

// A fresh token: 32 bytes from the system's random source as 64 lower-case
// hexadecimal characters; empty when there is no random source.
std::string MakeToken();
// The token of a token file: its first line without the line end; false
// with error when it is missing, shorter than 16 characters or holds
// anything but printable ASCII other than spaces.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// The events of the stream, kept for late readers (the last kKeptEvents).
class EventHub {
public:
    static constexpr std::size_t kKeptEvents = 2000;
    // Adds one event (a JSON object's text without "seq"); returns its seq.
    std::uint64_t Publish(const std::string& type, const std::string& jsonFields);
    // The events after `after`, waiting up to timeoutMs for one when there
    // is none; empty on a time-out or once closed.
    std::vector<std::pair<std::uint64_t, std::string>> After(std::uint64_t after, int timeoutMs);
    std::uint64_t Last() const;
    void Close();
    bool Closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, std::string>> events_;
    std::uint64_t last_ = 0;
    bool closed_ = false;
};

class ControlServer : public ExecuteObserver {
public:
    struct Options {
        std::string token;             // required
    };

    // The proxy may be nullptr (no --proxy). Call before the bridge starts:
    // it observes the bridge's traffic.
    ControlServer(BridgeServer& bridge, VirtualProxy* proxy, Options options);
    ~ControlServer() override;

    // Loopback only; port 0 takes a free one.
    bool Start(const std::string& host, int port, std::string& error);
    void Stop();
    int Port() const { return http_.Port(); }
    std::string Host() const { return host_; }
    // http://HOST:PORT/?token=TOKEN
    std::string Url() const;

    // The whole answer to one request (exposed for tests of the checks).
    HttpResponse Handle(const HttpRequest& request);

    EventHub& Events() { return events_; }

    // ExecuteObserver
    void Before(std::size_t disk, VirtualTaxDisk& d) override;
    void After(const ExecuteRecord& record, VirtualTaxDisk& d) override;

private:
    struct Snapshot {
        std::size_t invoices = 0;
        bool locked = false;
    };
    HttpResponse Route(const HttpRequest& request);

    BridgeServer& bridge_;
    VirtualProxy* proxy_;
    Options options_;
    HttpServer http_;
    std::string host_;
    EventHub events_;
    std::vector<Snapshot> before_;  // per disk, under that disk's lock
};

}  // namespace skp::emu::control
