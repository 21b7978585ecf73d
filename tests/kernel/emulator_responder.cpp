// The vendor commands of the gadget go to the project's virtual tax disks:
// logical unit 0 is a generation-1 disk, unit 1 a generation-2 disk.
#include <memory>

#include "vendor_responder.h"
#include "virtual_disk.h"

namespace skp::kernel {

namespace {

class EmulatorResponder : public VendorResponder {
public:
    EmulatorResponder() : disks_{skp::emu::VirtualTaxDisk(1, 1), skp::emu::VirtualTaxDisk(2, 2)} {
        // The guest's checks move long transfers without checking the PIN:
        // they test the transport, not the disk's rules.
        for (auto& d : disks_) d.State().requirePin = false;
    }

    VendorReply Execute(int lun, const unsigned char block[16], bool receive,
                        const unsigned char* data, std::size_t length,
                        std::size_t capacity) override {
        VendorReply out;
        if (lun < 0 || lun > 1) {
            out.transportFailure = true;
            return out;
        }
        skp::emu::Bytes field(data, data + length);
        skp::emu::Reply r = disks_[lun].Execute(block, 16, receive, field, capacity);
        out.status = r.status;
        out.transportFailure = r.transportFailure;
        out.answer = std::move(r.data);
        return out;
    }

private:
    skp::emu::VirtualTaxDisk disks_[2];
};

}  // namespace

std::unique_ptr<VendorResponder> MakeVendorResponder() { return std::make_unique<EmulatorResponder>(); }

}  // namespace skp::kernel
