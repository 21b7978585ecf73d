#include "control/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "os/os.h"
#include "text/hex_text.h"

namespace skp::emu::control {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool SendAll(os::Socket s, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long n = os::Send(s, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Receives into buffer until it holds `want` bytes in all; false on a
// time-out, a closed peer or an error.
bool ReceiveUpTo(os::Socket s, std::string& buffer, std::size_t want, std::chrono::steady_clock::time_point deadline) {
    char chunk[4096];
    while (buffer.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || os::WaitReadable(s, static_cast<int>(left.count())) == 0) return false;
        const long n = os::Receive(s, chunk, std::min(sizeof chunk, want - buffer.size()));
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Receives what has come (once), up to `limit` bytes in the buffer.
bool ReceiveSome(os::Socket s, std::string& buffer, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || buffer.size() >= limit || os::WaitReadable(s, static_cast<int>(left.count())) == 0)
        return false;
    char chunk[4096];
    const long n = os::Receive(s, chunk, std::min(sizeof chunk, limit - buffer.size()));
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string Head(const HttpResponse& r, bool withLength) {
    std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
    h += "Content-Type: " + r.contentType + "\r\n";
    if (withLength) h += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    h += "Connection: close\r\n";
    h += "Cache-Control: no-store\r\n";
    h += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : r.headers) h += name + ": " + value + "\r\n";
    return h + "\r\n";
}

HttpResponse Plain(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text + "\n";
    return r;
}

}  // namespace

const char* StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool ParseRequestHead(const std::string& head, HttpRequest& request) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = first.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    if (request.method.empty() || request.target.empty() || request.target[0] != '/') return false;
    for (char c : request.method)
        if (c < 'A' || c > 'Z') return false;
    for (char c : request.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::size_t q = request.target.find('?');
    request.path = PercentDecode(request.target.substr(0, q), false);
    if (q != std::string::npos) {
        const std::string query = request.target.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            std::size_t amp = query.find('&', start);
            if (amp == std::string::npos) amp = query.size();
            const std::string pair = query.substr(start, amp - start);
            if (!pair.empty()) {
                const std::size_t eq = pair.find('=');
                request.query[PercentDecode(pair.substr(0, eq), true)] =
                    eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
            }
            start = amp + 1;
        }
    }
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        lineEnd = next;
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const std::string name = Lower(line.substr(0, colon));
        for (char c : name)
            if (c == ' ' || c == '\t') return false;
        // A repeated Host or length is refused: they decide who is asked
        // and where the body ends.
        if ((name == "host" || name == "content-length") && request.headers.count(name)) return false;
        request.headers[name] = Trim(line.substr(colon + 1));
    }
    return true;
}

struct HttpServer::Connection {
    os::Socket fd = os::kNoSocket;
    std::thread thread;
    std::atomic<bool> done{false};
};

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& host, int port, HttpHandler handler, std::string& error) {
    if (running_) {
        error = "already running";
        return false;
    }
    os::Socket fd = os::kNoSocket;
    if (!os::Listen(host, port, fd, port_, error)) return false;
    handler_ = std::move(handler);
    listenFd_ = fd;
    running_ = true;
    acceptThread_ = std::thread([this, listener = listenFd_] { AcceptLoop(listener); });
    return true;
}

void HttpServer::AcceptLoop(std::intptr_t listener) {
    while (running_) {
        const os::Socket fd = os::Accept(listener);
        if (fd == os::kNoSocket) {
            if (!running_) break;
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        if (!connections_.Add(c, [this](const std::shared_ptr<Connection>& c) { Serve(c); },
                              static_cast<std::size_t>(kMaxConnections))) {
            SendAll(fd, Head(Plain(503, "too many connections"), true) + "too many connections\n");
            os::Shutdown(fd);
            os::Close(fd);
        }
    }
}

void HttpServer::Serve(const std::shared_ptr<Connection>& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    std::string buffer;
    std::size_t headEnd = std::string::npos;
    HttpResponse response;
    HttpRequest request;
    bool answer = true;
    // The head: until the empty line, at most kMaxHead bytes.
    for (;;) {
        headEnd = buffer.find("\r\n\r\n");
        if (headEnd != std::string::npos) break;
        if (buffer.size() >= kMaxHead) {
            response = Plain(431, "request head too large");
            break;
        }
        if (!ReceiveSome(c->fd, buffer, kMaxHead + 4096, deadline)) {
            answer = false;
            break;
        }
    }
    if (answer && headEnd != std::string::npos) {
        if (!ParseRequestHead(buffer.substr(0, headEnd + 2), request)) {
            response = Plain(400, "malformed request");
        } else if (!request.Header("transfer-encoding").empty()) {
            response = Plain(501, "chunked request bodies are not taken");
        } else {
            std::size_t length = 0;
            const std::string lengthText = request.Header("content-length");
            bool ok = lengthText.size() <= 9 && std::all_of(lengthText.begin(), lengthText.end(),
                                                             [](char ch) { return ch >= '0' && ch <= '9'; });
            if (ok && !lengthText.empty()) length = std::stoul(lengthText);
            if (!ok) {
                response = Plain(400, "bad Content-Length");
            } else if (length > kMaxBody) {
                response = Plain(413, "body too large");
            } else {
                std::string body = buffer.substr(headEnd + 4);
                if (body.size() < length && !ReceiveUpTo(c->fd, body, length, deadline)) {
                    answer = false;
                } else {
                    request.body = body.substr(0, length);
                    try {
                        response = handler_(request);
                    } catch (...) {
                        response = Plain(500, "internal error");
                    }
                }
            }
        }
    }
    if (answer) {
        if (response.stream) {
            if (SendAll(c->fd, Head(response, false))) {
                const StreamWriter write = [this, fd = c->fd](const std::string& bytes) {
                    return running_ && SendAll(fd, bytes);
                };
                response.stream(write);
            }
        } else {
            SendAll(c->fd, Head(response, true) + (request.method == "HEAD" ? std::string() : response.body));
        }
    }
    os::Shutdown(c->fd);
    c->done = true;
}

void HttpServer::Stop() {
    if (StopAccepting(running_, listenFd_, acceptThread_)) connections_.StopAll();
}

}  // namespace skp::emu::control
