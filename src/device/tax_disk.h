// The command-block operations shared by both disk generations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crc16.h"
#include "device/long_answer.h"
#include "device/scsi_device.h"

namespace skp {

// The check byte of a send command's data field.
unsigned char CheckByte(const unsigned char* data, std::size_t length);

inline constexpr std::size_t kBlockLength = 16;
inline constexpr unsigned char kVendorMarker = 0xFE;
// The local answer buffer of the commands that decode fixed positions.
inline constexpr std::size_t kLocalAnswerLength = 1024;

// A zeroed block with the marker, opcode, A (byte 2) and B (byte 15).
void CommandBlock(unsigned char block[kBlockLength], unsigned char opcode, unsigned char a,
                  unsigned char b);

class CTaxDisk : public CScsiDevice {
public:
    CTaxDisk() = default;
    ~CTaxDisk() override = default;

    std::uint32_t OpenMatching(const char* vendor, const char* product, std::size_t index);
    void Close();
    bool IsOpen() const;
    skp::platform::DiskHandle Handle() const { return handle_; }

    // Send direction; the caller's data are never modified.
    std::uint32_t SendCommand(const unsigned char* opcode, const unsigned char* a,
                              const unsigned char* b, const unsigned char* data, std::size_t length);
    // Send direction with the data traced masked (PINs).
    std::uint32_t SendCommandMasked(const unsigned char* opcode, const unsigned char* a,
                                    const unsigned char* b, const unsigned char* data,
                                    std::size_t length);
    // Receive direction; length: capacity in, received bytes out.
    std::uint32_t ReceiveCommand(const unsigned char* opcode, const unsigned char* a,
                                 const unsigned char* b, unsigned char* buffer, std::size_t& length);
    // Puts the check byte into byte 14 for the send direction (receive: 0),
    // then Execute on the object's handle.
    std::uint32_t ExchangeBlock(unsigned char* block, std::size_t& blockLen, int receive,
                                unsigned char* data, std::size_t& length, bool maskSend = false);

    // Command shapes shared by both generations, which differ only in opcode.
    // Byte arguments by value; the caller's data are never modified.
    std::uint32_t Send(unsigned char opcode, unsigned char a, unsigned char b,
                       const unsigned char* data, std::size_t length);
    std::uint32_t Receive(unsigned char opcode, unsigned char a, unsigned char b,
                          unsigned char* buffer, std::size_t& length);
    // A block carrying extra fields in bytes 2-13, built by the caller; byte
    // 14 is set here (check byte when sending, 0 when receiving).
    std::uint32_t SendBlock(const unsigned char block[kBlockLength], const unsigned char* data,
                            std::size_t length);
    std::uint32_t ReceiveBlock(const unsigned char block[kBlockLength], unsigned char* buffer,
                               std::size_t& length);
    // Receive into a zero-filled local 1,024-byte buffer, then decode it:
    // answer bytes 0-1 as a word (byte 0 high), bytes 0-6, bytes 0-3 as a
    // count (byte 0 most significant), or all received bytes copied to out
    // (length: capacity of out in, bytes copied out, never more than received).
    std::uint32_t ReceiveWord(unsigned char opcode, std::uint16_t& word);
    std::uint32_t ReceiveClock(unsigned char opcode, unsigned char clock[7]);
    std::uint32_t ReceiveCount(unsigned char opcode, std::uint32_t& count);
    std::uint32_t ReceiveCopied(unsigned char opcode, unsigned char a, unsigned char* out,
                                std::size_t& length);

    // The first 6 bytes of the open answer as HexText: the disk number that
    // the proxy requests send.
    char diskNumberText[16] = {};
    // 0xFF until opened, 0 after an open, then the selected tax application.
    unsigned char selectedApp = 0xFF;

    // The disk's answer of chunked reads, used under the disk's lock: its
    // blocks grow to the longest read and are kept; each read clears it
    // (wiped) when done, and Close frees it.
    LongAnswer& KeptAnswer() { return keptAnswer_; }

protected:
    skp::platform::DiskHandle handle_ = skp::platform::kInvalidDisk;
    LongAnswer keptAnswer_;
};

}  // namespace skp
