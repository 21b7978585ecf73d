// A small HTTP/1.1 server for the emulator's control API, over the
// emulator's own sockets (os/os.h), so that it builds the same for Linux and
// Windows. One request per connection (the answer says "Connection: close"),
// one thread per connection, bounded sizes and read time-outs: a client that
// sends too much or too slowly is answered 400/413/431 or dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection_set.h"

namespace skp::emu::control {

struct HttpRequest {
    std::string method;
    std::string target;                          // as sent: path and query
    std::string path;                            // percent-decoded, without the query
    std::map<std::string, std::string> query;    // decoded; the last of a repeated name
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Writes one chunk of a streamed answer; false once the client has gone.
using StreamWriter = std::function<bool(const std::string& bytes)>;

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the answer has no length: after the head the server calls it
    // with a writer until it returns (server-sent events).
    std::function<void(const StreamWriter& write)> stream;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

inline constexpr std::size_t kMaxHead = 16 * 1024;   // request line and headers
inline constexpr std::size_t kMaxBody = 64 * 1024;
inline constexpr int kReadTimeoutMs = 10000;
inline constexpr int kMaxConnections = 64;

// Parses a request head ("GET /x?y=1 HTTP/1.1\r\nName: value\r\n...") into
// request; false when it is malformed. Exposed for tests.
bool ParseRequestHead(const std::string& head, HttpRequest& request);
std::string PercentDecode(const std::string& text, bool plusIsSpace);

class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on a numeric loopback address; port 0 takes a free one.
    bool Start(const std::string& host, int port, HttpHandler handler, std::string& error);
    int Port() const { return port_; }
    // Closes the listener and every connection (a stream's writer then
    // fails), joins the threads.
    void Stop();
    bool Running() const { return running_; }

private:
    struct Connection;
    void AcceptLoop(std::intptr_t listener);
    void Serve(const std::shared_ptr<Connection>& c);

    HttpHandler handler_;
    std::intptr_t listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    ConnectionSet<Connection> connections_;
};

// The reason phrase of a status code.
const char* StatusText(int status);

}  // namespace skp::emu::control
