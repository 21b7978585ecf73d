// The command-block operations shared by both disk generations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/scsi_device.h"

// CRC-16/X-25: low half the complemented register, high half all ones.
std::uint32_t Crc16X25(const unsigned char* data, std::size_t length);
// XOR of the four nibbles of the low 16 bits of Crc16X25.
unsigned CrcNibble(const unsigned char* data, std::size_t length);
// The check byte of a send command's data field.
unsigned char CheckByte(const unsigned char* data, std::size_t length);

inline constexpr std::size_t kBlockLength = 16;
inline constexpr unsigned char kVendorMarker = 0xFE;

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

protected:
    skp::platform::DiskHandle handle_ = skp::platform::kInvalidDisk;
};
