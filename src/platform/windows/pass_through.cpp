#include "platform/windows/pass_through.h"

#include <windows.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace skp::platform::windows {

namespace {

// The request's layout, fixed whatever the process's word size.
constexpr std::size_t kCdbLength = 6, kSenseInfoLength = 7, kDataTransferLength = 12, kDataBufferOffset = 20,
                      kSenseInfoOffset = 24, kCdb = 28, kHeaderSize = 44;
constexpr std::size_t kCdbSize = 16;
constexpr std::size_t kSenseSize = 96;
constexpr std::size_t kMaxData = 65536;

std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

#ifdef _WIN64
constexpr std::size_t kScsiStatus = 2, kPathId = 3, kTargetId = 4, kLun = 5, kDataIn = 8, kTimeOutValue = 16;

void Put32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
#else
static_assert(sizeof(SCSI_PASS_THROUGH) == kHeaderSize && offsetof(SCSI_PASS_THROUGH, Cdb) == kCdb &&
                  offsetof(SCSI_PASS_THROUGH, DataTransferLength) == kDataTransferLength &&
                  offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == kDataBufferOffset &&
                  offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == kSenseInfoOffset,
              "the request buffer is the native structure on x86");
#endif

}  // namespace

bool CarryRequest(unsigned char* request, std::size_t size, IssueRequest issue, void* context) {
    if (request == nullptr || size < kHeaderSize || size > 0xFFFFFFFFu) return false;
    const std::uint32_t dataLength = Get32(request + kDataTransferLength);
    const std::uint32_t dataOffset = Get32(request + kDataBufferOffset);
    const std::uint32_t senseOffset = Get32(request + kSenseInfoOffset);
    const std::size_t senseLength = request[kSenseInfoLength];
    if (dataLength > kMaxData || senseLength > kSenseSize || request[kCdbLength] > kCdbSize) return false;
    if (dataOffset < kHeaderSize || dataOffset > size || dataLength > size - dataOffset) return false;
    if (senseOffset < kHeaderSize || senseOffset > size || senseLength > size - senseOffset) return false;
#ifndef _WIN64
    return issue(context, request, static_cast<unsigned long>(size));
#else
    // Native request: header, sense area, data area.
    constexpr std::size_t nativeSense = (sizeof(SCSI_PASS_THROUGH) + 7) & ~std::size_t{7};
    constexpr std::size_t nativeData = (nativeSense + kSenseSize + 7) & ~std::size_t{7};
    std::vector<unsigned char> buffer(nativeData + dataLength, 0);
    auto* spt = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer.data());
    spt->Length = sizeof(SCSI_PASS_THROUGH);
    spt->PathId = request[kPathId];
    spt->TargetId = request[kTargetId];
    spt->Lun = request[kLun];
    spt->CdbLength = request[kCdbLength];
    spt->SenseInfoLength = static_cast<UCHAR>(senseLength);
    spt->DataIn = request[kDataIn];
    spt->DataTransferLength = dataLength;
    spt->TimeOutValue = Get32(request + kTimeOutValue);
    spt->DataBufferOffset = nativeData;
    spt->SenseInfoOffset = static_cast<ULONG>(nativeSense);
    std::memcpy(spt->Cdb, request + kCdb, kCdbSize);
    const bool receive = request[kDataIn] != 0;
    if (!receive && dataLength > 0) std::memcpy(buffer.data() + nativeData, request + dataOffset, dataLength);
    if (!issue(context, buffer.data(), static_cast<unsigned long>(buffer.size()))) return false;
    request[kScsiStatus] = spt->ScsiStatus;
    const std::size_t senseBack = spt->SenseInfoLength > senseLength ? senseLength : spt->SenseInfoLength;
    request[kSenseInfoLength] = static_cast<unsigned char>(senseBack);
    std::memcpy(request + senseOffset, buffer.data() + nativeSense, senseLength);
    Put32(request + kDataTransferLength, spt->DataTransferLength);
    if (receive) {
        const std::size_t n = spt->DataTransferLength < dataLength ? spt->DataTransferLength : dataLength;
        std::memcpy(request + dataOffset, buffer.data() + nativeData, n);
    }
    return true;
#endif
}

}  // namespace skp::platform::windows
