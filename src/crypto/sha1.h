// SHA-1 (FIPS 180-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skp {

class CSha1 {
public:
    CSha1() { Reset(); }
    virtual ~CSha1() = default;
    void Reset();
    void Update(const void* data, std::size_t length);
    // The five chaining values, big-endian; the object is reset afterwards.
    void Final(unsigned char digest[20]);

private:
    void Block(const unsigned char* p);
    std::uint32_t state_[5];
    std::uint32_t countLow_;   // bits, low word
    std::uint32_t countHigh_;  // bits, high word
    unsigned char buffer_[64];
};

// SHA-1 of the bytes that a hexadecimal text stands for (an odd-length text
// is read with a leading '0'; either case). Appends the 40 upper-case
// hexadecimal characters of the digest to out. Returns false, leaving out
// alone, when the text holds a character that is not a hexadecimal digit.
bool Sha1OfHexText(const char* hexText, std::size_t length, std::string& out);
// The same into a 41-byte buffer (40 characters and a NUL).
bool Sha1OfHexText(const char* hexText, std::size_t length, char out[41]);

}  // namespace skp
