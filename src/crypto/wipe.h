// Clearing memory that held a secret (PINs, keys, data sent to the disk).
#pragma once

#include <cstddef>
#include <cstring>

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

}  // namespace skp
