// The virtual security proxy: a test double of the remote service that the
// library reaches over TCP. It speaks the message forms of the real proxy
// (identification, verification value both ways, the seventeen requests)
// and computes its answers from the key material it shares with the virtual
// tax disks, so that authentication, safe commands and data encryption
// round-trip end to end. Faults can be scripted per request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "key_material.h"

namespace skp::emu {

// Error numbers that the virtual proxy puts into its error element.
inline constexpr std::uint32_t kProxyErrNotVerified = 0x1001;    // bad verification value
inline constexpr std::uint32_t kProxyErrNotIdentified = 0x1002;  // request before identification
inline constexpr std::uint32_t kProxyErrUnknown = 0x1003;        // unknown request element
inline constexpr std::uint32_t kProxyErrBadValue = 0x1004;       // a child missing or malformed
inline constexpr std::uint32_t kProxyErrAuthFailed = 0x1005;     // the disk's answer does not match
inline constexpr std::uint32_t kProxyErrCodeRejected = 0x1006;   // a tax control code fails its keyed check

enum class ProxyFaultKind {
    ErrorElement,     // answer only an error element with errorText
    BadVerify,        // a wrong verification value
    LowerCaseVerify,  // the right value in lower case
    MissingElement,   // leave out `element` ("CLIENTVERIFY": the verification line)
    EmptyElement,     // `element` with an empty value
    ElementValue,     // `element` with `value` instead of its own
    Slow,             // wait delayMs before answering
    Drop,             // close the connection instead of answering
    Replace,          // send `response` as it stands
};

struct ProxyFault {
    ProxyFaultKind kind = ProxyFaultKind::ErrorElement;
    // The request element it applies to (GBK bytes, as the client sends it,
    // upper-cased), "CLIENTIDENTIFY" for the identification, "" for any.
    std::string request;
    int count = 1;  // messages it applies to; -1: every one
    std::string errorText = "1234";
    std::string element;  // "" = the first result element
    std::string value;
    int delayMs = 0;
    std::string response;
};

class VirtualProxy {
public:
    using LogSink = std::function<void(const std::string& line)>;

    VirtualProxy();
    ~VirtualProxy();
    VirtualProxy(const VirtualProxy&) = delete;
    VirtualProxy& operator=(const VirtualProxy&) = delete;

    // The proxy key table agreed with the library (128 bytes); required.
    void SetKeyTable(const unsigned char table[128]);
    // Key material shared with the disks; default SharedKeyMaterial().
    void SetKeyMaterial(std::shared_ptr<const KeyMaterial> keys);
    void SetLog(LogSink sink);

    // Loopback address only; port 0 takes a free port.
    bool Start(const std::string& host, int port, std::string& error);
    void Stop();
    int Port() const { return port_; }
    std::string Host() const { return host_; }

    void AddFault(const ProxyFault& fault);
    void ClearFaults();
    // The faults still to apply, in order; RemoveFault takes out the one at
    // that place (false when there is none).
    std::vector<ProxyFault> Faults() const;
    bool RemoveFault(std::size_t index);

    // What was received (each message as it arrived), in order.
    std::vector<std::string> Messages() const;
    void ClearMessages();
    int Connections() const { return connections_.load(); }
    int Identifications() const { return identifications_.load(); }

    // State kept per disk number (12 characters): the disk state of
    // QueryDiskState / ChangeDiskState, "0" unless changed.
    std::string DiskState(const std::string& diskNumber) const;

    // One whole answer to one message for a session (exposed for tests of
    // the message forms). Empty: close the connection.
    struct Session {
        std::string clientRandom;
        std::string proxyRandom;
    };
    std::string Answer(Session& session, const std::string& message, int* delayMs = nullptr);

    // Answers every message in place of Answer (a replay of a log); an empty
    // answer closes the connection. Set before Start.
    using Responder = std::function<std::string(Session& session, const std::string& message)>;
    void SetResponder(Responder responder) { responder_ = std::move(responder); }
    // The verification value of a text under the proxy's key table.
    std::string VerifyValue(const Session& session, const std::string& text) const;

private:
    struct Connection;
    void AcceptLoop(std::intptr_t listener);
    void Serve(std::shared_ptr<Connection> c);
    bool TakeFault(const std::string& request, ProxyFault& out);
    std::uint32_t CheckVerifyValue(const Session& s, const std::string& root, const std::string& message) const;
    std::string Identify(Session& s, const std::string& message, const ProxyFault* fault);
    std::string Respond(const Session& s, const std::string& root,
                        const std::vector<std::pair<std::string, std::string>>& results,
                        const ProxyFault* fault) const;
    std::string ErrorAnswer(const std::string& text) const;
    void Log(const std::string& line);

    unsigned char key_[16] = {};
    bool keyReady_ = false;
    std::shared_ptr<const KeyMaterial> keys_;
    LogSink log_;
    Responder responder_;
    mutable std::mutex mutex_;  // faults, messages, disk states, log
    std::vector<ProxyFault> faults_;
    std::vector<std::string> messages_;
    std::map<std::string, std::string> diskStates_;
    std::intptr_t listenFd_ = -1;
    int port_ = 0;
    std::string host_;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> identifications_{0};
    std::thread acceptThread_;
    std::mutex connMutex_;
    std::condition_variable stopped_;  // wakes a delayed answer for Stop (with connMutex_)
    std::vector<std::shared_ptr<Connection>> open_;
};

// For the daemon: reads the key table file (settings format), starts the
// proxy on HOST:PORT (loopback). false with error set on failure.
bool StartVirtualProxy(VirtualProxy& proxy, const std::string& hostPort, const std::string& keyFile,
                       std::string& error);

}  // namespace skp::emu
