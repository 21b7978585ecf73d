// The pass-through request buffer that every disk request is built in and
// every disk bus carries: the 32-bit Windows SCSI_PASS_THROUGH header (44
// bytes, little-endian), the sense area at 44 (96 bytes) and the data area at
// 140, in one buffer of kRequestBufferSize bytes.
//
// The header is read out of and written into the buffer as a whole (a copy,
// so that the buffer needs no alignment); its multi-byte fields are stored
// little-endian whatever the host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"

namespace skp::platform {

struct PassThroughHeader {
    std::uint16_t length;              // the header's size, 44
    std::uint8_t scsiStatus;           // written back by the bus
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t cdbLength;
    std::uint8_t senseInfoLength;      // room for sense; written back: bytes of sense
    std::uint8_t dataIn;               // 1: device to host
    std::uint8_t padding[3];           // alignment of the next field, always 0
    std::uint32_t dataTransferLength;  // written back on a receive: bytes received
    std::uint32_t timeOutValue;        // seconds
    std::uint32_t dataBufferOffset;
    std::uint32_t senseInfoOffset;
    std::uint8_t cdb[16];
};

inline constexpr std::size_t kPassThroughHeaderSize = 44;
inline constexpr std::size_t kPassThroughCdbOffset = 28;
inline constexpr std::size_t kPassThroughCdbSize = 16;
inline constexpr std::size_t kPassThroughSenseOffset = 44;
inline constexpr std::size_t kPassThroughSenseSize = 96;
inline constexpr std::size_t kPassThroughDataOffset = 140;

static_assert(std::is_standard_layout_v<PassThroughHeader> && std::is_trivially_copyable_v<PassThroughHeader>);
static_assert(sizeof(PassThroughHeader) == kPassThroughHeaderSize);
static_assert(offsetof(PassThroughHeader, length) == 0);
static_assert(offsetof(PassThroughHeader, scsiStatus) == 2);
static_assert(offsetof(PassThroughHeader, pathId) == 3);
static_assert(offsetof(PassThroughHeader, targetId) == 4);
static_assert(offsetof(PassThroughHeader, lun) == 5);
static_assert(offsetof(PassThroughHeader, cdbLength) == 6);
static_assert(offsetof(PassThroughHeader, senseInfoLength) == 7);
static_assert(offsetof(PassThroughHeader, dataIn) == 8);
static_assert(offsetof(PassThroughHeader, dataTransferLength) == 12);
static_assert(offsetof(PassThroughHeader, timeOutValue) == 16);
static_assert(offsetof(PassThroughHeader, dataBufferOffset) == 20);
static_assert(offsetof(PassThroughHeader, senseInfoOffset) == 24);
static_assert(offsetof(PassThroughHeader, cdb) == kPassThroughCdbOffset);
static_assert(sizeof(PassThroughHeader::cdb) == kPassThroughCdbSize);
static_assert(kPassThroughSenseOffset >= kPassThroughHeaderSize &&
              kPassThroughSenseOffset + kPassThroughSenseSize == kPassThroughDataOffset &&
              kPassThroughDataOffset < kRequestBufferSize);

namespace pass_through_detail {

inline std::uint16_t Swap(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }
inline std::uint32_t Swap(std::uint32_t v) {
    return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

// Between host order and the buffer's little-endian order (the same swap
// both ways).
inline void Reorder(PassThroughHeader& h) {
    if constexpr (std::endian::native != std::endian::little) {
        h.length = Swap(h.length);
        h.dataTransferLength = Swap(h.dataTransferLength);
        h.timeOutValue = Swap(h.timeOutValue);
        h.dataBufferOffset = Swap(h.dataBufferOffset);
        h.senseInfoOffset = Swap(h.senseInfoOffset);
    }
}

}  // namespace pass_through_detail

// The header of a request buffer (at least kPassThroughHeaderSize bytes).
inline PassThroughHeader ReadPassThroughHeader(const unsigned char* request) {
    PassThroughHeader h;
    std::memcpy(&h, request, sizeof h);
    pass_through_detail::Reorder(h);
    return h;
}

// Stores a header into the first kPassThroughHeaderSize bytes of a request.
inline void WritePassThroughHeader(const PassThroughHeader& header, unsigned char* request) {
    PassThroughHeader h = header;
    pass_through_detail::Reorder(h);
    std::memcpy(request, &h, sizeof h);
}

}  // namespace skp::platform
