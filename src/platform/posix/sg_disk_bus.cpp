#include "platform/posix/sg_disk_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/pass_through_request.h"

namespace skp::platform {

namespace {

constexpr std::size_t kSense = kPassThroughSenseOffset;
constexpr std::size_t kSenseSize = kPassThroughSenseSize;
constexpr std::size_t kData = kPassThroughDataOffset;

// SCSI peripheral types that the disk interface class covers.
constexpr int kTypeDisk = 0x00;
constexpr int kTypeRbc = 0x0E;

// Host and driver codes of the sg driver that mean the request failed.
constexpr unsigned kDriverStatusMask = 0x07;
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kHostTimeout = 0x03;

int DefaultIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

bool ReadLine(const std::string& file, std::string& text) {
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, text);
    return true;
}

// A sysfs word as the interface path carries it: trimmed, lower case,
// inner blanks and the path's own separators as "_".
std::string PathWord(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    s = s.substr(first, last - first + 1);
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
        else if (u <= 0x20 || u >= 0x7F || c == '#' || c == '&' || c == '/' || c == '\\') c = '_';
    }
    return s;
}

// "sg12" -> 12; -1 for any other name.
long GenericNumber(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "sg") != 0 || name.size() > 8) return -1;
    long n = 0;
    for (std::size_t i = 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

SgDiskBus::SgDiskBus(std::string sysfsRoot, std::string devRoot, IoctlFunction ioctlFunction)
    : sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)),
      ioctl_(ioctlFunction ? ioctlFunction : &DefaultIoctl) {}

bool SgDiskBus::ListPaths(std::vector<std::string>& paths) {
    paths.clear();
    const std::string classDir = sysfsRoot_ + "/class/scsi_generic";
    if (!IsDirectory(classDir)) {
        // No sg driver loaded: no disks, not a failed listing.
        return true;
    }
    std::vector<long> numbers;
    if (DIR* d = ::opendir(classDir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const long n = GenericNumber(e->d_name);
            if (n >= 0) numbers.push_back(n);
        }
        ::closedir(d);
    } else {
        return false;
    }
    std::sort(numbers.begin(), numbers.end());
    for (const long n : numbers) {
        const std::string name = "sg" + std::to_string(n);
        const std::string dev = classDir + "/" + name + "/device/";
        std::string type;
        if (ReadLine(dev + "type", type)) {
            const int t = std::atoi(type.c_str());
            if (t != kTypeDisk && t != kTypeRbc) continue;
        }
        std::string vendor, model, rev;
        if (!ReadLine(dev + "vendor", vendor) || !ReadLine(dev + "model", model)) continue;
        ReadLine(dev + "rev", rev);
        paths.push_back(devRoot_ + "/" + name + "#disk&ven_" + PathWord(vendor) + "&prod_" +
                        PathWord(model) + "&rev_" + PathWord(rev));
    }
    return true;
}

DiskHandle SgDiskBus::Open(const std::string& path) {
    const std::string node = path.substr(0, path.find('#'));
    const std::string prefix = devRoot_ + "/";
    if (node.compare(0, prefix.size(), prefix) != 0 ||
        GenericNumber(node.substr(prefix.size())) < 0) {
        lastError_ = ENOENT;
        return kInvalidDisk;
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return kInvalidDisk;
    }
    return fd;
}

void SgDiskBus::Close(DiskHandle handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

bool SgDiskBus::Control(DiskHandle handle, unsigned char* request, std::size_t size) {
    if (handle < 0 || request == nullptr || size < kData) {
        lastError_ = EBADF;
        return false;
    }
    return Carry(handle, request, request + kData, size - kData);
}

bool SgDiskBus::ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize) {
    if (handle < 0 || request == nullptr) {
        lastError_ = EBADF;
        return false;
    }
    // A receive lands in the request's own data area first: the kernel writes
    // what the device sent even when the request then fails, and a failed
    // request must leave the caller's buffer as it was.
    if (ReadPassThroughHeader(request).dataIn != 0) return DiskBus::ControlInto(handle, request, data, dataSize);
    return Carry(handle, request, data, dataSize);
}

// The device moves the data straight from or into data; it never reports
// more than it was given room for.
bool SgDiskBus::Carry(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize) {
    PassThroughHeader header = ReadPassThroughHeader(request);
    const std::size_t cdbLength = header.cdbLength;
    std::uint32_t dataLength = header.dataTransferLength;
    if (cdbLength == 0 || cdbLength > kPassThroughCdbSize || dataLength > dataSize ||
        (dataLength > 0 && data == nullptr)) {
        lastError_ = EINVAL;
        return false;
    }
    const bool receive = header.dataIn != 0;
    const std::size_t senseRoom = std::min<std::size_t>(header.senseInfoLength, kSenseSize);

    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = dataLength == 0 ? SG_DXFER_NONE : receive ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.cmdp = request + kPassThroughCdbOffset;
    io.mx_sb_len = static_cast<unsigned char>(senseRoom);
    io.sbp = request + kSense;
    io.dxfer_len = dataLength;
    io.dxferp = dataLength ? data : nullptr;
    io.timeout = header.timeOutValue * 1000u;

    if (ioctl_(static_cast<int>(handle), SG_IO, &io) < 0) {
        lastError_ = errno ? errno : EIO;
        return false;
    }
    // A host adapter or driver failure (device gone, time-out) is no answer
    // of the device: reporting it as status 0 would pass a failure as success.
    if (io.host_status != 0 || (io.driver_status & kDriverStatusMask) != 0) {
        lastError_ = (io.host_status == kHostTimeout || (io.driver_status & kDriverStatusMask) == kDriverTimeout)
                         ? ETIMEDOUT
                         : EIO;
        return false;
    }
    header.scsiStatus = io.status;
    header.senseInfoLength = static_cast<std::uint8_t>(std::min<std::size_t>(io.sb_len_wr, senseRoom));
    if (receive) {
        const long resid = std::clamp<long>(io.resid, 0, static_cast<long>(dataLength));
        dataLength -= static_cast<std::uint32_t>(resid);
        header.dataTransferLength = dataLength;
    }
    WritePassThroughHeader(header, request);
    lastError_ = 0;
    return true;
}

DiskBus& SystemDiskBus() {
    static SgDiskBus bus;
    return bus;
}

}  // namespace skp::platform
