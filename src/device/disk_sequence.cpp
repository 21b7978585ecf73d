// The disk's lock across processes, held for an export's command sequence.
//
// Lock order: the disk's lock in this process first, then the one across
// processes, taken lazily at the sequence's first command (TC_OpenDisk has
// no disk before its first) and released when the outermost export ends.
// A thread that holds the lock across processes therefore always holds the
// disk's lock in this process too: two threads of one process never wait
// for each other across processes. An export that drives both generations
// (TC_GetRTCTime) takes them in the order of its commands, generation 1
// first; the wait bound ends any wait that crosses another process's.
#include <atomic>

#include "device/scsi_device.h"

namespace skp {

namespace {

std::atomic<int> g_diskLockWaitMs{CScsiDevice::kDiskLockWaitMs};

}  // namespace

CScsiDevice::CommandSequence::CommandSequence(CScsiDevice& device) : device_(device) { ++device_.sequenceDepth_; }

CScsiDevice::CommandSequence::~CommandSequence() {
    if (--device_.sequenceDepth_ == 0) {
        device_.ReleaseDiskLock();
        device_.pendingCall_ = nullptr;  // an export that sent no command
    }
}

void CScsiDevice::AttachDiskLock(skp::platform::DiskHandle handle, const char* path) {
    const skp::platform::MutexGuard g(lock_);
    ReleaseDiskLock();
    diskLock_ = skp::platform::ActiveDiskBus().MakeLock(handle, path ? path : "");
}

void CScsiDevice::DetachDiskLock() {
    const skp::platform::MutexGuard g(lock_);
    ReleaseDiskLock();
    diskLock_.reset();
}

void CScsiDevice::SetDiskLockWaitForTesting(int ms) { g_diskLockWaitMs = ms > 0 ? ms : kDiskLockWaitMs; }

bool CScsiDevice::TakeDiskLock() {
    if (!diskLock_ || diskLockHeld_) return true;
    if (diskLockRefused_) return false;
    diskLockHeld_ = diskLock_->Acquire(g_diskLockWaitMs);
    diskLockRefused_ = !diskLockHeld_;
    return diskLockHeld_;
}

void CScsiDevice::ReleaseDiskLock() {
    if (diskLockHeld_ && diskLock_) diskLock_->Release();
    diskLockHeld_ = false;
    diskLockRefused_ = false;
}

}  // namespace skp
