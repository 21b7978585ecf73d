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

    // The disk's lock across processes (disk_sequence.cpp), made by the bus
    // when the disk is opened: an export holds it from its first command to
    // its end (a CommandSequence, taken under the disk's lock), a command
    // outside any export around itself only. A command that finds it held
    // by another process for longer than the wait bound fails as a failed
    // request (transport code 3), and so do the rest of its export's.
    class CommandSequence {
    public:
        explicit CommandSequence(CScsiDevice& device);
        ~CommandSequence();
        CommandSequence(const CommandSequence&) = delete;
        CommandSequence& operator=(const CommandSequence&) = delete;

    private:
        CScsiDevice& device_;
    };
    // The export whose commands follow (its function name, for the log's
    // "call" line): written with the first request's lines, so that an
    // export adds no write of its own. Under lock_.
    // Only the outermost export names its sequence: one that it calls on
    // the same disk does not.
    void NoteCall(const char* function) {
        if (sequenceDepth_ == 1) pendingCall_ = function;
    }
    static constexpr int kDiskLockWaitMs = 30000;
    void AttachDiskLock(skp::platform::DiskHandle handle, const char* path);
    void DetachDiskLock();
    // Tests shorten the wait bound; 0 or less restores kDiskLockWaitMs.
    static void SetDiskLockWaitForTesting(int ms);

protected:
    // The disk's one request buffer, used under lock_.
    std::unique_ptr<unsigned char[]> request_;
    // The trace lines of the request under way, used under lock_.
    LogLines trace_;

    // Under lock_: false when the lock across processes cannot be had.
    bool TakeDiskLock();
    void ReleaseDiskLock();
    std::unique_ptr<skp::platform::DiskLock> diskLock_;
    int sequenceDepth_ = 0;
    const char* pendingCall_ = nullptr;
    bool diskLockHeld_ = false;
    bool diskLockRefused_ = false;  // for the rest of this sequence

    std::uint32_t ExecuteTraced(skp::platform::DiskHandle handle, const unsigned char* block,
                                std::size_t& blockLen, int receive, unsigned char* data,
                                std::size_t& dataLen, bool maskSend);
};

}  // namespace skp
