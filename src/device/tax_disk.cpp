#include "crypto/wipe.h"
#include "device/tax_disk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace skp {

unsigned char CheckByte(const unsigned char* data, std::size_t length) {
    if (length == 0) return 0;
    const std::uint32_t c = Crc16X25(data, length) & 0xFFFF;
    return static_cast<unsigned char>((c >> 8) ^ (c & 0xFF));
}

void CommandBlock(unsigned char block[kBlockLength], unsigned char opcode, unsigned char a,
                  unsigned char b) {
    std::memset(block, 0, kBlockLength);
    block[0] = kVendorMarker;
    block[1] = opcode;
    block[2] = a;
    block[15] = b;
}

namespace {

// What a send command's data field is sent from: the caller's bytes as they
// are (no copy: the transport only reads a send's data) or, for a field
// without bytes, zeros. A length above what one request carries is refused by
// the transport before any byte goes out; the check byte reads at most one
// byte past that limit.
unsigned char* SendSource(const unsigned char* data) {
    static const unsigned char kZeros[kMaxDataLength + 1] = {};
    return const_cast<unsigned char*>(data ? data : kZeros);
}

}  // namespace

std::uint32_t CTaxDisk::ExchangeBlock(unsigned char* block, std::size_t& blockLen, int receive,
                                      unsigned char* data, std::size_t& length, bool maskSend) {
    // A send longer than one request can carry is refused by the transport
    // (code 2); its check byte covers only what the copy holds.
    block[14] = receive ? 0 : CheckByte(data, data ? std::min(length, kMaxDataLength + 1) : 0);
    if (maskSend) return ExecuteMasked(handle_, block, blockLen, receive, data, length);
    return Execute(handle_, block, blockLen, receive, data, length);
}

std::uint32_t CTaxDisk::SendCommand(const unsigned char* opcode, const unsigned char* a,
                                    const unsigned char* b, const unsigned char* data,
                                    std::size_t length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, *opcode, *a, *b);
    std::size_t blockLen = kBlockLength;
    return ExchangeBlock(block, blockLen, 0, SendSource(data), length);
}

std::uint32_t CTaxDisk::SendCommandMasked(const unsigned char* opcode, const unsigned char* a,
                                          const unsigned char* b, const unsigned char* data,
                                          std::size_t length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, *opcode, *a, *b);
    // No copy of the secret is made; the request buffer's is wiped by the transport.
    std::size_t blockLen = kBlockLength;
    return ExchangeBlock(block, blockLen, 0, SendSource(data), length, true);
}

std::uint32_t CTaxDisk::ReceiveCommand(const unsigned char* opcode, const unsigned char* a,
                                       const unsigned char* b, unsigned char* buffer,
                                       std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, *opcode, *a, *b);
    std::size_t blockLen = kBlockLength;
    return ExchangeBlock(block, blockLen, 1, buffer, length);
}

std::uint32_t CTaxDisk::Send(unsigned char opcode, unsigned char a, unsigned char b,
                             const unsigned char* data, std::size_t length) {
    return SendCommand(&opcode, &a, &b, data, length);
}

std::uint32_t CTaxDisk::Receive(unsigned char opcode, unsigned char a, unsigned char b,
                                unsigned char* buffer, std::size_t& length) {
    return ReceiveCommand(&opcode, &a, &b, buffer, length);
}

std::uint32_t CTaxDisk::SendBlock(const unsigned char block[kBlockLength], const unsigned char* data,
                                  std::size_t length) {
    unsigned char copyBlock[kBlockLength];
    std::memcpy(copyBlock, block, kBlockLength);
    std::size_t blockLen = kBlockLength;
    return ExchangeBlock(copyBlock, blockLen, 0, SendSource(data), length);
}

std::uint32_t CTaxDisk::ReceiveBlock(const unsigned char block[kBlockLength], unsigned char* buffer,
                                     std::size_t& length) {
    unsigned char copyBlock[kBlockLength];
    std::memcpy(copyBlock, block, kBlockLength);
    std::size_t blockLen = kBlockLength;
    return ExchangeBlock(copyBlock, blockLen, 1, buffer, length);
}

std::uint32_t CTaxDisk::ReceiveWord(unsigned char opcode, std::uint16_t& word) {
    unsigned char local[kLocalAnswerLength] = {};
    std::size_t length = sizeof local;
    const std::uint32_t r = Receive(opcode, 0, 0, local, length);
    if (r == 0) word = static_cast<std::uint16_t>(local[0] << 8 | local[1]);
    return r;
}

std::uint32_t CTaxDisk::ReceiveClock(unsigned char opcode, unsigned char clock[7]) {
    unsigned char local[kLocalAnswerLength] = {};
    std::size_t length = sizeof local;
    const std::uint32_t r = Receive(opcode, 0, 0, local, length);
    if (r == 0) std::memcpy(clock, local, 7);
    return r;
}

std::uint32_t CTaxDisk::ReceiveCount(unsigned char opcode, std::uint32_t& count) {
    unsigned char local[kLocalAnswerLength] = {};
    std::size_t length = sizeof local;
    const std::uint32_t r = Receive(opcode, 0, 0, local, length);
    if (r == 0) {
        count = static_cast<std::uint32_t>(local[0]) << 24 | static_cast<std::uint32_t>(local[1]) << 16 |
                static_cast<std::uint32_t>(local[2]) << 8 | local[3];
    }
    return r;
}

std::uint32_t CTaxDisk::ReceiveCopied(unsigned char opcode, unsigned char a, unsigned char* out,
                                      std::size_t& length) {
    unsigned char local[kLocalAnswerLength] = {};
    std::size_t received = sizeof local;
    const std::uint32_t r = Receive(opcode, a, 0, local, received);
    if (r != 0) return r;
    // The caller's buffer may be smaller than the local one: never copy past it.
    const std::size_t n = out ? (received < length ? received : length) : 0;
    if (out && n) std::memcpy(out, local, n);
    length = n;
    return r;
}

}  // namespace skp
