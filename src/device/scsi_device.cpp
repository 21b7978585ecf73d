// Disk discovery, the single pass-through request and its trace.
#include "crypto/wipe.h"
#include "device/scsi_device.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log/skp_log.h"
#include "log/trace_tail.h"
#include "version/build_info.h"

namespace skp {

namespace plat = skp::platform;

namespace {

// Vendor tags of the tax disks, tried in this order.
const char* const kVendorTags[] = {"VEN_HOLVARIN", "VEN_KAVRO"};

// The disk's request: target 1, a time-out of 600 seconds, the whole sense
// area offered.
constexpr std::uint8_t kTargetId = 1;
constexpr std::uint32_t kTimeOutSeconds = 600;

plat::PassThroughHeader RequestHeader(std::size_t blockLen, int receive, std::size_t dataLen) {
    plat::PassThroughHeader h{};
    h.length = static_cast<std::uint16_t>(plat::kPassThroughHeaderSize);
    h.scsiStatus = 0;
    h.pathId = 0;
    h.targetId = kTargetId;
    h.lun = 0;
    h.cdbLength = static_cast<std::uint8_t>(blockLen);
    h.senseInfoLength = static_cast<std::uint8_t>(kReqSenseLength);
    h.dataIn = receive ? 1 : 0;
    h.dataTransferLength = static_cast<std::uint32_t>(dataLen);
    h.timeOutValue = kTimeOutSeconds;
    h.dataBufferOffset = static_cast<std::uint32_t>(kReqDataOffset);
    h.senseInfoOffset = static_cast<std::uint32_t>(kReqSenseOffset);
    return h;
}

void TraceData(LogLines& lines, const char* title, const unsigned char* data, std::size_t length, bool masked) {
    const std::size_t n = std::min(length, kMaxLoggedBytes);
    if (masked || data == nullptr) {
        // Same length as the hex text would have, no bytes of the data.
        lines.AddStars(title, 2 * (data ? n : 0));
        return;
    }
    lines.AddHex(title, data, n);
}

}  // namespace

// The request buffer is made once with the disk object: no command allocates.
CScsiDevice::CScsiDevice() : request_(new unsigned char[plat::kRequestBufferSize]()) {
    std::memset(moduleFolder, 0, sizeof moduleFolder);
}

bool CScsiDevice::IsTaxDiskPath(const char* path) {
    if (path == nullptr) return false;
    const std::size_t n = std::strlen(path);
    // A path that does not fit the 260-character list entries is not one.
    if (n >= kPathChars) return false;
    char upper[kPathChars];
    for (std::size_t i = 0; i <= n; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
    for (const char* tag : kVendorTags)
        if (std::strstr(upper, tag) != nullptr) return true;
    return false;
}

bool CScsiDevice::EnumTaxDiskPaths(char paths[kMaxTaxDiskPaths][kPathChars], std::size_t& count) {
    count = 0;
    std::vector<std::string> listed;
    if (!plat::ActiveDiskBus().ListPaths(listed)) return false;
    for (const std::string& p : listed) {
        if (count >= kMaxTaxDiskPaths) break;
        // A path with a NUL inside would not be the path that gets opened.
        if (p.find('\0') != std::string::npos || !IsTaxDiskPath(p.c_str())) continue;
        std::memcpy(paths[count], p.c_str(), p.size() + 1);
        ++count;
    }
    return true;
}

plat::DiskHandle CScsiDevice::OpenPath(const char* path) {
    if (!IsTaxDiskPath(path)) return plat::kInvalidDisk;
    SetFolder(moduleFolder, "_skplog");
    LogText("this dll make datetime is", kBuildDateTime);
    const plat::DiskHandle handle = plat::ActiveDiskBus().Open(path);
    TraceOpen(static_cast<std::uint32_t>(handle), path, LogTraceLine, nullptr);
    return handle;
}

std::uint32_t CScsiDevice::Execute(plat::DiskHandle handle, const unsigned char* block,
                                   std::size_t& blockLen, int receive, unsigned char* data,
                                   std::size_t& dataLen) {
    return ExecuteTraced(handle, block, blockLen, receive, data, dataLen, false);
}

std::uint32_t CScsiDevice::ExecuteMasked(plat::DiskHandle handle, const unsigned char* block,
                                         std::size_t& blockLen, int receive, unsigned char* data,
                                         std::size_t& dataLen) {
    return ExecuteTraced(handle, block, blockLen, receive, data, dataLen, true);
}

std::uint32_t CScsiDevice::ExecuteTraced(plat::DiskHandle handle, const unsigned char* block,
                                         std::size_t& blockLen, int receive, unsigned char* data,
                                         std::size_t& dataLen, bool maskSend) {
    // The trace of the request goes out in two writes: what is known before
    // the disk answers ahead of the request (left in the file should the
    // disk never answer), the rest after it. Both under the disk's lock, so
    // the lines of one request stay together.
    plat::MutexGuard g(lock_);
    trace_.Begin();
    if (pendingCall_ != nullptr) TraceCall(pendingCall_, LogLines::Sink, &trace_);
    pendingCall_ = nullptr;
    trace_.Add("====================<< SCSI PROC START >>====================", " ");
    trace_.AddValue("hdev", static_cast<std::uint32_t>(handle));
    trace_.AddHex("cmd ", block, block ? std::min(blockLen, kMaxLoggedBytes) : 0);
    if (!receive) TraceData(trace_, "send", data, dataLen, maskSend);
    TraceRequestTail(receive, dataLen, LogLines::Sink, &trace_);
    trace_.Flush();
    const std::uint32_t result =
        TakeDiskLock() ? PassThrough(handle, block, blockLen, receive, data, dataLen, request_.get()) : kTransportFailed;
    if (sequenceDepth_ == 0) ReleaseDiskLock();
    if (receive && result == 0) TraceData(trace_, "recv", data, dataLen, false);
    TraceAnswerTail(receive, data, dataLen, result, LogLines::Sink, &trace_);
    trace_.AddValue("ret ", result);
    trace_.Add("====================<< SCSI PROC  END  >>====================", " ");
    trace_.Flush();
    return result;
}

std::uint32_t CScsiDevice::PassThrough(plat::DiskHandle handle, const unsigned char* block,
                                       std::size_t blockLen, int receive, unsigned char* data,
                                       std::size_t& dataLen, unsigned char* request) {
    if (handle == plat::kInvalidDisk || block == nullptr || blockLen > plat::kPassThroughCdbSize || dataLen > kMaxDataLength)
        return kTransportBadRequest;
    std::unique_ptr<unsigned char[]> own;
    if (request == nullptr) {
        own.reset(new unsigned char[plat::kRequestBufferSize]);
        request = own.get();
    }
    // Only the header and the sense area are cleared; the data go straight
    // from and to the caller's buffer where the bus can carry them so.
    std::memset(request, 0, kReqDataOffset);
    plat::PassThroughHeader header = RequestHeader(blockLen, receive, dataLen);
    std::memcpy(header.cdb, block, blockLen);
    plat::WritePassThroughHeader(header, request);
    // A send without data, or a receive nobody takes, uses the request's own area.
    unsigned char* area = request + kReqDataOffset;
    unsigned char* where = data != nullptr ? data : area;
    if (!receive && data == nullptr) std::memset(area, 0, dataLen);
    // Whatever of the data field the request's own area held (sent or
    // answered, either may be a secret) is wiped on every way out; a bus that
    // copies through the area wipes its copy itself.
    struct AreaWipe {
        unsigned char* field;
        std::size_t length;
        ~AreaWipe() { SecureWipe(field, length); }
    } wipe{area, where == area ? dataLen : 0};
    const bool ok = plat::ActiveDiskBus().ControlInto(handle, request, where, dataLen);
    if (!ok) return kTransportFailed;
    header = plat::ReadPassThroughHeader(request);
    // The status word is in the sense bytes 12 and 13, when there is sense.
    std::uint32_t status = 0;
    if (header.senseInfoLength != 0)
        status = std::uint32_t(request[kReqSenseOffset + 12]) << 8 | request[kReqSenseOffset + 13];
    if (receive) {
        const std::uint32_t n = header.dataTransferLength;
        if (n > dataLen) {
            dataLen = n;
            return kTransportOverflow;
        }
        dataLen = n;
    }
    return status;
}

}  // namespace skp
