// The growable byte string of the record codecs: a byte buffer with a
// length, always NUL-terminated, that grows on append and insert.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace skp {

class CByteString {
public:
    CByteString() = default;
    CByteString(const char* text) : s_(text ? text : "") {}  // NOLINT: implicit on purpose
    CByteString(std::string_view text) : s_(text) {}         // NOLINT
    CByteString(const void* bytes, std::size_t length)
        : s_(static_cast<const char*>(bytes), length) {}

    // Length in bytes, without the terminator.
    std::size_t Size() const { return s_.size(); }
    bool Empty() const { return s_.empty(); }
    // The bytes; Data()[Size()] is always 0.
    const char* CStr() const { return s_.c_str(); }
    char* Data() { return s_.data(); }
    const char* Data() const { return s_.data(); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(s_.data()); }
    std::string_view View() const { return s_; }
    operator std::string_view() const { return s_; }  // NOLINT
    std::string& Str() { return s_; }
    const std::string& Str() const { return s_; }

    char& operator[](std::size_t i) { return s_[i]; }
    char operator[](std::size_t i) const { return s_[i]; }

    void Clear() { s_.clear(); }
    void Assign(std::string_view text) { s_.assign(text); }
    void Assign(const void* bytes, std::size_t length) {
        s_.assign(static_cast<const char*>(bytes), length);
    }
    void Append(std::string_view text) { s_.append(text); }
    void Append(const void* bytes, std::size_t length) {
        s_.append(static_cast<const char*>(bytes), length);
    }
    void Append(char c) { s_.push_back(c); }
    // Positions past the end are taken as the end.
    void Insert(std::size_t pos, std::string_view text) { s_.insert(Clamp(pos), text); }
    void Erase(std::size_t pos, std::size_t count) { s_.erase(Clamp(pos), count); }
    // Replaces count bytes at pos (fewer if the string ends first) by text.
    void Replace(std::size_t pos, std::size_t count, std::string_view text) {
        s_.replace(Clamp(pos), count, text);
    }
    // Cuts or grows (with fill) to length bytes.
    void Resize(std::size_t length, char fill = '\0') { s_.resize(length, fill); }
    // count bytes at pos, fewer if the string ends first.
    std::string_view Sub(std::size_t pos, std::size_t count = std::string_view::npos) const {
        return std::string_view(s_).substr(Clamp(pos), count);
    }

    bool operator==(std::string_view other) const { return s_ == other; }

private:
    std::size_t Clamp(std::size_t pos) const { return pos < s_.size() ? pos : s_.size(); }
    std::string s_;
};

}  // namespace skp
