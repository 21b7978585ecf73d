#include "log/trace_tail.h"

#include <cstdio>
#include <cstring>

#include "log/skp_log.h"
#include "text/hex_text.h"

namespace skp {

namespace {


// One line's text: kMaxLoggedBytes as hexadecimal digits, no allocation.
struct LineText {
    char text[2 * kMaxLoggedBytes + 1];
};

void DataLines(const char* title, const unsigned char* data, std::size_t from, std::size_t length,
               TraceLineSink sink, void* context) {
    LineText line;
    for (std::size_t at = from; at < length; at += kMaxLoggedBytes) {
        const std::size_t n = length - at < kMaxLoggedBytes ? length - at : kMaxLoggedBytes;
        BytesToHexText(data + at, n, line.text);
        sink(context, title, line.text);
    }
}

void Decimal(const char* title, std::size_t value, TraceLineSink sink, void* context) {
    char text[24];
    std::snprintf(text, sizeof text, "%zu", value);
    sink(context, title, text);
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void LogTraceLine(void*, const char* title, const char* text) { LogText(title, text); }

void TraceRequestTail(int receive, std::size_t length, TraceLineSink sink, void* context) {
    if (receive) {
        Decimal("rcap", length, sink, context);
        return;
    }
    // Only the length of the rest: a replay compares the bytes that "send"
    // shows, and the log of a long write does not grow by twice its data.
    if (length > kMaxLoggedBytes) Decimal("slen", length, sink, context);
}

void TraceAnswerTail(int receive, const unsigned char* data, std::size_t length, std::uint32_t result,
                     TraceLineSink sink, void* context) {
    if (!receive) return;
    // 2: the request never reached the disk; 3: the disk gave nothing back.
    if (result == 2 || result == 3 || data == nullptr) return;
    if (result == 4) {
        Decimal("rlen", length, sink, context);
        return;
    }
    DataLines("rcvx", data, result == 0 ? kMaxLoggedBytes : 0, length, sink, context);
}

void TraceOpen(std::uint32_t handle, const char* path, TraceLineSink sink, void* context) {
    char text[16 + 264];
    std::snprintf(text, sizeof text, "%08x %s", static_cast<unsigned>(handle), path ? path : "");
    sink(context, "open", text);
}

void TraceCall(const char* function, TraceLineSink sink, void* context) {
    const char* at = function ? std::strstr(function, "TC_") : nullptr;
    // "TC_" where a name begins, not inside another word.
    while (at && at != function && IsNameChar(at[-1])) at = std::strstr(at + 1, "TC_");
    if (!at) return;
    char name[64];
    std::size_t n = 0;
    while (n + 1 < sizeof name && IsNameChar(at[n])) {
        name[n] = at[n];
        ++n;
    }
    name[n] = '\0';
    sink(context, "call", name);
}

void TraceProxyPeerVerify(const char* value, std::size_t length, TraceLineSink sink, void* context) {
    char text[33];
    const std::size_t n = value ? (length < 32 ? length : 32) : 0;
    if (n) std::memcpy(text, value, n);
    text[n] = '\0';
    sink(context, "peerverify", text);
}

void TraceProxyReply(const char* text, TraceLineSink sink, void* context) { sink(context, "reply", text ? text : ""); }

}  // namespace skp
