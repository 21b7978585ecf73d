// Reads a fuzz input as a sequence of small fields. Every read is total: past
// the end it yields zeros and empty strings, so a target never needs to check
// the length before taking a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skp::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool Empty() const { return at_ >= n_; }
    std::size_t Left() const { return at_ < n_ ? n_ - at_ : 0; }

    std::uint8_t Byte() { return at_ < n_ ? p_[at_++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t hi = Byte();
        return static_cast<std::uint16_t>(hi << 8 | Byte());
    }
    std::uint32_t U32() {
        const std::uint32_t hi = U16();
        return hi << 16 | U16();
    }
    bool Flag() { return (Byte() & 1) != 0; }

    // count bytes (fewer when the input ends).
    std::string Take(std::size_t count) {
        const std::size_t k = count < Left() ? count : Left();
        std::string s(reinterpret_cast<const char*>(p_ + at_), k);
        at_ += k;
        return s;
    }
    std::vector<unsigned char> TakeBytes(std::size_t count) {
        const std::string s = Take(count);
        return std::vector<unsigned char>(s.begin(), s.end());
    }
    // Exactly count bytes: the input's, then zeros.
    std::vector<unsigned char> Fixed(std::size_t count) {
        std::vector<unsigned char> v = TakeBytes(count);
        v.resize(count, 0);
        return v;
    }
    // A field of a length that the input gives first (one byte).
    std::string Short() { return Take(Byte()); }
    // A field up to the next byte 0xFF (consumed) or the end: lets a seed
    // hold several texts without length bytes.
    std::string Field() {
        std::string s;
        while (at_ < n_ && p_[at_] != 0xFF) s.push_back(static_cast<char>(p_[at_++]));
        if (at_ < n_) ++at_;
        return s;
    }
    std::string Rest() { return Take(Left()); }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

}  // namespace skp::fuzz
