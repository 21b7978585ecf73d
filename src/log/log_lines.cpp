/*
 * Gathers log lines in one string and hands them over in a single write at Flush. Each adding
 * method notes the current end of the buffer, lets Open append the cached head and title, appends
 * its value and lets Close finish the line from that offset. Begin renews the head for a new
 * request; after a Flush, the next Open renews it only if the second or the thread has changed.
 */
#include "log/log_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/wipe.h"
#include "log/skp_log.h"
#include "text/hex_text.h"

namespace skp {

namespace plat = skp::platform;

namespace {

// Eight lower-case hex digits of v, as "%08x" prints them; no NUL.
void PutHexWord(char* out, std::uint32_t v) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 15];
}

}  // namespace

// The wipe covers the capacity, not just the size, because Flush clears the text and bytes of
// earlier lines can remain beyond its end.
LogLines::~LogLines() {
    // Kept text may hold data of the last request: wiped with the buffer.
    if (text_.capacity() > 0) SecureWipe(text_.data(), text_.capacity());
}

void LogLines::FormatHead() {
    time_ = LogLocalTime();
    second_ = std::time(nullptr);
    thread_ = plat::ThreadId();
    const plat::LocalTime& t = time_;
    if (t.year < 0 || t.year > 9999 || t.month < 0 || t.month > 99 || t.day < 0 || t.day > 99 || t.hour < 0 ||
        t.hour > 99 || t.minute < 0 || t.minute > 99 || t.second < 0 || t.second > 99) {
        // Not a time of the usual widths: printed as CSkpLog prints it.
        const int n = std::snprintf(head_, sizeof head_, "%04d-%02d-%02d %02d:%02d:%02d %08x ", t.year, t.month,
                                    t.day, t.hour, t.minute, t.second, static_cast<unsigned>(thread_));
        // snprintf returns the length the full text would need, so it is capped at the 47
        // characters that fit; a failure gives 0, which makes the next Open format again.
        headLength_ = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof head_ - 1) : 0;
    } else {
        // "YYYY-MM-DD hh:mm:ss tttttttt " without the cost of a format.
        char* p = head_;
        auto put = [&p](int value, int digits) {
            // Digits are filled from the right, so 7 in two places becomes "07"; the range check
            // above ensures that no higher digit is lost.
            for (int i = digits - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
            p += digits;
        };
        put(t.year, 4);
        *p++ = '-';
        put(t.month, 2);
        *p++ = '-';
        put(t.day, 2);
        *p++ = ' ';
        put(t.hour, 2);
        *p++ = ':';
        put(t.minute, 2);
        *p++ = ':';
        put(t.second, 2);
        *p++ = ' ';
        PutHexWord(p, thread_);
        p += 8;
        *p++ = ' ';
        headLength_ = static_cast<std::size_t>(p - head_);
    }
    recheck_ = false;
}

void LogLines::Begin() { FormatHead(); }

void LogLines::Open(const char* title) {
    // An empty head covers a line added without Begin. The clock and thread are otherwise read
    // only for the first line after a flush.
    if (headLength_ == 0 || (recheck_ && (std::time(nullptr) != second_ || plat::ThreadId() != thread_)))
        FormatHead();
    recheck_ = false;
    text_.append(head_, headLength_);
    if (title) text_ += title;
    text_ += " : ";
}

void LogLines::Close(std::size_t from) {
    text_ += '\n';
    // Starts at this line's own offset, since earlier lines have already been expanded; line feeds
    // inside the added text are covered too.
    ExpandLineFeeds(text_, from);
}

void LogLines::Add(const char* title, const char* text) {
    const std::size_t from = text_.size();
    Open(title);
    if (text) text_ += text;
    Close(from);
}

void LogLines::Add(const char* title, const char* text, std::size_t length) {
    const std::size_t from = text_.size();
    Open(title);
    if (text) text_.append(text, length);
    Close(from);
}

void LogLines::AddHex(const char* title, const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr) length = 0;
    const std::size_t from = text_.size();
    Open(title);
    const std::size_t at = text_.size();
    // One extra character takes the NUL that BytesToHexText writes: 3 bytes need 7 places, of
    // which 6 stay.
    text_.resize(at + 2 * length + 1);
    BytesToHexText(bytes, length, text_.data() + at);
    text_.pop_back();  // the NUL
    Close(from);
}

void LogLines::AddValue(const char* title, std::uint32_t value) {
    char text[9];
    PutHexWord(text, value);
    // The explicit length is required because PutHexWord writes no NUL.
    Add(title, text, 8);
}

void LogLines::AddStars(const char* title, std::size_t count) {
    const std::size_t from = text_.size();
    Open(title);
    text_.append(count, '*');
    Close(from);
}

void LogLines::Flush(const char* folder) {
    if (text_.empty()) return;
    AppendLinesToDailyLog(folder, time_, text_.data(), text_.size());
    text_.clear();
    recheck_ = true;
}

}  // namespace skp
