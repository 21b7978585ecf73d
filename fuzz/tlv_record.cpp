// The tag-length-value records of the management and login data: the
// caller's text form -> the stored record, and a stored entry read back
// from the disk -> text.
//
// Input: a selector byte, the generation byte, a capacity (16 bits), then
// the text or the stored entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/tlv_record.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t generation = in.Byte();
    const std::size_t capacity = (selector & 2) ? in.U16() : kTlvRecordCapacity;
    const std::string body = in.Rest();

    if (selector & 1) {
        const std::vector<unsigned char> record(body.begin(), body.end());
        CByteString out;
        DecodeTlvRecord(&generation, record.empty() ? nullptr : record.data(),
                        static_cast<std::uint32_t>(record.size()), out);
    } else {
        // Exactly the room given: a record longer than it must be refused.
        std::vector<unsigned char> out(capacity);
        std::uint32_t length = 0;
        const int r = EncodeTlvRecord(&generation, CByteString(body), out.data(), out.size(), length);
        if (r == kTlvOk && length > capacity) std::abort();
    }
    return 0;
}
