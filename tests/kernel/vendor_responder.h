// What answers the vendor commands (block byte 0 = 0xFE) that reach the
// mass-storage gadget: one virtual tax disk per logical unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace skp::kernel {

struct VendorReply {
    std::uint16_t status = 0;            // the disk's status word, 0 = success
    std::vector<unsigned char> answer;   // receive: the disk's bytes (may exceed the capacity)
    bool transportFailure = false;       // the request itself fails (no status)
};

class VendorResponder {
public:
    virtual ~VendorResponder() = default;
    // One vendor command for logical unit lun (0: generation 1, 1: generation
    // 2). receive: device to host, capacity is what the host asked for. send:
    // data/length are the bytes the host wrote.
    virtual VendorReply Execute(int lun, const unsigned char block[16], bool receive,
                                const unsigned char* data, std::size_t length,
                                std::size_t capacity) = 0;
};

// The project's virtual tax disks of both generations.
std::unique_ptr<VendorResponder> MakeVendorResponder();

}  // namespace skp::kernel
