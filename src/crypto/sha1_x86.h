// The SHA-1 block function in its two forms: portable C++ and the x86 SHA
// extensions. CSha1 picks one at run time; tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// Runs `blocks` 64-byte blocks at data through the five chaining values.
void Sha1BlocksPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

// true when this build has the SHA-extension path and the CPU runs it
// (SHA, SSSE3 and SSE4.1 all present). Asked once; the answer is kept.
bool Sha1HasShaExtensions();

// The same as Sha1BlocksPortable with SHA1RNDS4 and friends. Call only when
// Sha1HasShaExtensions() is true.
void Sha1BlocksShaExt(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

}  // namespace skp
