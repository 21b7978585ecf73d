/*
 * Carries a SCSI request laid out as the 32-bit structure to the system through a callback. After
 * the lengths and offsets are checked, a 32-bit build passes the caller's buffer on as it is. A
 * 64-bit build, whose native structure is larger, copies the request into a per-thread buffer,
 * issues that, and copies status, sense and received data back to the offsets the caller chose.
 */
#include "platform/windows/pass_through.h"

#include <windows.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pass_through_request.h"

namespace skp::platform::windows {

namespace {

// Also fixes the size of the per-thread buffer, so a longer transfer must be refused before
// anything is copied.
constexpr std::size_t kMaxData = 65536;

#ifndef _WIN64
// A 32-bit build hands the request over without conversion, so a field at another offset would be
// misread by the driver.
static_assert(sizeof(SCSI_PASS_THROUGH) == kPassThroughHeaderSize &&
                  offsetof(SCSI_PASS_THROUGH, ScsiStatus) == offsetof(PassThroughHeader, scsiStatus) &&
                  offsetof(SCSI_PASS_THROUGH, CdbLength) == offsetof(PassThroughHeader, cdbLength) &&
                  offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == offsetof(PassThroughHeader, senseInfoLength) &&
                  offsetof(SCSI_PASS_THROUGH, DataIn) == offsetof(PassThroughHeader, dataIn) &&
                  offsetof(SCSI_PASS_THROUGH, DataTransferLength) == offsetof(PassThroughHeader, dataTransferLength) &&
                  offsetof(SCSI_PASS_THROUGH, TimeOutValue) == offsetof(PassThroughHeader, timeOutValue) &&
                  offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == offsetof(PassThroughHeader, dataBufferOffset) &&
                  offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == offsetof(PassThroughHeader, senseInfoOffset) &&
                  offsetof(SCSI_PASS_THROUGH, Cdb) == offsetof(PassThroughHeader, cdb),
              "the request buffer is the native structure on x86");
#endif

}  // namespace

// False means refused or not issued; true means only that the request was carried out, and the
// device's own verdict is in scsiStatus.
bool CarryRequest(unsigned char* request, std::size_t size, IssueRequest issue, void* context) {
    if (request == nullptr || size < kPassThroughHeaderSize || size > 0xFFFFFFFFu) return false;
    PassThroughHeader header = ReadPassThroughHeader(request);
    const std::uint32_t dataLength = header.dataTransferLength;
    const std::uint32_t dataOffset = header.dataBufferOffset;
    const std::uint32_t senseOffset = header.senseInfoOffset;
    const std::size_t senseLength = header.senseInfoLength;
    if (dataLength > kMaxData || senseLength > kPassThroughSenseSize || header.cdbLength > kPassThroughCdbSize)
        return false;
    // The offset is checked before the subtraction, which could otherwise wrap around. With size
    // 600 and offset 88, 512 bytes of data fit and 513 do not.
    if (dataOffset < kPassThroughHeaderSize || dataOffset > size || dataLength > size - dataOffset) return false;
    if (senseOffset < kPassThroughHeaderSize || senseOffset > size || senseLength > size - senseOffset) return false;
#ifndef _WIN64
    return issue(context, request, static_cast<unsigned long>(size));
#else
    // Native request: header, sense area, data area.
    constexpr std::size_t nativeSense = (sizeof(SCSI_PASS_THROUGH) + 7) & ~std::size_t{7};
    // Rounded up to a multiple of 8: 56 stays 56, 57 becomes 64.
    constexpr std::size_t nativeData = (nativeSense + kPassThroughSenseSize + 7) & ~std::size_t{7};
    // One native buffer per thread, made once: no request allocates. Its
    // header and sense area are cleared; its data area is written before it
    // is read.
    thread_local std::vector<unsigned char> buffer(nativeData + kMaxData, 0);
    std::memset(buffer.data(), 0, nativeData);
    auto* spt = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer.data());
    spt->Length = sizeof(SCSI_PASS_THROUGH);
    spt->PathId = header.pathId;
    spt->TargetId = header.targetId;
    spt->Lun = header.lun;
    spt->CdbLength = header.cdbLength;
    spt->SenseInfoLength = static_cast<UCHAR>(senseLength);
    spt->DataIn = header.dataIn;
    spt->DataTransferLength = dataLength;
    spt->TimeOutValue = header.timeOutValue;
    spt->DataBufferOffset = nativeData;
    spt->SenseInfoOffset = static_cast<ULONG>(nativeSense);
    std::memcpy(spt->Cdb, header.cdb, kPassThroughCdbSize);
    // Any value but 0 counts as receiving: nothing is copied in before the call, and data is
    // copied out after it.
    const bool receive = header.dataIn != 0;
    if (!receive && dataLength > 0) std::memcpy(buffer.data() + nativeData, request + dataOffset, dataLength);
    // The length ends with this request's data, not with the whole buffer.
    const bool issued = issue(context, buffer.data(), static_cast<unsigned long>(nativeData + dataLength));
    if (!receive && dataLength > 0) {
        // The data sent may be a secret: gone from the native copy at once.
        std::memset(buffer.data() + nativeData, 0, dataLength);
        // Tells the compiler that the memory is still looked at, so it cannot drop the clearing
        // above as a useless write.
        __asm__ __volatile__("" : : "r"(buffer.data()) : "memory");
    }
    // Comes after the clearing, so a failed request leaves no sent data behind either. The
    // caller's buffer is still unchanged here.
    if (!issued) return false;
    header.scsiStatus = spt->ScsiStatus;
    // The driver's count is cut to the room the caller gave: 32 reported for an area of 18 becomes
    // 18.
    const std::size_t senseBack = spt->SenseInfoLength > senseLength ? senseLength : spt->SenseInfoLength;
    header.senseInfoLength = static_cast<std::uint8_t>(senseBack);
    header.dataTransferLength = spt->DataTransferLength;
    WritePassThroughHeader(header, request);
    std::memcpy(request + senseOffset, buffer.data() + nativeSense, senseLength);
    if (receive) {
        // The same limit for data: a short transfer copies only what arrived, and a larger count
        // cannot write past the caller's area.
        const std::size_t n = spt->DataTransferLength < dataLength ? spt->DataTransferLength : dataLength;
        std::memcpy(request + dataOffset, buffer.data() + nativeData, n);
    }
    return true;
#endif
}

}  // namespace skp::platform::windows
