// The virtual tax disk serving command blocks from an outside test rig: a
// sequence of commands (each with its block, direction, data and capacity)
// on a fresh disk, so that stateful paths (open, PIN, long writes, chunked
// reads, records) are reached; and the state-file text it loads.
//
// Input: a flags byte (bit 0: generation 2; bit 1: load a state text first,
// up to 0xFF), then commands: a flags byte (bit 0 receive; bit 1 the block
// as given, else with the marker and the check byte of the data set; bit 2
// a 16-bit data length, else 8-bit), a 16-bit capacity, 16 block bytes, the
// data length and the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/tax_disk.h"
#include "fuzz_input.h"
#include "virtual_disk.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t flags = in.Byte();
    skp::emu::VirtualTaxDisk disk((flags & 1) ? 2 : 1, 7);
    if (flags & 2) disk.Deserialize(in.Field());

    for (int command = 0; command < 32 && !in.Empty(); ++command) {
        const std::uint8_t c = in.Byte();
        const bool receive = (c & 1) != 0;
        const std::size_t capacity = in.U16();
        std::vector<unsigned char> block = in.Fixed(16);
        const std::size_t length = (c & 4) ? in.U16() : in.Byte();
        const std::vector<unsigned char> payload = in.TakeBytes(length);
        if (!(c & 2)) {
            block[0] = kVendorMarker;
            block[14] = CheckByte(payload.data(), payload.size());
        }
        // Blocks of other lengths than 16 come from the bridge's CdbLength.
        const std::size_t blockLength = (c & 8) ? (c >> 4) : 16;
        const skp::emu::Reply reply = disk.Execute(block.data(), blockLength, receive, payload, capacity);
        (void)reply;
    }
    (void)disk.Serialize();
    return 0;
}
