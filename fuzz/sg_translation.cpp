// The SG_IO translation of the system disk bus: the pass-through request
// buffer (built by the library, but its lengths are read back) into an
// sg_io_hdr, and the driver's answer (status, sense length, residue, host
// and driver codes, the bytes it wrote) back into the buffer. The ioctl is
// replaced by one that answers as the input says, writing only where a
// driver may: up to mx_sb_len sense bytes and dxfer_len data bytes.
//
// Input: the 140-byte request header, the ioctl's result, status, sense
// length, residue, host and driver codes, then sense and data bytes.
#include <scsi/sg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/posix/sg_disk_bus.h"

namespace {

constexpr std::size_t kRequestSize = 131072;
constexpr std::size_t kData = 140;

struct DriverAnswer {
    int result = 0;
    unsigned char status = 0;
    unsigned char senseWritten = 0;
    int resid = 0;
    unsigned short hostStatus = 0;
    unsigned short driverStatus = 0;
    std::string sense;
    std::string data;
};

DriverAnswer g_answer;

int FakeIoctl(int, unsigned long request, void* arg) {
    if (request != SG_IO || arg == nullptr) std::abort();
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    if (io->interface_id != 'S' || io->cmd_len == 0 || io->cmd_len > 16) std::abort();
    if (g_answer.result < 0) return -1;
    std::memcpy(io->sbp, g_answer.sense.data(), std::min<std::size_t>(g_answer.sense.size(), io->mx_sb_len));
    if (io->dxfer_direction == SG_DXFER_FROM_DEV && io->dxfer_len > 0)
        std::memcpy(io->dxferp, g_answer.data.data(), std::min<std::size_t>(g_answer.data.size(), io->dxfer_len));
    io->status = g_answer.status;
    io->sb_len_wr = g_answer.senseWritten;
    io->resid = g_answer.resid;
    io->host_status = g_answer.hostStatus;
    io->driver_status = g_answer.driverStatus;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    std::vector<unsigned char> header = in.Fixed(kData);
    const std::uint8_t flags = in.Byte();
    g_answer.result = (flags & 1) ? -1 : 0;
    g_answer.status = in.Byte();
    g_answer.senseWritten = in.Byte();
    g_answer.resid = static_cast<int>(in.U32());
    g_answer.hostStatus = in.U16();
    g_answer.driverStatus = in.U16();
    g_answer.sense = in.Take(in.Byte());
    g_answer.data = in.Rest();

    // The buffer as the device layer hands it over (or shorter), exactly
    // sized so that a write past it is caught.
    const std::size_t bufferSize = (flags & 2) ? kData + (flags >> 2) : kRequestSize;
    std::vector<unsigned char> request(bufferSize, 0);
    std::memcpy(request.data(), header.data(), kData);
    skp::platform::SgDiskBus bus("/nonexistent", "/nonexistent", FakeIoctl);
    if (bus.Control(0, request.data(), request.size())) {
        // Whatever the driver said, the buffer's lengths stay inside it.
        const std::uint32_t length = std::uint32_t(request[12]) | std::uint32_t(request[13]) << 8 |
                                     std::uint32_t(request[14]) << 16 | std::uint32_t(request[15]) << 24;
        if (length > bufferSize - kData || request[7] > 96) std::abort();
    }
    return 0;
}
