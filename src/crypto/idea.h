// The IDEA block cipher (Lai and Massey): 128-bit key, 64-bit blocks, eight
// rounds and the output transformation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

struct IdeaKeySchedule {
    std::uint16_t encrypt[52];
    std::uint16_t decrypt[52];
};

// Builds both subkey sets from 16 key bytes (words most significant byte first).
void IdeaExpandKey(const unsigned char key[16], IdeaKeySchedule& schedule);
// One 8-byte block in place with 52 subkeys.
void IdeaBlock(const std::uint16_t subkeys[52], unsigned char block[8]);

// ECB over length bytes in place: mode 0 encrypts, any other value decrypts.
// A length that is not a multiple of 8 leaves the data as it is.
void IdeaEcb(unsigned char mode, const unsigned char key[16], unsigned char* data,
             std::size_t length);

}  // namespace skp
