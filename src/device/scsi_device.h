// Disk discovery and the single pass-through request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "log/log_lines.h"
#include "platform/pass_through_request.h"
#include "platform/platform.h"

namespace skp {

// Results of the transport, returned instead of a device status word.
inline constexpr std::uint32_t kTransportBadRequest = 2;
inline constexpr std::uint32_t kTransportFailed = 3;
inline constexpr std::uint32_t kTransportOverflow = 4;
inline constexpr std::uint32_t kNoDisk = 0xF101;

// Status words with a meaning of their own.
inline constexpr std::uint32_t kStatusNoMoreData = 0xD200;
inline constexpr std::uint32_t kStatusContinue = 0xD201;

inline constexpr std::size_t kMaxDataLength = 65536;
inline constexpr std::size_t kMaxTaxDiskPaths = 16;
inline constexpr std::size_t kPathChars = 260;

// Offsets of the pass-through request buffer (its header is
// skp::platform::PassThroughHeader).
inline constexpr std::size_t kReqCdbOffset = skp::platform::kPassThroughCdbOffset;
inline constexpr std::size_t kReqSenseOffset = skp::platform::kPassThroughSenseOffset;
inline constexpr std::size_t kReqSenseLength = skp::platform::kPassThroughSenseSize;
inline constexpr std::size_t kReqDataOffset = skp::platform::kPassThroughDataOffset;

// The disk's lock. Every export holds it for its whole command sequence (the
// export frame takes it), and each single request takes it again (it is
// recursive), so that two threads on one disk never read each other's
// answers; the cached disk state (template, type information, disk number,
// handle) is read and written under it. Lock order: the generation-1 disk,
// then the generation-2 disk, then the proxy's lock; the log's and the disk
// bus's locks are taken last and hold no other.
class CDeviceLockBase {
public:
    CDeviceLockBase() = default;
    virtual ~CDeviceLockBase() = default;
    CDeviceLockBase(const CDeviceLockBase&) = delete;
    CDeviceLockBase& operator=(const CDeviceLockBase&) = delete;

    skp::platform::Mutex& DeviceLock() { return lock_; }

protected:
    skp::platform::Mutex lock_;
};

class CScsiDevice : public CDeviceLockBase {
public:
    CScsiDevice();
    ~CScsiDevice() override = default;

    // Lists the present disk interfaces that carry a tax-disk vendor tag.
    static bool EnumTaxDiskPaths(char paths[kMaxTaxDiskPaths][kPathChars], std::size_t& count);
    static bool IsTaxDiskPath(const char* path);
    skp::platform::DiskHandle OpenPath(const char* path);

    // The traced and locked request. receive != 0: device to host.
    virtual std::uint32_t Execute(skp::platform::DiskHandle handle, const unsigned char* block,
                                  std::size_t& blockLen, int receive, unsigned char* data,
                                  std::size_t& dataLen);
    // Same, but a send request's data are traced masked (same length, no
    // bytes): for secrets such as PINs.
    std::uint32_t ExecuteMasked(skp::platform::DiskHandle handle, const unsigned char* block,
                                std::size_t& blockLen, int receive, unsigned char* data,
                                std::size_t& dataLen);

    // The bare request, built in request (a request buffer of
    // kRequestBufferSize bytes whose header and sense area are cleared; its
    // data area is not used when the bus carries data directly) or, when
    // request is null, in a buffer of its own.
    static std::uint32_t PassThrough(skp::platform::DiskHandle handle, const unsigned char* block,
                                     std::size_t blockLen, int receive, unsigned char* data,
                                     std::size_t& dataLen, unsigned char* request = nullptr);

    char moduleFolder[kPathChars];

protected:
    // The disk's one request buffer, used under lock_.
    std::unique_ptr<unsigned char[]> request_;
    // The trace lines of the request under way, used under lock_.
    LogLines trace_;

    std::uint32_t ExecuteTraced(skp::platform::DiskHandle handle, const unsigned char* block,
                                std::size_t& blockLen, int receive, unsigned char* data,
                                std::size_t& dataLen, bool maskSend);
};

}  // namespace skp
