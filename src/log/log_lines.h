// The lines of one request, gathered and written to the day's file with one
// write per flush: a request's trace costs two writes, the lines known before
// the device or the proxy answers (flushed before the request goes out, so a
// hang or a crash still leaves them in the file) and the rest after it.
//
// Each line has exactly the bytes that CSkpLog writes for it
// ("YYYY-MM-DD hh:mm:ss tttttttt title : text\n", CR LF where the system's
// lines end so). The time and thread text is formatted once per request and
// again only when the clock's second has moved on by a later flush.
//
// One object per user (a disk, the proxy client), used under that user's
// lock; its buffer grows to the longest request and is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace skp {

class LogLines {
public:
    LogLines() = default;
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // A new request: its lines carry the time and thread of now.
    void Begin();
    void Add(const char* title, const char* text);
    void Add(const char* title, const char* text, std::size_t length);
    // The upper-case hex text of the bytes (all of them).
    void AddHex(const char* title, const unsigned char* bytes, std::size_t length);
    // Eight lower-case hex digits.
    void AddValue(const char* title, std::uint32_t value);
    // count '*' characters: the length of a hidden field's text.
    void AddStars(const char* title, std::size_t count);
    // A line sink for callers that take one as (context, title, text):
    // context is the LogLines the line is added to.
    static void Sink(void* lines, const char* title, const char* text) {
        static_cast<LogLines*>(lines)->Add(title, text);
    }
    // Every line added since the last flush, in one write to today's file of
    // folder (nullptr or "": the library's log, as AppendToDailyLog takes
    // it). Nothing is written when no line was added.
    void Flush(const char* folder = nullptr);
    // The bytes that the next flush writes.
    const std::string& Pending() const { return text_; }

private:
    // Starts a line: the head of the request's time, the title and " : ".
    void Open(const char* title);
    // Ends it with its line feed; CR LF for every line feed where needed.
    void Close(std::size_t from);
    void FormatHead();

    std::string text_;
    char head_[48] = {};
    std::size_t headLength_ = 0;
    skp::platform::LocalTime time_{};
    std::time_t second_ = 0;   // the clock's second head_ was formatted at
    std::uint32_t thread_ = 0; // the thread it names
    bool recheck_ = false;     // flushed since: look at the second and thread again
};

}  // namespace skp
