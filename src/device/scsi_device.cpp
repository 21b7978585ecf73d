// Placeholder bodies; discovery, the request and its trace are built here.
#include "device/scsi_device.h"

#include <cstring>

CScsiDevice::CScsiDevice() { std::memset(moduleFolder, 0, sizeof moduleFolder); }

bool CScsiDevice::EnumTaxDiskPaths(char (*)[kPathChars], std::size_t& count) {
    count = 0;
    return false;
}

bool CScsiDevice::IsTaxDiskPath(const char*) { return false; }

skp::platform::DiskHandle CScsiDevice::OpenPath(const char*) { return skp::platform::kInvalidDisk; }

std::uint32_t CScsiDevice::Execute(skp::platform::DiskHandle handle, const unsigned char* block,
                                   std::size_t& blockLen, int receive, unsigned char* data,
                                   std::size_t& dataLen) {
    return ExecuteTraced(handle, block, blockLen, receive, data, dataLen, false);
}

std::uint32_t CScsiDevice::ExecuteMasked(skp::platform::DiskHandle handle, const unsigned char* block,
                                         std::size_t& blockLen, int receive, unsigned char* data,
                                         std::size_t& dataLen) {
    return ExecuteTraced(handle, block, blockLen, receive, data, dataLen, true);
}

std::uint32_t CScsiDevice::ExecuteTraced(skp::platform::DiskHandle handle, const unsigned char* block,
                                         std::size_t& blockLen, int receive, unsigned char* data,
                                         std::size_t& dataLen, bool) {
    return PassThrough(handle, block, blockLen, receive, data, dataLen);
}

std::uint32_t CScsiDevice::PassThrough(skp::platform::DiskHandle, const unsigned char*, std::size_t,
                                       int, unsigned char*, std::size_t&) {
    return kTransportBadRequest;
}
