// Control data and invoice lists from callers and from the disk: volume and
// section records of the distributed invoices, and the code-and-number lists
// of the invoice void, record, section and volume operations (guided by the
// disk's template).
//
// Input: a selector byte, a mode byte, for the template-guided lists the
// 126-byte template, for the layout-guided list a layout text up to 0xFF;
// then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/control_record.h"
#include "records/field_codec.h"
#include "records/invoice_volume.h"
#include "records/number_base.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::uint8_t mode = in.Byte();
    std::string out;

    switch (selector % 8) {
    case 0:
        ExpandVolumeList(mode, in.Rest(), out);
        break;
    case 1:
        ConvertSectionRecord(mode % 3, in.Rest(), out);
        break;
    case 2: {
        const std::string layout = in.Field();
        FieldLayoutTable table;
        if (ParseFieldLayout(layout.c_str(), table) == 0) CompactVolumeList(table, in.Rest(), out);
        break;
    }
    default: {
        std::vector<unsigned char> bytes = in.Fixed(kInvoTemplateSize);
        InvoTemplate t;
        t.Assign(bytes.data(), bytes.size());
        CByteString s(in.Rest());
        switch (selector % 8) {
        case 3:
            PackCodeNumberList(&t, s);
            break;
        case 4:
            UnpackSectionList(&t, s);
            break;
        case 5:
            PackVolumeList(&t, (mode & 1) ? 64 : 0, s);
            break;
        case 6:
            UnpackReturnedInvoices(&t, s);
            break;
        default: {
            std::string block;
            VolumeDigestBlock(s.View(), block);
            break;
        }
        }
        break;
    }
    }
    return 0;
}
