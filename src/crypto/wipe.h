// Clearing memory that held a secret (PINs, keys, data sent to the disk).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace skp {

// memset followed by a barrier the optimiser cannot see through, so the
// store is kept even when the buffer dies right after; as fast as memset.
inline void SecureWipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    std::memset(data, 0, size);
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    (void)p[0];
#endif
}

// Wipes a buffer when it goes out of scope, on every way out (an early
// return or an exception included).
class ScopedWipe {
public:
    ScopedWipe(void* data, std::size_t size) : data_(data), size_(size) {}
    ~ScopedWipe() { SecureWipe(data_, size_); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    void* data_;
    std::size_t size_;
};

// The same for a string's characters, as long as they are when it ends.
class ScopedWipeText {
public:
    explicit ScopedWipeText(std::string& text) : text_(text) {}
    ~ScopedWipeText() { SecureWipe(text_.data(), text_.size()); }
    ScopedWipeText(const ScopedWipeText&) = delete;
    ScopedWipeText& operator=(const ScopedWipeText&) = delete;

private:
    std::string& text_;
};

}  // namespace skp
