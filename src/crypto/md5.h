// MD5 (RFC 1321) and the upper-casing digest text used by the proxy
// verification value and TC_MD5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// One MD5 computation. Each caller owns its context, so digests on
// different threads never disturb each other.
class CMd5 {
public:
    CMd5() { Reset(); }
    void Reset();
    void Update(const void* data, std::size_t length);
    void Final(unsigned char digest[16]);

private:
    void Block(const unsigned char* p);
    std::uint32_t state_[4];
    std::uint64_t count_;  // bytes fed so far
    unsigned char buffer_[64];
};

void Md5(const void* data, std::size_t length, unsigned char digest[16]);

// Digest of a NUL-terminated text, with 'a'..'z' taken as 'A'..'Z' (no other
// byte changes): 32 upper-case hexadecimal characters and a NUL into out.
void Md5Text(const char* text, char out[33]);
// The same over the first length bytes (which may hold no NUL).
void Md5TextN(const char* text, std::size_t length, char out[33]);

// The same digest over a text that arrives in pieces (a file read in a fixed
// buffer): each piece is upper-cased in place and fed on; Final writes the
// 32 upper-case characters and a NUL.
class CMd5Text {
public:
    void Update(char* piece, std::size_t length);
    void Final(char out[33]);

private:
    CMd5 md5_;
};

}  // namespace skp
