// The system disk bus on Linux: SCSI generic nodes found through sysfs,
// each request carried by ioctl(SG_IO).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace skp::platform {

// ioctl(fd, request, arg); replaceable so that tests drive the translation
// without a device.
using IoctlFunction = int (*)(int fd, unsigned long request, void* arg);

class SgDiskBus : public DiskBus {
public:
    // sysfsRoot: normally "/sys"; devRoot: where the sgN nodes live, "/dev".
    explicit SgDiskBus(std::string sysfsRoot = "/sys", std::string devRoot = "/dev",
                       IoctlFunction ioctlFunction = nullptr);

    // Paths "<devRoot>/sgN#disk&ven_<vendor>&prod_<model>&rev_<rev>" of the
    // disk-type generic nodes, in the order of N; the words are lower case,
    // trimmed, inner blanks as "_".
    bool ListPaths(std::vector<std::string>& paths) override;
    // Opens the node before "#"; only "<devRoot>/sgN" nodes are opened.
    DiskHandle Open(const std::string& path) override;
    void Close(DiskHandle handle) override;
    // Translates the request buffer into an sg_io_hdr and back. false when
    // the ioctl fails or the host adapter or driver reports a failure; the
    // errno stays in LastError().
    bool Control(DiskHandle handle, unsigned char* request, std::size_t size) override;
    // The same with the device reading from or writing into data directly.
    bool ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data,
                     std::size_t dataSize) override;
    int LastError() const override { return lastError_; }
    // flock on the node's descriptor.
    std::unique_ptr<DiskLock> MakeLock(DiskHandle handle, const std::string& path) override {
        return SystemDiskLock(handle, path);
    }

private:
    bool Carry(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize);
    std::string sysfsRoot_;
    std::string devRoot_;
    IoctlFunction ioctl_;
    std::atomic<int> lastError_{0};
};

}  // namespace skp::platform
